'use strict';
// A monitor and a window of a private X screen pushed into a room that a real Chromium watches:
// the browser's picture is the grid the test window paints.

const test = require('node:test');
const assert = require('node:assert');
const {spawn} = require('child_process');
const path = require('path');
const h = require(path.join(__dirname, '..', 'e2e', 'harness.js'));

const PAINTER = process.env.SORVAN_PATTERN_WINDOW;
const CELLS = 4;
// The grid's colours, row by row, as the painter draws them.
const COLOURS = [
  [230, 30, 30], [30, 200, 40], [40, 60, 230], [240, 220, 30],
  [230, 40, 210], [30, 210, 220], [250, 250, 250], [20, 20, 20],
  [240, 140, 20], [120, 40, 200], [40, 130, 60], [150, 150, 150],
  [120, 70, 30], [250, 160, 180], [20, 40, 110], [170, 230, 120],
];

function startPainter(display, x, y, width, height) {
  return new Promise((resolve, reject) => {
    const child = spawn(PAINTER, [x, y, width, height].map(String), {
      env: {...process.env, DISPLAY: display}, stdio: ['ignore', 'pipe', 'inherit'],
    });
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const line = out.split('\n')[0];
      if (out.includes('\n')) resolve({id: Number(line), stop: () => child.kill('SIGTERM')});
    });
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`pattern window exited with ${code}`)));
  });
}

// Centres of the grid's cells when it fills the whole picture, as 8 × 8 blocks.
function cellBlocks(width, height, size) {
  const blocks = [];
  for (let row = 0; row < CELLS; row++) {
    for (let column = 0; column < CELLS; column++) {
      blocks.push([Math.round((2 * column + 1) * width / (2 * CELLS)) - size / 2,
        Math.round((2 * row + 1) * height / (2 * CELLS)) - size / 2]);
    }
  }
  return blocks;
}

async function pushAndCheck(stage, display, room, targetArgs, backend) {
  const viewer = await stage.viewer(room);
  const run = h.runProgram(h.pushArgs(stage.server, room, [...targetArgs, '--seconds', '6', '--no-audio']),
    {env: {DISPLAY: display}});
  await viewer.waitForState('live', 30000);
  await h.waitUntil(async () => {
    const s = await viewer.stats();
    return s.video && s.video.framesDecoded > 30;
  }, 20000, 'decoded frames');
  const size = 8;
  const blocks = cellBlocks(1920, 1080, size);
  const decoded = await h.decodedBlockMeans(viewer, blocks, size);
  assert.ok(decoded, 'a picture on the page');
  assert.deepStrictEqual([decoded.width, decoded.height], [1920, 1080]);
  decoded.means.forEach((mean, i) => {
    const worst = Math.max(...mean.map((v, c) => Math.abs(v - COLOURS[i][c])));
    assert.ok(worst < 30, `cell ${i}: decoded ${mean.map(Math.round)} for ${COLOURS[i]}`);
  });
  const done = await run;
  assert.strictEqual(done.status, 0, done.stderr);
  assert.strictEqual(done.report.capture_backend, backend);
  assert.strictEqual(done.report.connected, true);
  assert.strictEqual(done.report.last_error, null);
  assert.ok(done.report.video_frames_sent > 30, `video_frames_sent ${done.report.video_frames_sent}`);
  assert.deepStrictEqual(stage.log(room).map((e) => `${e.method} ${e.status}`), ['POST 201', 'DELETE 200']);
}

test('capture push', async (t) => {
  assert.ok(PAINTER, 'SORVAN_PATTERN_WINDOW names the pattern window program');
  const screen = await h.startXvfb(1920, 1080);
  t.after(() => screen.stop());
  const stage = await h.startStage();
  t.after(() => stage.close());

  await t.test('a monitor: the whole screen is the grid', async () => {
    const painter = await startPainter(screen.display, 0, 0, 1920, 1080);
    try {
      await pushAndCheck(stage, screen.display, 'monitor', ['--monitor', '0'], 'XSHM');
    } finally {
      painter.stop();
    }
  });

  await t.test('a window: its grid fills the picture, even where another window covers it', async () => {
    const painter = await startPainter(screen.display, 300, 200, 960, 540);
    const cover = await startPainter(screen.display, 0, 0, 700, 500);
    try {
      await pushAndCheck(stage, screen.display, 'window', ['--window', String(painter.id)], 'XCOMPOSITE');
    } finally {
      cover.stop();
      painter.stop();
    }
  });
});
