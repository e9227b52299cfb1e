'use strict';
// A session driven from the real window: the user presses start on the page, the program
// publishes to the local viewing room under the built-in service origin, a headless Chromium
// watches the room, the page turns live from the forwarded telemetry, the user presses stop.
// Runs under as_service_host.sh (the origin's host name and trust are local).
//   SORVAN_PROGRAM=<SorvanNative> SORVAN_X_WINDOW_ACTION=<x_window_action>
//   SORVAN_ARTIFACT_DIR=<dir> SORVAN_SERVICE_{HOST,CERT,KEY} node --test window_session_test.js

const test = require('node:test');
const assert = require('node:assert/strict');
const {execFileSync} = require('child_process');
const fs = require('fs');
const https = require('https');
const path = require('path');
const h = require('./window_harness.js');

const root = path.join(__dirname, '..', '..');
const {startRoomServer} = require(path.join(root, 'tools/local-room/room_server.js'));
const {launchBrowser, openViewer} = require(path.join(root, 'tools/local-room/viewer_browser.js'));

const program = process.env.SORVAN_PROGRAM;
const xWindowAction = process.env.SORVAN_X_WINDOW_ACTION;
const artifacts = process.env.SORVAN_ARTIFACT_DIR;
// Set when the build captures monitors for real; without capture backends a session still
// connects and sends sound, but no picture.
const expectVideo = process.env.SORVAN_EXPECT_VIDEO === '1';
for (const name of ['SORVAN_SERVICE_HOST', 'SORVAN_SERVICE_CERT', 'SORVAN_SERVICE_KEY']) {
  if (!process.env[name]) throw new Error(`${name} is not set: run under as_service_host.sh`);
}

const STATUS_BAR = [15, 20, 30];
const DOT = {grey: [100, 116, 139], live: [34, 197, 94], connecting: [245, 158, 11], error: [239, 68, 68]};

function statusBar(image) {
  const bars = h.columnRuns(image, image.width - 24, (p) => h.near(p, STATUS_BAR, 2), 20);
  return bars.length === 0 ? null : bars.at(-1);
}

function stateDot(image) {
  const bar = statusBar(image);
  if (!bar) return 'hidden';
  const colour = image.at(18 + 12 + 4, Math.round((bar.top + bar.bottom) / 2));
  const found = Object.entries(DOT).find(([, c]) => h.near(colour, c, 12));
  return found ? found[0] : `unknown ${colour}`;
}

// What the page shows: the main button's look and the state dot.
async function pageState(xvfb, id) {
  const image = await h.grab(xvfb, id);
  const button = h.mainButton(image);
  return {image, button, look: button ? button.look : 'none', dot: stateDot(image)};
}

async function waitForPage(xvfb, id, look, dot, timeoutMs, what) {
  let last = null;
  try {
    return await h.waitFor(async () => {
      last = await pageState(xvfb, id);
      return last.look === look && last.dot === dot ? last : null;
    }, timeoutMs, what);
  } catch (err) {
    await h.savePng(xvfb, id, path.join(artifacts, `window-session-timeout.png`)).catch(() => {});
    throw new Error(`${err.message} (last seen: button ${last && last.look}, dot ${last && last.dot})`);
  }
}

// The room behind the service's own name: HTTPS on port 443 for the program, plain HTTP on a
// free port for the viewer's browser, one room state behind both.
async function startService() {
  const server = await startRoomServer();
  const front = https.createServer({
    key: fs.readFileSync(process.env.SORVAN_SERVICE_KEY),
    cert: fs.readFileSync(process.env.SORVAN_SERVICE_CERT),
  }, (req, res) => {
    server.room.route(req, res).catch((err) => {
      if (!res.headersSent) res.writeHead(400);
      res.end(String(err.message || err));
    });
  });
  await new Promise((resolve, reject) => {
    front.once('error', reject);
    front.listen(443, '127.0.0.1', resolve);
  });
  return {
    server,
    close: async () => {
      front.closeAllConnections?.();
      await new Promise((r) => front.close(r));
      await server.room.close();
    },
  };
}

const ACCENT = [59, 130, 246];

// The segmented control's halves share a row: the active one is the accent colour.
async function chooseWindowMode(xvfb, id) {
  const image = await h.grab(xvfb, id);
  const active = h.columnRuns(image, 60, (p) => h.near(p, ACCENT, 8), 20)[0];
  assert.ok(active, 'the active monitor half of the segmented control');
  const y = Math.round((active.top + active.bottom) / 2);
  const x = Math.round(image.width * 0.7);
  await h.click(xvfb, id, x, y);
  await h.waitFor(async () => h.near((await h.grab(xvfb, id)).at(x, y), ACCENT, 8), 10000, 'window mode');
}

