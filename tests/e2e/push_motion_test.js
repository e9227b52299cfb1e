'use strict';
// A timed push of the motion source into a room that a real Chromium watches.

const test = require('node:test');
const assert = require('node:assert');
const h = require('./harness.js');
const sp = require('./synthetic_pattern.js');

const SECONDS = 6;

function assertFinalRecord(report, room) {
  assert.ok(report, 'a JSON record on standard output');
  assert.strictEqual(report.state, 'stopped');
  assert.strictEqual(report.room, room);
  assert.strictEqual(report.connected, true);
  assert.strictEqual(report.ice_state, 'connected');
  assert.strictEqual(report.whip_status_code, 201);
  assert.match(report.whip_location, new RegExp(`^/obs/${room}/whip/[0-9a-f]{16}$`));
  assert.strictEqual(report.capture_backend, 'SYNTHETIC');
  assert.strictEqual(report.width, 1920);
  assert.strictEqual(report.height, 1080);
  assert.strictEqual(report.last_error, null);
  assert.strictEqual(report.bwe_enabled, true);
  // The count starts at the connection: whole seconds reached, and not much more.
  assert.ok(report.duration_seconds >= SECONDS && report.duration_seconds < SECONDS + 1.5, `duration ${report.duration_seconds}`);
  // A busy machine encodes fewer than 60 a second; the count only has to show a stream.
  assert.ok(report.video_frames_sent > SECONDS * 10, `video_frames_sent ${report.video_frames_sent}`);
}

test('motion push', async (t) => {
  const stage = await h.startStage();
  t.after(() => stage.close());

  const cases = [
    {name: 'without sound: the silence keep-alive fills the audio section', room: 'quiet', args: ['--no-audio']},
    {name: 'with sound: the capture thread feeds the audio section', room: 'loud', args: []},
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const {run, samples, lastVideo} = await h.pushToViewer(stage, c.room, ['--motion', '--seconds', String(SECONDS), ...c.args]);
      assert.strictEqual(run.status, 0, run.stderr);
      assertFinalRecord(run.report, c.room);
      const report = run.report;

      assert.ok(lastVideo, 'the viewer saw video');
      const v = lastVideo.video;
      assert.strictEqual(v.codec, 'video/H264');
      // The codec line Chromium decodes under: its answer's first entry of our offer, in the
      // order we prefer; the stream is in that entry's profile.
      t.diagnostic(`codec ${v.codec} ${v.fmtp}`);
      assert.match(v.fmtp || '', /packetization-mode=1/);
      assert.match(v.fmtp || '', /profile-level-id=(4d|42)/i);
      assert.strictEqual(v.frameWidth, 1920);
      assert.strictEqual(v.frameHeight, 1080);
      assert.ok(v.framesDecoded >= 0.9 * report.video_frames_sent,
        `decoded ${v.framesDecoded} of ${report.video_frames_sent} sent`);
      assert.ok(v.keyFramesDecoded >= 1);

      const a = lastVideo.audio;
      assert.strictEqual(a.codec, 'audio/opus');
      const rate = h.audioPacketRate(samples);
      assert.ok(rate > 42 && rate < 58, `audio packets per second ${rate}`);
      assert.ok(report.audio_packets_sent >= 45 * SECONDS && report.audio_packets_sent <= 55 * (SECONDS + 1),
        `audio_packets_sent ${report.audio_packets_sent}`);

      assert.deepStrictEqual(stage.log(c.room).map((e) => `${e.method} ${e.status}`), ['POST 201', 'DELETE 200']);
      assert.strictEqual(stage.log(c.room)[1].resource, report.whip_location.split('/').pop());
    });
  }

  await t.test('the viewer shows the pattern, scrolled', async () => {
    const room = 'picture';
    const viewer = await stage.viewer(room);
    const run = h.runProgram(h.pushArgs(stage.server, room, ['--motion', '--seconds', '5', '--no-audio']));
    await viewer.waitForState('live', 30000);
    await h.waitUntil(async () => {
      const s = await viewer.stats();
      return s.video && s.video.framesDecoded > 60;
    }, 20000, 'decoded frames');
    const size = 8;
    const blocks = sp.sampleBlocks(1920, 1080, size, 1500);
    const decoded = await h.decodedBlockMeans(viewer, blocks, size);
    assert.ok(decoded, 'a picture on the page');
    assert.deepStrictEqual([decoded.width, decoded.height], [1920, 1080]);
    const match = sp.matchPattern(decoded.means, blocks, 1920, 1080, size);
    // Coding loss leaves a small error at the true offset; every other offset is far off.
    assert.ok(match.best.error < 25, `error ${match.best.error} at offset ${match.best.offset}`);
    assert.ok(match.median > 3 * match.best.error, `median ${match.median} against ${match.best.error}`);
    const done = await run;
    assert.strictEqual(done.status, 0, done.stderr);
  });
});
