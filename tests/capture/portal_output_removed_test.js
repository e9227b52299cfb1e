'use strict';
// An output removed mid-stream, on sway's X11 back-end inside Xvfb, whose outputs are windows
// that can be closed: the stream pauses silently; the capture keeps its last picture, warns once
// and keeps retrying without holding up the encoding.

const test = require('node:test');
const assert = require('node:assert');
const {spawnSync} = require('child_process');
const {benchmark, linesWith} = require('./portal_desktop.js');

const CLOSE_WINDOW = process.env.SORVAN_CLOSE_X_WINDOW;

test('an output removed mid-stream degrades without a hang', async () => {
  assert.ok(CLOSE_WINDOW, 'SORVAN_CLOSE_X_WINDOW names the helper that closes X windows');
  const seconds = 6;
  let closed = null;
  const done = await benchmark(['--seconds', String(seconds), '--fps', '30'], {
    onSpawn: () => setTimeout(() => {
      // The output's window is the only top-level window on this X server.
      closed = spawnSync(CLOSE_WINDOW, [''], {encoding: 'utf8'});
    }, 2000),
  });
  assert.ok(closed && closed.status === 0, closed ? closed.stderr : 'the output was not closed');
  assert.strictEqual(done.signal, null, 'ended by itself');
  assert.strictEqual(done.status, 0, done.stderr);
  assert.strictEqual(done.report.capture_backend, 'PORTAL');
  assert.strictEqual(done.report.frames_submitted, seconds * 30);
  assert.ok(done.report.wgc_live_frames_acquired >= 20, `live frames ${done.report.wgc_live_frames_acquired}`);
  assert.ok(done.report.wgc_live_frames_acquired < seconds * 25, `live frames ${done.report.wgc_live_frames_acquired}`);
  const lost = linesWith(done.stderr, 'PORTAL capture lost');
  assert.strictEqual(lost.length, 1, done.stderr);
  assert.match(lost[0], /went away|paused|vanished/);
});