async function driveSession(mode, {closeWhileLive = false} = {}) {
  const suffix = (mode === 'window' ? '-window-mode' : '') + (closeWhileLive ? '-before-close' : '');
  const service = await startService();
  const {browser, context} = await launchBrowser();
  const xvfb = await h.startXvfb();
  const app = h.startProgram(program, xvfb);
  try {
    const viewer = await openViewer(context, service.server.url, 'room1');
    const id = await h.findWindow(xvfb, 'SorvanNative');
    // Tall enough for the status bar; the page lays itself out again.
    await h.run(xvfb, 'xdotool', ['windowsize', String(id), '450', '720']);
    await h.waitFor(async () => (await h.grab(xvfb, id)).height === 720, 10000, 'the window at 450 x 720');
    await waitForPage(xvfb, id, 'blue', 'grey', 30000, 'the ready page');
    // The only window on this screen is the program's own: window mode captures it.
    if (mode === 'window') await chooseWindowMode(xvfb, id);
    const ready = await pageState(xvfb, id);

    // Start: the first source, the whole system's sound (or the window's own), room 1, 4 Mbps.
    const button = ready.button;
    const buttonY = Math.round((button.top + button.bottom) / 2);
    await h.click(xvfb, id, button.x, buttonY);
    const live = await waitForPage(xvfb, id, 'red', 'live', 60000, 'the live page');
    assert.ok(live);

    // The browser is connected and receives the session's media while the page says live.
    const received = await h.waitFor(async () => {
      const s = await viewer.stats();
      const audio = s.audio && s.audio.packetsReceived > 25;
      const video = !expectVideo || (s.video && s.video.framesDecoded > 30);
      return s.connectionState === 'connected' && audio && video ? s : null;
    }, 30000, expectVideo ? 'decoded frames and sound in the viewer' : 'sound in the viewer');
    assert.equal(received.audio.codec, 'audio/opus');
    if (expectVideo) {
      assert.equal(received.video.codec, 'video/H264');
      assert.deepEqual([received.video.frameWidth, received.video.frameHeight], [1920, 1080]);
    }
    await h.sleep(1600);  // two more telemetry periods, so the figures on the page are current
    const current = await pageState(xvfb, id);
    assert.equal(current.look, 'red', 'still live');
    await h.savePng(xvfb, id, path.join(artifacts, `window-live${suffix}.png`));
    if (expectVideo) {
      await viewer.savePicture(path.join(artifacts, `window-live${suffix}-viewer.png`));
      // The live figures replaced the zeros the ready page showed.
      const bar = statusBar(current.image);
      const shift = statusBar(ready.image).top - bar.top;
      let changed = 0;
      for (let y = bar.top; y < bar.bottom; y++) {
        for (let x = Math.round(current.image.width / 2); x < current.image.width - 30; x++) {
          if (!h.near(current.image.at(x, y), ready.image.at(x, y + shift), 30)) changed++;
        }
      }
      assert.ok(changed > 20, `the figures changed (${changed} pixels)`);
    }

    if (closeWhileLive) {
      // The process ends at once: nobody waits for the session to delete its resource.
      const asked = Date.now();
      execFileSync(xWindowAction, ['close', String(id)], {env: xvfb.env});
      const exit = await Promise.race([app.exited, h.sleep(10000).then(() => 'timeout')]);
      assert.deepEqual(exit, {code: 0, signal: null});
      assert.ok(Date.now() - asked < 3000, `ended ${Date.now() - asked} ms after the close request`);
      await h.sleep(1500);
      const log = service.server.room.log.filter((e) => e.room === 'room1');
      assert.deepEqual(log.map((e) => [e.method, e.status]), [['POST', 201]]);
      return;
    }

    // Stop: disabled while the session winds down, then ready again.
    await h.click(xvfb, id, button.x, buttonY);
    const after = await waitForPage(xvfb, id, 'blue', 'grey', 30000, 'the page ready after stop');
    assert.ok(after);
    await h.savePng(xvfb, id, path.join(artifacts, `window-stopped${suffix}.png`));
    await h.waitFor(async () => (await viewer.ended()) >= 1, 10000, 'the viewer told of the end');

    const log = service.server.room.log.filter((e) => e.room === 'room1');
    assert.deepEqual(log.map((e) => [e.method, e.status]), [['POST', 201], ['DELETE', 200]]);
    assert.match(log[0].offer, /m=video .*\r\n(.*\r\n)*a=rtpmap:\d+ H264\/90000/);

    execFileSync(xWindowAction, ['close', String(id)], {env: xvfb.env});
    const exit = await Promise.race([app.exited, h.sleep(10000).then(() => 'timeout')]);
    assert.deepEqual(exit, {code: 0, signal: null});
  } finally {
    if (app.exit === null) process.stderr.write(`program stderr:\n${app.stderr}\n`);
    await app.stop();
    await xvfb.stop();
    await browser.close();
    await service.close();
  }
}

