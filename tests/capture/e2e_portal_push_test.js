'use strict';
// The headless Wayland desktop's monitor, captured through the ScreenCast portal, pushed into a
// room that a real Chromium watches: the browser decodes the moving ball the desktop shows.

const test = require('node:test');
const assert = require('node:assert');
const {desktop, h} = require('./portal_desktop.js');

// Where the bright ball is in the picture the viewer shows now, and how dark the rest is.
function ballInPicture(viewer) {
  return viewer.page.evaluate(() => {
    const v = document.getElementById('video');
    if (!v.videoWidth) return null;
    const c = document.createElement('canvas');
    c.width = v.videoWidth;
    c.height = v.videoHeight;
    const g = c.getContext('2d', {willReadFrequently: true});
    g.drawImage(v, 0, 0);
    const data = g.getImageData(0, 0, c.width, c.height).data;
    let bright = 0;
    let sx = 0;
    let sy = 0;
    let darkSum = 0;
    let darkCount = 0;
    for (let y = 0; y < c.height; y += 2) {
      for (let x = 0; x < c.width; x += 2) {
        const i = (y * c.width + x) * 4;
        const luma = 0.2126 * data[i] + 0.7152 * data[i + 1] + 0.0722 * data[i + 2];
        if (luma > 160) {
          ++bright;
          sx += x;
          sy += y;
        } else {
          darkSum += luma;
          ++darkCount;
        }
      }
    }
    return {
      width: c.width, height: c.height, bright,
      x: bright ? sx / bright : -1, y: bright ? sy / bright : -1,
      darkMean: darkCount ? darkSum / darkCount : 255,
    };
  });
}

test('a Wayland monitor pushed through the portal shows the moving ball in Chromium', async (t) => {
  const stage = await h.startStage();
  t.after(() => stage.close());
  const room = 'wayland';
  const viewer = await stage.viewer(room);
  const sampler = h.sampleStats(viewer);
  const run = h.runProgram(h.pushArgs(stage.server, room,
    ['--monitor', '0', '--seconds', '8', '--fps', '30', '--no-audio']), {timeoutMs: 90000});
  await viewer.waitForState('live', 30000);
  await h.waitUntil(async () => {
    const s = await viewer.stats();
    return s.video && s.video.framesDecoded > 30;
  }, 20000, 'decoded frames');

  // The ball is a small bright disc on black, and it moves between two looks at the picture.
  const first = await ballInPicture(viewer);
  await new Promise((r) => setTimeout(r, 700));
  const second = await ballInPicture(viewer);
  for (const look of [first, second]) {
    assert.ok(look, 'a picture on the page');
    assert.deepStrictEqual([look.width, look.height], [1920, 1080]);
    assert.ok(look.darkMean < 30, `background luma ${look.darkMean}`);
    assert.ok(look.bright > 50 && look.bright < 0.05 * (1920 * 1080) / 4, `bright samples ${look.bright}`);
  }
  const moved = Math.hypot(second.x - first.x, second.y - first.y);
  assert.ok(moved > 5, `the ball moved ${moved} px`);
  t.diagnostic(`ball at (${first.x.toFixed(0)}, ${first.y.toFixed(0)}) then (${second.x.toFixed(0)}, ${second.y.toFixed(0)})`);

  const done = await run;
  const samples = await sampler.stop();
  assert.strictEqual(done.status, 0, done.stderr);
  const report = done.report;
  assert.strictEqual(report.capture_backend, 'PORTAL');
  assert.strictEqual(report.connected, true);
  assert.strictEqual(report.last_error, null);
  assert.ok(report.video_frames_sent > 8 * 10, `video_frames_sent ${report.video_frames_sent}`);
  const last = sampler.lastVideo();
  assert.ok(last && samples.length > 0, 'the viewer saw video');
  assert.strictEqual(last.video.codec, 'video/H264');
  t.diagnostic(`decoded ${last.video.framesDecoded} of ${report.video_frames_sent} sent`);
  assert.ok(last.video.framesDecoded >= 0.9 * report.video_frames_sent,
    `decoded ${last.video.framesDecoded} of ${report.video_frames_sent} sent`);
  assert.deepStrictEqual(stage.log(room).map((e) => `${e.method} ${e.status}`), ['POST 201', 'DELETE 200']);
});

test('a push that ends while the portal\'s dialog is still open does not wait for the dialog', async (t) => {
  const stage = await h.startStage();
  t.after(() => stage.close());
  desktop.forgetTokens();
  const asked = desktop.chooserAsks();
  desktop.setChooserHeld(true);
  try {
    const room = 'undecided';
    await stage.viewer(room);
    // The dialog would stay open for good; only the program's own stop can end this run.
    const done = await h.runProgram(h.pushArgs(stage.server, room,
      ['--monitor', '0', '--seconds', '2', '--no-audio']), {timeoutMs: 60000});
    assert.strictEqual(done.signal, null, 'ended by itself');
    assert.strictEqual(done.status, 0, done.stderr);
    assert.ok(desktop.chooserAsks() > asked, 'the dialog was open');
    assert.strictEqual(done.report.video_frames_sent, 0);
    assert.strictEqual(done.report.state, 'stopped');
  } finally {
    desktop.setChooserHeld(false);
  }
});
