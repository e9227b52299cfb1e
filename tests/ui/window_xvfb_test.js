'use strict';
// The real program in window mode on a private Xvfb (no window manager): its window, the page
// rendered in it, the page's link reaching the X clipboard, a start that cannot reach the
// service, the close request and the window destroyed from outside.
//   SORVAN_PROGRAM=<SorvanNative> SORVAN_PAGE_DUMP=<control_page_dump>
//   SORVAN_X_WINDOW_ACTION=<x_window_action>
//   SORVAN_ARTIFACT_DIR=<dir> node --test window_xvfb_test.js

const test = require('node:test');
const assert = require('node:assert/strict');
const {execFileSync} = require('child_process');
const path = require('path');
const h = require('./window_harness.js');

const program = process.env.SORVAN_PROGRAM;
const slowProbeWindow = process.env.SORVAN_SLOW_PROBE_WINDOW;
const xWindowAction = process.env.SORVAN_X_WINDOW_ACTION;
const artifacts = process.env.SORVAN_ARTIFACT_DIR;
const origin = execFileSync(process.env.SORVAN_PAGE_DUMP, ['--origin'], {encoding: 'utf8'});

const PAGE_BACKGROUND = [11, 14, 20];
const ACCENT = [59, 130, 246];
const SURFACE_2 = [25, 33, 48];
const STATUS_BAR = [15, 20, 30];
const DOT = {grey: [100, 116, 139], live: [34, 197, 94], connecting: [245, 158, 11], error: [239, 68, 68]};

async function withWindow(extraEnv, body) {
  const xvfb = await h.startXvfb();
  const app = h.startProgram(program, xvfb, extraEnv);
  try {
    const id = await h.findWindow(xvfb, 'SorvanNative');
    await body({xvfb, app, id});
  } finally {
    try {
      await app.stop();
    } finally {
      await xvfb.stop();  // a display left running would keep the test process alive
    }
  }
}

// The page has rendered once its main button shows, enabled.
async function rendered(xvfb, id) {
  return h.waitFor(async () => {
    const image = await h.grab(xvfb, id);
    const button = h.mainButton(image);
    return button && button.look === 'blue' ? {image, button} : null;
  }, 30000, 'the control page to render');
}

// The copy button: in monitor mode the second list-height box of the list colour near the
// right edge (the source list, the copy button, the sound list).
function copyButton(image) {
  const x = image.width - 40;
  const boxes = h.columnRuns(image, x, (p) => h.near(p, SURFACE_2, 3), 26).filter((r) => r.height <= 40);
  assert.equal(boxes.length, 3, `list-height boxes at x=${x}: ${JSON.stringify(boxes)}`);
  return {x, y: Math.round((boxes[1].top + boxes[1].bottom) / 2)};
}

// The state dot: the status bar is the lowest run of its colour; the dot sits at its left.
function stateDot(image) {
  const bars = h.columnRuns(image, image.width - 24, (p) => h.near(p, STATUS_BAR, 2), 20);
  assert.ok(bars.length > 0, 'the status bar is visible');
  const bar = bars.at(-1);
  const y = Math.round((bar.top + bar.bottom) / 2);
  const colour = image.at(18 + 12 + 4, y);
  const [name] = Object.entries(DOT).find(([, c]) => h.near(colour, c, 12)) ?? [`unknown ${colour}`];
  return name;
}