// The focus ring: two rows of the accent colour just above the main button (outline offset 2px).
function ringOnMainButton(image, button) {
  for (let y = button.top - 6; y < button.top; y++) {
    if (y >= 0 && h.near(image.at(button.x, y), ACCENT, 12)) return true;
  }
  return false;
}

async function waitForFocusedButton(xvfb, id, look, dot, what) {
  let last = null;
  return h.waitFor(async () => {
    last = await pageState(xvfb, id);
    return last.look === look && last.dot === dot && ringOnMainButton(last.image, last.button) ? last : null;
  }, 60000, what).catch(async (err) => {
    await h.savePng(xvfb, id, path.join(artifacts, 'window-keyboard-timeout.png')).catch(() => {});
    throw new Error(`${err.message} (last seen: button ${last && last.look}, dot ${last && last.dot})`);
  });
}

test('the keyboard alone: Tab to the main button, Enter starts, Space stops, Enter starts again', async () => {
  const service = await startService();
  const {browser, context} = await launchBrowser();
  const xvfb = await h.startXvfb();
  const app = h.startProgram(program, xvfb);
  try {
    const viewer = await openViewer(context, service.server.url, 'room1');
    const id = await h.findWindow(xvfb, 'SorvanNative');
    await h.run(xvfb, 'xdotool', ['windowsize', String(id), '450', '720']);
    await h.waitFor(async () => (await h.grab(xvfb, id)).height === 720, 10000, 'the window at 450 x 720');
    await waitForPage(xvfb, id, 'blue', 'grey', 30000, 'the ready page');
    await h.run(xvfb, 'xdotool', ['windowfocus', '--sync', String(id)]);
    const key = (name) => h.run(xvfb, 'xdotool', ['key', name]);
    let tabs = 0;
    await h.waitFor(async () => {
      const {image, button} = await pageState(xvfb, id);
      if (button && ringOnMainButton(image, button)) return true;
      if (++tabs > 20) throw new Error('twenty Tabs never reached the main button');
      await key('Tab');
      return false;
    }, 30000, 'focus on the main button');

    await key('Return');
    await waitForFocusedButton(xvfb, id, 'red', 'live', 'live, focus back on the main button');
    await h.savePng(xvfb, id, path.join(artifacts, 'window-keyboard-live.png'));
    await h.waitFor(async () => (await viewer.stats()).connectionState === 'connected', 30000, 'the viewer connected');

    await key('space');
    await waitForFocusedButton(xvfb, id, 'blue', 'grey', 'ready after stop, focus on the main button');
    await h.savePng(xvfb, id, path.join(artifacts, 'window-keyboard-stopped.png'));

    await key('Return');
    await waitForFocusedButton(xvfb, id, 'red', 'live', 'live again');
    const log = service.server.room.log.filter((e) => e.room === 'room1');
    assert.deepEqual(log.map((e) => [e.method, e.status]), [['POST', 201], ['DELETE', 200], ['POST', 201]]);

    execFileSync(xWindowAction, ['close', String(id)], {env: xvfb.env});
    const exit = await Promise.race([app.exited, h.sleep(10000).then(() => 'timeout')]);
    assert.deepEqual(exit, {code: 0, signal: null});
  } finally {
    if (app.exit === null) process.stderr.write(`program stderr:\n${app.stderr}\n`);
    await app.stop();
    await xvfb.stop();
    await browser.close();
    await service.close();
  }
});

test('monitor mode: start from the page, live telemetry, a watching browser, stop, the resource deleted',
     () => driveSession('monitor'));

test('window mode: the program\'s own window, shared the same way', () => driveSession('window'));

test('closing the window while live ends the process at once with status 0, without a DELETE',
     () => driveSession('monitor', {closeWhileLive: true}));
