'use strict';
// A session driven from the real window: the user presses start on the page, the program
// publishes to the local viewing room under the built-in service origin, a headless Chromium
// watches the room, the page turns live from the forwarded telemetry, the user presses stop.
// Runs under as_service_host.sh (the origin's host name and trust are local).
//   SORVAN_PROGRAM=<SorvanNative> SORVAN_CLOSE_REQUEST=<x_close_request>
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
const closeRequest = process.env.SORVAN_CLOSE_REQUEST;
const artifacts = process.env.SORVAN_ARTIFACT_DIR;
for (const name of ['SORVAN_SERVICE_HOST', 'SORVAN_SERVICE_CERT', 'SORVAN_SERVICE_KEY']) {
  if (!process.env[name]) throw new Error(`${name} is not set: run under as_service_host.sh`);
}

const STATUS_BAR = [15, 20, 30];
const DOT = {grey: [100, 116, 139], live: [34, 197, 94], connecting: [245, 158, 11], error: [239, 68, 68]};

function stateDot(image) {
  const bars = h.columnRuns(image, image.width - 24, (p) => h.near(p, STATUS_BAR, 2), 20);
  if (bars.length === 0) return 'hidden';
  const bar = bars.at(-1);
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

test('start from the page, live telemetry, a watching browser, stop, and the WHIP resource deleted', async () => {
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
    const ready = await waitForPage(xvfb, id, 'blue', 'grey', 30000, 'the ready page');

    // Start: the primary monitor, the whole system's sound, room 1, 4 Mbps.
    const button = ready.button;
    const buttonY = Math.round((button.top + button.bottom) / 2);
    await h.click(xvfb, id, button.x, buttonY);
    const live = await waitForPage(xvfb, id, 'red', 'live', 60000, 'the live page');
    assert.ok(live);

    // The browser decodes the picture while the page says live.
    const decoded = await h.waitFor(async () => {
      const s = await viewer.stats();
      return s.video && s.video.framesDecoded > 30 ? s : null;
    }, 30000, 'decoded frames in the viewer');
    assert.equal(decoded.video.codec, 'video/H264');
    assert.deepEqual([decoded.video.frameWidth, decoded.video.frameHeight], [1920, 1080]);
    await h.sleep(1600);  // two more telemetry periods, so the figures on the page are current
    await h.savePng(xvfb, id, path.join(artifacts, 'window-live.png'));
    await viewer.savePicture(path.join(artifacts, 'window-live-viewer.png'));
    assert.equal((await pageState(xvfb, id)).look, 'red', 'still live');

    // Stop: disabled while the session winds down, then ready again.
    await h.click(xvfb, id, button.x, buttonY);
    const after = await waitForPage(xvfb, id, 'blue', 'grey', 30000, 'the page ready after stop');
    assert.ok(after);
    await h.savePng(xvfb, id, path.join(artifacts, 'window-stopped.png'));
    await h.waitFor(async () => (await viewer.ended()) >= 1, 10000, 'the viewer told of the end');

    const log = service.server.room.log.filter((e) => e.room === 'room1');
    assert.deepEqual(log.map((e) => [e.method, e.status]), [['POST', 201], ['DELETE', 200]]);
    assert.match(log[0].offer, /m=video .*\r\n(.*\r\n)*a=rtpmap:\d+ H264\/90000/);

    execFileSync(closeRequest, [String(id)], {env: xvfb.env});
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
