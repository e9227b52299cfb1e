'use strict';
// The push test's options as the room sees them: the room name, the capture target rules and
// the monitor lookup, on a private Xvfb screen (one monitor, index 0).

const test = require('node:test');
const assert = require('node:assert');
const h = require('./harness.js');

test('push-test options', async (t) => {
  const stage = await h.startStage();
  const x = await h.startXvfb();
  t.after(async () => {
    x.stop();
    await stage.close();
  });
  const env = {DISPLAY: x.display};

  // Rooms nobody watches answer 404 at once: what reached the room shows what the program chose.
  const cases = [
    {name: 'defaults: room "selftestnative", monitor 0', args: [], room: 'selftestnative'},
    {name: 'a malformed monitor index is monitor 0', args: ['--monitor', 'x', '--room', 'mx'], room: 'mx'},
    {name: 'the room is sanitised', args: ['--room', 'a b!c-_d'], room: 'abc-_d'},
    {name: 'the first --room counts', args: ['--room', 'first', '--room', 'second'], room: 'first'},
    {name: 'a window handle is not checked here', args: ['--window', '0x7', '--room', 'win'], room: 'win'},
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const before = stage.room.log.length;
      const run = await h.runProgram(['--push-test', '--server', stage.url + '/', ...c.args], {env});
      assert.strictEqual(run.status, 1);
      assert.match(run.stderr, /^\[ERROR\] push-test failed: WHIP POST returned HTTP 404: no such room$/m);
      const seen = stage.room.log.slice(before);
      assert.deepStrictEqual(seen.map((e) => `${e.method} ${e.room}`), [`POST ${c.room}`]);
    });
  }

  await t.test('an unknown monitor index: the source error, and nothing is sent', async () => {
    const before = stage.room.log.length;
    const run = await h.runProgram(h.pushArgs(stage.server, 'seven', ['--monitor', '7']), {env});
    assert.strictEqual(run.status, 1);
    assert.strictEqual(run.stdout, '');
    assert.strictEqual(run.stderr, '[ERROR] push-test source error: Monitor index 7 not found\n');
    assert.strictEqual(stage.room.log.length, before);
  });

  await t.test('a window that does not exist: its capture fails, so does the push, then DELETE', async () => {
    const {run} = await h.pushToViewer(stage, 'nowindow', ['--window', '0x7', '--seconds', '4', '--no-audio'], {env});
    assert.strictEqual(run.status, 1);
    assert.strictEqual(run.stdout, '');
    assert.match(run.stderr, /^\[ERROR\] push-test failed: video pipeline failed: window not found: .*BadWindow/m);
    assert.deepStrictEqual(stage.log('nowindow').map((e) => `${e.method} ${e.status}`), ['POST 201', 'DELETE 200']);
  });

  await t.test('--motion wins over --window', async () => {
    const {run} = await h.pushToViewer(stage, 'motionwins', ['--motion', '--window', '123', '--seconds', '1', '--no-audio']);
    assert.strictEqual(run.status, 0, run.stderr);
    assert.strictEqual(run.report.capture_backend, 'SYNTHETIC');
  });
});