test('the window: title, size, minimum, the page rendered, the link on the clipboard, exit 0 on close', async () => {
  await withWindow({}, async ({xvfb, app, id}) => {
    const info = await h.windowInfo(xvfb, id);
    assert.deepEqual([info.width, info.height], [450, 580]);
    assert.match(info.props, /WM_NAME\(STRING\) = "SorvanNative"/);
    assert.match(info.props, /_NET_WM_NAME\(UTF8_STRING\) = "SorvanNative"/);
    assert.match(info.props, /program specified minimum size: 420 by 520/);
    assert.doesNotMatch(info.props, /maximum size/);

    const {image, button} = await rendered(xvfb, id);
    // Ready means the init answer is in too: the primary monitor shows in the source list.
    await h.waitFor(async () => sourceListText(await h.grab(xvfb, id)) > 30, 30000, 'the primary monitor in the source list');
    await h.savePng(xvfb, id, path.join(artifacts, 'window-ready.png'));
    assert.ok(h.near(image.at(4, 4), PAGE_BACKGROUND, 2), `page background ${image.at(4, 4)}`);
    const badge = image.at(18 + 6, 16 + 6);
    assert.ok(badge[2] > 200 && badge[0] < 90, `badge ${badge}`);
    assert.ok(button.height >= 40, `main button ${JSON.stringify(button)}`);

    // The page posts through window.ipc, the host puts the link on the clipboard.
    const copy = await h.waitFor(async () => copyButton(await h.grab(xvfb, id)), 15000, 'the copy button');
    await h.click(xvfb, id, copy.x, copy.y);
    const link = await h.waitFor(async () => {
      try {
        const text = await h.clipboard(xvfb);
        return text === `${origin}/?room=room1` ? text : null;
      } catch {
        return null;  // nobody owns the clipboard yet
      }
    }, 10000, 'the viewer link on the clipboard');
    assert.equal(link, `${origin}/?room=room1`);
    await h.sleep(400);  // the toast fades in over 0.2 s
    await h.savePng(xvfb, id, path.join(artifacts, 'window-copied.png'));

    // Taller: the page lays itself out again and its status bar comes into view, ready.
    await h.run(xvfb, 'xdotool', ['windowsize', String(id), '450', '720']);
    const tall = await h.waitFor(async () => {
      const shot = await h.grab(xvfb, id);
      return shot.height === 720 ? shot : null;
    }, 10000, 'the window at 450 x 720');
    assert.equal(tall.width, 450);
    await h.waitFor(async () => stateDot(await h.grab(xvfb, id)) === 'grey', 15000, 'the ready dot in view');
    await h.savePng(xvfb, id, path.join(artifacts, 'window-ready-tall.png'));
    await h.run(xvfb, 'xdotool', ['windowsize', String(id), '420', '520']);
    await h.waitFor(async () => (await h.grab(xvfb, id)).width === 420, 10000, 'the window at 420 x 520');
    await h.sleep(300);
    await h.savePng(xvfb, id, path.join(artifacts, 'window-minimum.png'));

    assert.equal(app.exit, null, 'still running');
    execFileSync(xWindowAction, ['close', String(id)], {env: xvfb.env});
    const exit = await Promise.race([app.exited, h.sleep(10000).then(() => 'timeout')]);
    assert.deepEqual(exit, {code: 0, signal: null});
    assert.equal(app.stdout, '');
  });
});

test('the window destroyed by another X client is a close: status 0, no warning left behind', async () => {
  await withWindow({}, async ({xvfb, app, id}) => {
    await rendered(xvfb, id);
    execFileSync(xWindowAction, ['destroy', String(id)], {env: xvfb.env});
    const exit = await Promise.race([app.exited, h.sleep(10000).then(() => 'timeout')]);
    assert.deepEqual(exit, {code: 0, signal: null});
    assert.equal(app.stdout, '');
    assert.doesNotMatch(app.stderr, /destroyed|WARNING|CRITICAL/, app.stderr);
  });
});

test('an open drop-down list shows the page\'s list colours, not the toolkit\'s light ones', async () => {
  await withWindow({}, async ({xvfb, id}) => {
    await rendered(xvfb, id);
    const copy = await h.waitFor(async () => copyButton(await h.grab(xvfb, id)), 15000, 'the copy button');
    await h.click(xvfb, id, 100, copy.y);  // the room list, left of the copy button
    // The list opens in a pop-up window of its own below the closed list: read the screen.
    const info = await h.windowInfo(xvfb, id);
    const x = info.x + 250;
    const column = async () => {
      const screen = await h.grab(xvfb, 'root');
      const pixels = [];
      for (let y = info.y + copy.y + 20; y < info.y + copy.y + 110; y++) pixels.push(screen.at(x, y));
      return pixels;
    };
    // Open once its selected row shows, blue in any theme.
    const pixels = await h.waitFor(async () => {
      const p = await column();
      return p.filter((c) => c[2] > 200 && c[0] < 90).length >= 10 ? p : null;
    }, 10000, 'the open list with its selected row');
    await h.savePng(xvfb, 'root', path.join(artifacts, 'window-list-open.png'));
    const light = pixels.filter((c) => c.every((v) => v > 200)).length;
    const listColour = pixels.filter((c) => h.near(c, SURFACE_2, 3)).length;
    assert.equal(light, 0, 'no light rows');
    assert.ok(listColour >= 40, `rows in the list colour: ${listColour} of ${pixels.length}`);
    assert.ok(pixels.filter((c) => h.near(c, ACCENT, 8)).length >= 10, 'the selected row in the accent colour');
  });
});

