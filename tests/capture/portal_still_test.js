'use strict';
// A screen that does not change sends no pictures through the portal. That alone is no fault:
// the capture checks its source after a few still seconds and carries on. A PipeWire that stops
// answering is one, found by the same check.

const test = require('node:test');
const assert = require('node:assert');
const {benchmark, linesWith} = require('./portal_desktop.js');

const LOST = 'PORTAL capture lost';

function pipewirePid() {
  // The desktop lists the compositor, then PipeWire.
  return Number(process.env.SORVAN_WL_SERVICE_PIDS.split(' ')[1]);
}

test('PORTAL capture of a still screen', async (t) => {
  await t.test('eight still seconds: the last picture all along, no warning', async () => {
    const done = await benchmark(['--seconds', '8', '--fps', '10']);
    assert.strictEqual(done.status, 0, done.stderr);
    assert.strictEqual(done.report.capture_backend, 'PORTAL');
    assert.strictEqual(done.report.frames_submitted, 80);
    assert.ok(done.report.wgc_live_frames_acquired >= 1);
    assert.ok(done.report.wgc_live_frames_acquired < 10, `live frames ${done.report.wgc_live_frames_acquired}`);
    assert.deepStrictEqual(linesWith(done.stderr, LOST), []);
  });

  await t.test('PipeWire frozen mid-stream: found by the still check, one warning, no hang', async () => {
    const pid = pipewirePid();
    let frozen = false;
    try {
      const done = await benchmark(['--seconds', '10', '--fps', '10'], {
        onSpawn: () => setTimeout(() => {
          process.kill(pid, 'SIGSTOP');
          frozen = true;
        }, 1000),
      });
      assert.ok(frozen);
      assert.strictEqual(done.signal, null, 'ended by itself');
      assert.strictEqual(done.status, 0, done.stderr);
      assert.strictEqual(done.report.frames_submitted, 100);
      const lost = linesWith(done.stderr, LOST);
      assert.strictEqual(lost.length, 1, done.stderr);
      assert.match(lost[0], /PipeWire does not answer/);
    } finally {
      process.kill(pid, 'SIGCONT');
    }
  });
});
