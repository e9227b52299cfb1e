'use strict';
// Pushes that reach Chromium only through coturn: the firewall drops every direct UDP datagram
// between the two, so media flows over the relay or not at all.

const test = require('node:test');
const assert = require('node:assert');
const h = require('./harness.js');
const ts = require('./turn_stage.js');

const SECONDS = 10;  // longer than the 8 s allocations coturn grants here
const LIFETIME = 8;

function candidates(offer) {
  return offer.split('\r\n').filter((l) => l.startsWith('a=candidate:'));
}

// The program against a watching viewer, with the environment given (secrets go there).
async function pushWithViewer(stage, room, args, env) {
  const viewer = await stage.viewer(room);
  const sampler = h.sampleStats(viewer);
  const run = await h.runProgram(h.pushArgs(stage.server, room, args), {env});
  await sampler.stop();
  return {run, lastVideo: sampler.lastVideo()};
}

function assertDecodedThroughRelay(t, run, lastVideo, secret, transport = 'udp') {
  assert.strictEqual(run.status, 0, run.stderr);
  const report = run.report;
  assert.strictEqual(report.connected, true);
  assert.strictEqual(report.candidate_type, 'relay');
  assert.strictEqual(report.relay_transport, transport);
  assert.strictEqual(report.width, 1920);
  assert.strictEqual(report.height, 1080);
  assert.ok(lastVideo, 'the viewer saw video');
  assert.strictEqual(lastVideo.video.frameWidth, 1920);
  assert.strictEqual(lastVideo.video.frameHeight, 1080);
  assert.ok(lastVideo.video.framesDecoded >= 0.9 * report.video_frames_sent,
    `decoded ${lastVideo.video.framesDecoded} of ${report.video_frames_sent} sent`);
  assert.ok(!run.stdout.includes(secret) && !run.stderr.includes(secret), 'the secret stays hidden');
  t.diagnostic(`decoded ${lastVideo.video.framesDecoded} of ${report.video_frames_sent} frames sent, ` +
    `${report.relay_transport} relay`);
}

