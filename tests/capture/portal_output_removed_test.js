'use strict';
// An output removed mid-stream, on sway's X11 back-end inside Xvfb, whose outputs are windows
// that can be closed: the stream pauses silently; the capture keeps its last picture, warns once
// and keeps retrying without holding up the encoding.

const test = require('node:test');
const assert = require('node:assert');
const {spawnSync} = require('child_process');
const {benchmark, linesWith, h} = require('./portal_desktop.js');

const CLOSE_WINDOW = process.env.SORVAN_CLOSE_X_WINDOW;

// First, while the output is still there: the same Wayland session without a portal to ask.
test('a Wayland session without a ScreenCast portal falls back to X11 with one line', async () => {
  const env = {DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus'};
  const listed = await h.runProgram(['--list-sources'], {env, timeoutMs: 30000});
  assert.strictEqual(listed.status, 0, listed.stderr);
  // XRandR's view of the X server the compositor draws into.
  assert.strictEqual(listed.report.monitors.length, 1);
  assert.deepStrictEqual([listed.report.monitors[0].width, listed.report.monitors[0].height], [1920, 1080]);
  assert.strictEqual(listed.report.window_mode_unavailable, undefined);

  const done = await benchmark(['--seconds', '1', '--fps', '10'], {env});
  assert.strictEqual(done.status, 0, done.stderr);
  assert.strictEqual(done.report.capture_backend, 'XSHM');
  const fallback = linesWith(done.stderr, 'ScreenCast portal failed');
  assert.strictEqual(fallback.length, 1, done.stderr);
  assert.match(fallback[0], /^\[sorvan-native\] ScreenCast portal failed \(no session bus: .+\), falling back to X11$/);
  assert.deepStrictEqual(linesWith(done.stderr, 'PORTAL'), []);
});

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
