'use strict';
// The program on a headless Wayland desktop with the real ScreenCast portal: the sources it
// lists, capture through the portal, the restore token, a cancelled dialog and a compositor that
// dies mid-stream. The last case kills the desktop's compositor, so it runs last.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const {spawnSync} = require('child_process');
const path = require('path');
const {desktop, benchmark, linesWith, h} = require('./portal_desktop.js');

const CHOICE = 'capture through the ScreenCast portal (PORTAL)';
const LOST = 'PORTAL capture lost';

test('PORTAL capture on a headless Wayland desktop', async (t) => {
  await t.test('--list-sources lists the compositor\'s output and no windows', async () => {
    const run = await h.runProgram(['--list-sources'], {timeoutMs: 30000});
    assert.strictEqual(run.status, 0, run.stderr);
    assert.deepStrictEqual(run.report.monitors.map(({hmonitor, ...m}) => m), [{
      index: 0, name: desktop.output(), adapter_name: '', width: 1920, height: 1080, left: 0, top: 0,
      is_primary: true,
    }]);
    assert.ok(run.report.monitors[0].hmonitor > 0);
    // This portal offers monitors only, and the record says why there are no windows.
    assert.deepStrictEqual(run.report.windows, []);
    assert.match(run.report.window_mode_unavailable, /monitors only/);
  });

  await t.test('--benchmark-encode --monitor 0 encodes live frames of the moving content', async () => {
    desktop.forgetTokens();
    const run = await benchmark(['--seconds', '3', '--fps', '30']);
    assert.strictEqual(run.status, 0, run.stderr);
    const r = run.report;
    assert.strictEqual(r.capture_backend, 'PORTAL');
    assert.match(r.capture_mode, /^portal_monitor\(hmonitor=0x[0-9a-f]+, 1920x1080\)$/);
    assert.strictEqual(r.frames_submitted, 90);
    // The portal sends a picture only when the screen changes: these are the ball's moves.
    assert.ok(r.wgc_live_frames_acquired >= 30, `live frames ${r.wgc_live_frames_acquired}`);
    assert.deepStrictEqual(linesWith(run.stderr, CHOICE).length, 1, run.stderr);
    assert.deepStrictEqual(linesWith(run.stderr, LOST), []);
  });

  await t.test('the restore token skips the chooser on the second share', async () => {
    desktop.forgetTokens();
    const before = desktop.chooserAsks();
    const first = await benchmark(['--seconds', '1', '--fps', '10']);
    assert.strictEqual(first.status, 0, first.stderr);
    assert.strictEqual(desktop.chooserAsks(), before + 1);
    const file = `screencast-monitor-${desktop.output()}.token`;
    assert.deepStrictEqual(desktop.tokenFiles(), [file]);
    const token = fs.readFileSync(path.join(desktop.tokenDir(), file), 'utf8');

    const second = await benchmark(['--seconds', '1', '--fps', '10']);
    assert.strictEqual(second.status, 0, second.stderr);
    assert.strictEqual(second.report.capture_backend, 'PORTAL');
    assert.ok(second.report.wgc_live_frames_acquired >= 1);
    assert.strictEqual(desktop.chooserAsks(), before + 1, 'the chooser was not asked again');
    // The token kept is the one the restored session handed back.
    assert.match(fs.readFileSync(path.join(desktop.tokenDir(), file), 'utf8'), /^[!-~]+\n$/);
    assert.ok(token.length > 1);
  });

  await t.test('a cancelled chooser ends the start with a clear error', async () => {
    desktop.forgetTokens();
    desktop.setChooserCancels(true);
    try {
      const run = await benchmark(['--seconds', '2']);
      assert.strictEqual(run.signal, null, 'ended by itself');
      assert.strictEqual(run.status, 1, run.stderr);
      assert.strictEqual(run.stdout, '');
      const errors = linesWith(run.stderr, '[ERROR]');
      assert.strictEqual(errors.length, 1, run.stderr);
      assert.match(errors[0], /screen-sharing dialog was cancelled/);
      assert.deepStrictEqual(desktop.tokenFiles(), []);
    } finally {
      desktop.setChooserCancels(false);
    }
  });

  await t.test('a size change mid-stream is renegotiated and pictures keep coming', async () => {
    const seconds = 6;
    const resize = (mode) => spawnSync('swaymsg', ['output', desktop.output(), 'resolution', mode], {encoding: 'utf8'});
    let resized = null;
    const done = await benchmark(['--seconds', String(seconds), '--fps', '30'], {
      onSpawn: () => setTimeout(() => { resized = resize('1280x720'); }, 2000),
    });
    try {
      assert.ok(resized && resized.status === 0, resized ? resized.stderr : 'the output was not resized');
      assert.strictEqual(done.status, 0, done.stderr);
      // Pictures of the old size would not fit the new format's buffers, and the reader refuses
      // them: frames after the change are frames of the new size.
      assert.ok(done.report.wgc_live_frames_acquired >= 100, `live frames ${done.report.wgc_live_frames_acquired}`);
      assert.deepStrictEqual(linesWith(done.stderr, LOST), []);
      const listed = await h.runProgram(['--list-sources'], {timeoutMs: 30000});
      assert.deepStrictEqual([listed.report.monitors[0].width, listed.report.monitors[0].height], [1280, 720]);
    } finally {
      resize('1920x1080');
    }
  });

  await t.test('a compositor killed mid-stream: the last picture is kept, one warning, no hang', async () => {
    const seconds = 6;
    const run = benchmark(['--seconds', String(seconds), '--fps', '30'], {
      onSpawn: () => setTimeout(() => process.kill(desktop.compositorPid(), 'SIGKILL'), 2000),
    });
    const done = await run;
    assert.strictEqual(done.signal, null, 'ended by itself');
    assert.strictEqual(done.status, 0, done.stderr);
    assert.strictEqual(done.report.capture_backend, 'PORTAL');
    // Every slot was encoded, with the last picture once the stream stopped.
    assert.strictEqual(done.report.frames_submitted, seconds * 30);
    assert.ok(done.report.wgc_live_frames_acquired >= 20, `live frames ${done.report.wgc_live_frames_acquired}`);
    assert.ok(done.report.wgc_live_frames_acquired < seconds * 30);
    const lost = linesWith(done.stderr, LOST);
    assert.strictEqual(lost.length, 1, done.stderr);
    assert.match(lost[0], /keeping the last picture and retrying/);
  });
});