test('TURN relay', async (t) => {
  const coturn = await ts.startCoturn({lifetime: LIFETIME});
  const stage = await h.startStage();
  t.after(async () => {
    ts.unblock();
    coturn.stop();
    await stage.close();
  });
  ts.blockDirectUdp();
  const env = {SORVAN_TURN_USER: coturn.user, SORVAN_TURN_PASS: coturn.password,
    SSL_CERT_FILE: coturn.certificate};

  for (const transport of ['udp', 'tcp', 'tls']) {
    await t.test(`relayed candidates only over ${transport}: 1080p through the relay, refreshed, over a channel`, async (t) => {
      const room = `relayonly${transport}`;
      const logBefore = coturn.log().length;
      const dropped = ts.droppedDirect();
      // The STUN server given is one the firewall drops: a query to it would be counted.
      const {run, lastVideo} = await pushWithViewer(stage, room,
        ['--motion', '--no-audio', '--seconds', String(SECONDS), '--turn', coturn.urls[transport], '--relay-only',
          '--stun', '127.0.0.1:9'], env);
      assertDecodedThroughRelay(t, run, lastVideo, coturn.password, transport);
      assert.strictEqual(ts.droppedDirect(), dropped, 'nothing left but through the relay, not even a STUN query');
      const lines = candidates(stage.log(room)[0].offer);
      assert.ok(lines.length >= 1);
      // No address of the program's own, not even the one the relay saw it at.
      for (const l of lines) assert.match(l, / 127\.0\.0\.1 20\d\d\d typ relay raddr 0\.0\.0\.0 rport 0$/);
      const log = coturn.log().slice(logBefore);
      assert.match(log, /CREATE_PERMISSION processed, success/);
      assert.match(log, /CHANNEL_BIND processed, success/);
      // Renewed before the 8 s ran out, and given back at the end.
      const refreshes = log.match(new RegExp(`refreshed, realm=<sorvan.test>, username=<sorvan>, lifetime=${LIFETIME}`, 'g')) || [];
      assert.ok(refreshes.length >= 2, `refreshes ${refreshes.length}`);
      assert.match(log, /refreshed, realm=<sorvan.test>, username=<sorvan>, lifetime=0/);
    });
  }

  await t.test('turns: with a certificate the program does not trust fails clearly', async () => {
    const room = 'untrusted';
    const run = await h.runProgram(h.pushArgs(stage.server, room,
      ['--motion', '--no-audio', '--turn', coturn.urls.tls, '--relay-only']),
    {env: {SORVAN_TURN_USER: coturn.user, SORVAN_TURN_PASS: coturn.password}});
    assert.strictEqual(run.status, 1);
    assert.match(run.stderr, /^\[ERROR\] push-test failed: TURN server turns:127\.0\.0\.1:5349: the TURN server's certificate is refused: /m);
    assert.deepStrictEqual(stage.log(room), []);
  });

  await t.test('host and relayed candidates: the host pair is blocked, the relay carries it', async (t) => {
    const room = 'mixed';
    const dropped = ts.droppedDirect();
    const {run, lastVideo} = await pushWithViewer(stage, room,
      ['--motion', '--no-audio', '--seconds', '4', '--turn', coturn.url], env);
    assertDecodedThroughRelay(t, run, lastVideo, coturn.password);
    const types = candidates(stage.log(room)[0].offer).map((l) => l.match(/ typ (\w+)/)[1]);
    assert.deepStrictEqual(types.sort(), ['host', 'relay']);
    assert.ok(ts.droppedDirect() > dropped, 'direct checks were tried and dropped');
  });

  await t.test('a wrong password fails before the offer, saying why', async () => {
    const room = 'wrongpass';
    const run = await h.runProgram(h.pushArgs(stage.server, room,
      ['--motion', '--no-audio', '--turn', coturn.url, '--turn-user', coturn.user, '--turn-pass', 'not-the-pass-71']));
    assert.strictEqual(run.status, 1);
    assert.match(run.stderr, /^\[ERROR\] push-test failed: TURN: the TURN server 127\.0\.0\.1:3478 refused the user name or password \(401 Unauthorized\)$/m);
    assert.ok(!run.stderr.includes('not-the-pass-71') && !run.stdout.includes('not-the-pass-71'));
    assert.deepStrictEqual(stage.log(room), []);
  });
});

test('a service that wants a token and hands out its TURN server', async (t) => {
  const coturn = await ts.startCoturn();
  const token = 'room-token-8c2d41';
  const links = [
    '<stun:127.0.0.1:3478>; rel="ice-server"',
    `<turn:127.0.0.1:${ts.TURN_PORT}?transport=udp>; rel="ice-server"; username="${coturn.user}"; ` +
      `credential="${coturn.password}"; credential-type="password"`,
    '<turn:127.0.0.1:3478?transport=sctp>; rel="ice-server"; username="x"; credential="y"',
  ];
  const stage = await h.startStage({token, iceServerLinks: links, ingestPath: 'ingest'});
  t.after(async () => {
    ts.unblock();
    coturn.stop();
    await stage.close();
  });
  ts.blockDirectUdp();

  await t.test('with the token: the linked relay carries the push', async (t) => {
    const room = 'linked';
    const {run, lastVideo} = await pushWithViewer(stage, room, ['--motion', '--no-audio', '--seconds', '4'],
      {SORVAN_WHIP_TOKEN: token});
    assertDecodedThroughRelay(t, run, lastVideo, token);
    assert.ok(!run.stderr.includes(coturn.password), 'the linked credential stays hidden');
    // Not in the offer (the service named it only in its answer), yet it carried the media.
    assert.deepStrictEqual(candidates(stage.log(room)[0].offer).map((l) => l.match(/ typ (\w+)/)[1]), ['host']);
    const warnings = run.stderr.split('\n').filter((l) => l.includes('ignoring an ice-server link'));
    assert.strictEqual(warnings.length, 1, run.stderr);
    assert.match(warnings[0], /transport=udp or transport=tcp/);
    assert.deepStrictEqual(stage.log(room).map((e) => `${e.method} ${e.status}`), ['POST 201', 'DELETE 200']);
  });

  await t.test('a full endpoint URL stands for --server and the room rule, the DELETE included', async (t) => {
    const room = 'fullurl';
    const viewer = await stage.viewer(room);
    const sampler = h.sampleStats(viewer);
    // Nothing listens on port 9: only the URL given can have carried the push.
    const run = await h.runProgram(['--push-test', '--room', 'elsewhere', '--server', 'http://127.0.0.1:9',
      '--whip-url', `${stage.server.url}/ingest/${room}`, '--motion', '--no-audio', '--seconds', '4'],
    {env: {SORVAN_WHIP_TOKEN: token}});
    await sampler.stop();
    assertDecodedThroughRelay(t, run, sampler.lastVideo(), token);
    assert.deepStrictEqual(stage.log(room).map((e) => `${e.method} ${e.status}`), ['POST 201', 'DELETE 200']);
    assert.deepStrictEqual(stage.log('elsewhere'), []);
  });

  await t.test('without a token or with a wrong one: the error says why', async () => {
    const cases = [
      {room: 'notoken', args: [], env: {}, want: /the service wants an access token \(--token or SORVAN_WHIP_TOKEN\)$/m},
      {room: 'badtoken', args: ['--token', 'wrong-token-55'], env: {}, want: /the service refused the token$/m},
    ];
    for (const c of cases) {
      const run = await h.runProgram(h.pushArgs(stage.server, c.room, ['--motion', '--no-audio', ...c.args]), {env: c.env});
      assert.strictEqual(run.status, 1);
      assert.match(run.stderr, /^\[ERROR\] push-test failed: WHIP POST returned HTTP 401: /m);
      assert.match(run.stderr, c.want);
      assert.ok(!run.stderr.includes('wrong-token-55') && !run.stdout.includes('wrong-token-55'));
      assert.deepStrictEqual(stage.log(c.room).map((e) => `${e.method} ${e.status}`), ['POST 401']);
    }
  });
});