test('at a scale of 2 the window is 900 x 1160 pixels with a minimum of 840 x 1040', async () => {
  await withWindow({GDK_SCALE: '2'}, async ({xvfb, id}) => {
    const info = await h.windowInfo(xvfb, id);
    assert.deepEqual([info.width, info.height], [900, 1160]);
    assert.match(info.props, /program specified minimum size: 840 by 1040/);
    await rendered(xvfb, id);
    await h.savePng(xvfb, id, path.join(artifacts, 'window-scale-2.png'));
  });
});

test('a start that cannot reach the service ends in the error state with the main button back', async () => {
  await withWindow({}, async ({xvfb, id}) => {
    await h.run(xvfb, 'xdotool', ['windowsize', String(id), '450', '720']);
    await h.waitFor(async () => (await h.grab(xvfb, id)).height === 720, 10000, 'the window at 450 x 720');
    const {button} = await rendered(xvfb, id);
    await h.click(xvfb, id, button.x, Math.round((button.top + button.bottom) / 2));
    const failed = await h.waitFor(async () => {
      const shot = await h.grab(xvfb, id);
      const b = h.mainButton(shot);
      return b && b.look === 'blue' && stateDot(shot) === 'error' ? shot : null;
    }, 60000, 'the error state');
    assert.ok(failed);
    await h.sleep(300);
    await h.savePng(xvfb, id, path.join(artifacts, 'window-error.png'));
  });
});

test('without a display the window cannot be created: one [ERROR] line and status 0', async () => {
  const fs = require('fs');
  let free = 900;
  while (fs.existsSync(`/tmp/.X11-unix/X${free}`) || fs.existsSync(`/tmp/.X${free}-lock`)) free++;
  const cases = [
    {display: undefined, line: '[ERROR] UI failed: Failed to create window: cannot open display (DISPLAY is not set)\n'},
    {display: `:${free}`, line: `[ERROR] UI failed: Failed to create window: cannot open display ":${free}"\n`},
  ];
  for (const c of cases) {
    const env = {...process.env};
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    if (c.display) env.DISPLAY = c.display;
    const result = require('child_process').spawnSync(program, [], {env, encoding: 'utf8', timeout: 20000});
    assert.equal(result.status, 0, JSON.stringify(c));
    assert.equal(result.stdout, '');
    assert.equal(result.stderr, c.line);
  }
});

// Bright text pixels in the source list: none while it is empty.
function sourceListText(image) {
  const x = image.width - 40;
  const box = h.columnRuns(image, x, (p) => h.near(p, SURFACE_2, 3), 26).find((r) => r.height <= 40);
  if (!box) return 0;
  let bright = 0;
  for (let y = box.top; y < box.bottom; y++) {
    for (let px = 40; px < image.width / 2; px++) if (image.at(px, y).every((v) => v > 150)) bright++;
  }
  return bright;
}

test('an init posted while the encoder probe runs is answered once the probe has finished', async () => {
  const probeMs = 6000;
  const xvfb = await h.startXvfb();
  const started = Date.now();
  const app = h.startProgram(slowProbeWindow, xvfb, {}, [String(probeMs)]);
  try {
    const id = await h.findWindow(xvfb, 'SorvanNative');
    const shownAfter = Date.now() - started;
    assert.ok(shownAfter < probeMs, `the window shows while the probe runs (after ${shownAfter} ms)`);
    const listedAfter = await h.waitFor(async () => {
      const image = await h.grab(xvfb, id);
      return sourceListText(image) > 30 ? Date.now() - started : null;
    }, 30000, 'the primary monitor in the source list');
    assert.ok(listedAfter >= probeMs, `listed after ${listedAfter} ms`);
    assert.equal(app.exit, null);
  } finally {
    try {
      await app.stop();
    } finally {
      await xvfb.stop();  // a display left running would keep the test process alive
    }
  }
});
