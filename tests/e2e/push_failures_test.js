'use strict';
// How a push ends when the room or the receiver lets it down.

const test = require('node:test');
const assert = require('node:assert');
const path = require('path');
const h = require('./harness.js');
const {launchBrowser, openViewer} = require(path.join(h.root, 'tools/local-room/viewer_browser.js'));

function errorLines(stderr) {
  return stderr.split('\n').filter((l) => l.startsWith('[ERROR]'));
}

test('push failures', async (t) => {
  const stage = await h.startStage({deafRooms: ['deaf', 'deaf-long'], forgedFingerprintRooms: ['forged']});
  t.after(() => stage.close());

  await t.test('a room nobody watches: 404 "no such room", status 1, no DELETE', async () => {
    const run = await h.runProgram(h.pushArgs(stage.server, 'nobody', ['--motion', '--no-audio']));
    assert.strictEqual(run.status, 1, run.stderr);
    assert.strictEqual(run.stdout, '');
    assert.deepStrictEqual(errorLines(run.stderr),
      ['[ERROR] push-test failed: WHIP POST returned HTTP 404: no such room']);
    assert.deepStrictEqual(stage.log('nobody').map((e) => `${e.method} ${e.status}`), ['POST 404']);
  });

  await t.test('a receiver that never connects: "ICE connection timed out" after seconds + 12, then DELETE', async () => {
    const seconds = 1;
    const run = await h.runProgram(h.pushArgs(stage.server, 'deaf', ['--motion', '--no-audio', '--seconds', String(seconds)]));
    const post = stage.log('deaf').find((e) => e.method === 'POST');
    const del = stage.log('deaf').find((e) => e.method === 'DELETE');
    assert.strictEqual(run.status, 1, run.stderr);
    assert.deepStrictEqual(errorLines(run.stderr), ['[ERROR] push-test failed: ICE connection timed out']);
    assert.ok(post && del, 'POST and DELETE');
    assert.strictEqual(del.status, 200);
    assert.strictEqual(del.resource, post.resource);
    // The loop starts right after the answer; the limit counts whole seconds from there.
    const waited = (del.at - post.at) / 1000;
    assert.ok(waited >= seconds + 12 && waited < seconds + 12 + 3, `DELETE ${waited} s after the POST`);
  });

  await t.test('ICE fails before any connection: "ICE connection failed", state "error", then DELETE', async () => {
    const run = await h.runProgram(h.pushArgs(stage.server, 'deaf-long', ['--motion', '--no-audio', '--seconds', '60']));
    assert.strictEqual(run.status, 1, run.stderr);
    assert.strictEqual(run.stdout, '');
    assert.deepStrictEqual(errorLines(run.stderr), ['[ERROR] push-test failed: ICE connection failed']);
    assert.deepStrictEqual(stage.log('deaf-long').map((e) => `${e.method} ${e.status}`), ['POST 201', 'DELETE 200']);
    // The stack's own connect time-out, well before the session's seconds + 12.
    const [post, del] = stage.log('deaf-long');
    assert.ok((del.at - post.at) / 1000 < 60, `DELETE ${(del.at - post.at) / 1000} s after the POST`);
  });

  await t.test('an answer with another certificate\'s fingerprint: "DTLS handshake failed", status 1, then DELETE', async () => {
    const room = 'forged';
    const viewer = await stage.viewer(room);
    const run = await h.runProgram(h.pushArgs(stage.server, room, ['--motion', '--no-audio', '--seconds', '20']));
    assert.strictEqual(run.status, 1, run.stderr);
    assert.strictEqual(run.stdout, '');
    const lines = errorLines(run.stderr);
    assert.strictEqual(lines.length, 1, run.stderr);
    assert.match(lines[0], /^\[ERROR\] push-test failed: DTLS handshake failed: .*fingerprint/);
    assert.deepStrictEqual(stage.log(room).map((e) => `${e.method} ${e.status}`), ['POST 201', 'DELETE 200']);
    await viewer.page.close();
  });

  await t.test('the browser closes a live connection: "ICE disconnected", then DELETE', async () => {
    const room = 'closing';
    const viewer = await stage.viewer(room);
    const pending = h.runProgram(h.pushArgs(stage.server, room, ['--motion', '--no-audio', '--seconds', '60']));
    await viewer.waitForState('live', 30000);
    await h.waitUntil(async () => {
      const s = await viewer.stats();
      return s.video && s.video.framesDecoded > 30;
    }, 20000, 'decoded frames');
    const closedAt = Date.now();
    await viewer.page.evaluate(() => window.__viewer.close());
    const run = await pending;
    assert.strictEqual(run.status, 1, run.stderr);
    assert.strictEqual(run.stdout, '');
    assert.deepStrictEqual(errorLines(run.stderr), ['[ERROR] push-test failed: ICE disconnected']);
    assert.ok(run.endedAt - closedAt < 35000, 'noticed within consent time');
    assert.deepStrictEqual(stage.log(room).map((e) => `${e.method} ${e.status}`), ['POST 201', 'DELETE 200']);
    await viewer.page.close();
  });

  await t.test('the browser vanishes without a word: consent runs out, "ICE disconnected", then DELETE', async () => {
    const room = 'vanishing';
    const {browser, context} = await launchBrowser();
    const viewer = await openViewer(context, stage.url, room);
    const pending = h.runProgram(h.pushArgs(stage.server, room, ['--motion', '--no-audio', '--seconds', '120']));
    await viewer.waitForState('live', 30000);
    // Chromium says connected once DTLS is up, which can be before our end has nominated its
    // pair: only pictures show that the program is live too.
    await h.waitUntil(async () => {
      const s = await viewer.stats();
      return s.video && s.video.framesDecoded > 30;
    }, 20000, 'decoded frames');
    const vanishedAt = Date.now();
    // No DTLS alert, no closed socket the program could see: the browser just stops.
    const cdp = await browser.newBrowserCDPSession();
    cdp.send('Browser.crash').catch(() => {});
    const run = await pending;
    assert.strictEqual(run.status, 1, run.stderr + run.stdout);
    assert.deepStrictEqual(errorLines(run.stderr), ['[ERROR] push-test failed: ICE disconnected']);
    assert.ok(run.endedAt - vanishedAt < 60000, `noticed after ${(run.endedAt - vanishedAt) / 1000} s`);
    assert.deepStrictEqual(stage.log(room).map((e) => `${e.method} ${e.status}`), ['POST 201', 'DELETE 200']);
    await browser.close().catch(() => {});
  });
});
