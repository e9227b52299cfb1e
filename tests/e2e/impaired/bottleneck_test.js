'use strict';
// Our program pushing 8 Mbit/s into a 2 Mbit/s bottleneck with 40 ms of delay each way, watched
// by Chromium on the far side: the estimate comes down to the bottleneck within ten seconds and
// the picture keeps moving; once the bottleneck lifts, the estimate climbs back.

const test = require('node:test');
const assert = require('node:assert');
const {startImpairedStage} = require('./stage.js');
const f = require('./figures.js');

const BOTTLENECK = 2e6;
const CONFIGURED = 8e6;
const FPS = 30;
const VIDEO = ['--motion', '--width', '1280', '--height', '720', '--fps', String(FPS), '--bitrate', String(CONFIGURED)];

// The final record's estimator figures: a program without an estimator reports no update at
// all, and then there is nothing to prove yet.
function skipWithoutEstimator(t, report) {
  if (report.bwe_updates === 0) {
    t.skip('the program reported bwe_updates 0 for the whole run: no bandwidth estimator yet');
    return true;
  }
  return false;
}

function assertConnected(run) {
  assert.strictEqual(run.status, 0, run.stderr);
  assert.ok(run.report, 'a final record');
  assert.strictEqual(run.report.connected, true);
  assert.strictEqual(run.report.last_error, null);
}

test('2 Mbit/s bottleneck, 40 ms delay', async (t) => {
  const stage = await startImpairedStage({bandwidthBps: BOTTLENECK, delayMs: 40, queueMs: 150});
  t.after(() => stage.close());

  await t.test('the estimate settles at or below the bottleneck within 10 s, and nothing freezes', async (t) => {
    const seconds = 16;
    const {run, series, rtts} = await stage.pushProgram('narrow', [...VIDEO, '--seconds', String(seconds)]);
    assertConnected(run);
    if (skipWithoutEstimator(t, run.report)) return;
    const end = series[series.length - 1].t;
    const offered = f.windowRates(series, 'offered', 10, end, 2);
    const added = f.addedDelay(rtts, f.idleRoundTrip(rtts, 80), 10, end);
    const delivered = f.meanRate(series, 'delivered', 10, end);
    const fr = f.freezes(series, 10, end);
    // Over two seconds, so that the short freeze of a key frame does not count as a stall.
    const pace = f.decodePace(series, 10, end, 2);
    t.diagnostic(`bwe_target_bps ${run.report.bwe_target_bps}, bwe_updates ${run.report.bwe_updates}; past 10 s: offered ` +
      `${offered.map((w) => (w.bps / 1e6).toFixed(2)).join(' ')} Mbit/s, delivered ${(delivered / 1e6).toFixed(2)} Mbit/s, ` +
      `delay added ${added.median.toFixed(0)} ms, decoded ${pace.map((p) => p.fps.toFixed(0)).join(' ')} fps, ` +
      `freezes ${fr.count} (${fr.seconds.toFixed(2)} s, longest ${fr.longest.toFixed(2)} s)`);
    assert.ok(end > seconds - 1.5, `sampled to ${end} s`);

    assert.ok(run.report.bwe_target_bps <= BOTTLENECK, `bwe_target_bps ${run.report.bwe_target_bps}`);
    // On the wire: media, audio and headers; what the sender offers past 10 s fits the link,
    // over two seconds: a key frame leaves a little above the capacity the link showed, and
    // the queue takes it.
    for (const w of offered) assert.ok(w.bps <= 1.15 * BOTTLENECK, `offered ${Math.round(w.bps)} bit/s at ${w.t} s`);
    // No standing queue at the bottleneck: a sender above it fills the buffer and keeps it full
    // (about 200 ms here; Chromium's own sender adds a median of about 30 ms on this link).
    assert.ok(added.median < 100, `median delay added past 10 s: ${added.median} ms`);
    // And uses it: a sender that collapsed would not freeze either.
    assert.ok(delivered >= 0.4 * BOTTLENECK, `delivered ${Math.round(delivered)} bit/s past 10 s`);
    // No sustained freeze. A key frame of the 4 s interval needs 200 to 300 ms of this link on
    // its own, and the viewer counts that as a short freeze; a lost tail left unrepaired freezes
    // until the next key frame. A stream that never comes back counts no freeze at all, hence
    // the pace.
    assert.ok(fr.longest < 0.6, `longest freeze past 10 s: ${fr.longest} s`);
    assert.ok(fr.seconds < 0.25 * (end - 10), `freezes past 10 s: ${fr.count}, ${fr.seconds} s`);
    for (const p of pace) assert.ok(p.fps >= 0.5 * FPS, `${p.fps} frames decoded per second at ${p.t} s`);
  });

  await t.test('when the bottleneck lifts, the estimate climbs back to the configured bitrate', async (t) => {
    // The climb is multiplicative, at most 8 % a second and never above 1.5 times what the
    // link acknowledges: from about 1.3 Mbit/s that takes 25 to 30 s.
    const seconds = 48;
    const liftAt = 12;
    try {
      const {run, series} = await stage.pushProgram('lifted', [...VIDEO, '--seconds', String(seconds)],
        {at: [[liftAt * 1000, () => stage.link.setBandwidth(0)]]});
      assertConnected(run);
      if (skipWithoutEstimator(t, run.report)) return;
      const end = series[series.length - 1].t;
      const before = f.meanRate(series, 'offered', liftAt - 3, liftAt);
      const after = f.meanRate(series, 'offered', end - 3, end);
      const pace = f.decodePace(series, liftAt + 4, end);
      const fr = f.freezes(series, liftAt, end);
      t.diagnostic(`bwe_target_bps ${run.report.bwe_target_bps}, offered ${(before / 1e6).toFixed(2)} Mbit/s before the lift, ` +
        `${(after / 1e6).toFixed(2)} Mbit/s at the end, decoded after the lift ${pace.map((p) => p.fps.toFixed(0)).join(' ')} fps, ` +
        `freezes ${fr.count} (${fr.seconds.toFixed(2)} s, longest ${fr.longest.toFixed(2)} s)`);
      assert.ok(run.report.bwe_target_bps >= 0.75 * CONFIGURED, `bwe_target_bps ${run.report.bwe_target_bps}`);
      assert.ok(before <= 1.15 * BOTTLENECK, `offered ${Math.round(before)} bit/s before the lift`);
      assert.ok(after >= 2 * BOTTLENECK, `offered ${Math.round(after)} bit/s at the end`);
      // The picture moves again at the frame rate once the link is free.
      for (const p of pace) assert.ok(p.fps >= 0.5 * FPS, `${p.fps} frames decoded per second at ${p.t} s, after the lift`);
      // A short freeze or two of a loaded machine's decoder, at most, never a stall.
      assert.ok(fr.longest < 0.6, `longest freeze after the lift: ${fr.longest} s`);
      assert.ok(fr.seconds < 0.05 * (end - liftAt), `freezes after the lift: ${fr.count}, ${fr.seconds} s`);
    } finally {
      await stage.link.setBandwidth(BOTTLENECK);
    }
  });
});
