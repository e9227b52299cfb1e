'use strict';
// Our program pushing to receivers that send no transport-wide feedback. werift sends neither
// that nor REMB: its receiver reports are all the sender hears of the path. Under a 2 Mbit/s
// bottleneck the target comes below it and frames keep arriving; with 5 % random loss it
// holds; on a clean link it stays at the configured rate. Chromium with its answer stripped of
// transport-cc and goog-remb keeps decoding under the bottleneck (it sends REMB all the same).

const test = require('node:test');
const assert = require('node:assert');
const path = require('path');
const {startImpairedStage} = require('./stage.js');
const {SIDES} = require('./link.js');
const f = require('./figures.js');
const h = require('../harness.js');

const BOTTLENECK = 2e6;
const CONFIGURED = 4e6;
const FPS = 30;
const SECONDS = 20;
// The target must be below the bottleneck 15 s in: from then on, what the sender offers fits.
const SETTLED = 15;
const VIDEO = ['--motion', '--width', '1280', '--height', '720', '--fps', String(FPS), '--bitrate', String(CONFIGURED),
  '--seconds', String(SECONDS)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The program into a werift viewer on the receiver side; samples the link's counters and the
// frames werift got on one clock, `t` counted from the first frame.
async function pushToWerift(stage, room) {
  const child = stage.link.spawn('receiver', process.execPath,
    [path.join(__dirname, 'werift_viewer.js'), stage.localUrl, room, SIDES.receiver.address]);
  const lines = [];
  let buffered = '';
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  child.stdout.on('data', (d) => {
    buffered += d;
    let nl;
    while ((nl = buffered.indexOf('\n')) >= 0) {
      lines.push(JSON.parse(buffered.slice(0, nl)));
      buffered = buffered.slice(nl + 1);
    }
  });
  try {
    for (let waited = 0; !lines.some((l) => l.watching); waited += 50) {
      if (waited > 15000) throw new Error(`the werift viewer did not subscribe: ${stderr}`);
      await sleep(50);
    }
    const args = ['--push-test', '--room', room, '--server', stage.remoteUrl, '--stun', stage.stun, ...VIDEO];
    let done = false;
    const running = h.collectRun(stage.link.spawn('sender', h.programPath(), args), 120000).finally(() => { done = true; });
    const series = [];
    let liveAt = null;
    while (!done) {
      const counters = await stage.link.counters();
      const last = [...lines].reverse().find((l) => l.frames !== undefined);
      if (liveAt === null && last && last.frames > 0) liveAt = counters.at;
      if (liveAt !== null) {
        series.push({at: counters.at, t: (counters.at - liveAt) / 1000, video: {framesDecoded: last.frames},
          offered: counters.offered, delivered: counters.delivered, dropped: counters.dropped});
      }
      await sleep(250);
    }
    const run = await running;
    assert.ok(!lines.some((l) => l.error), `werift: ${JSON.stringify(lines.find((l) => l.error))}`);
    assert.ok(series.length > 0, `werift got no frame; the program: ${JSON.stringify(run.report)} ${run.stderr}`);
    return {run, series};
  } finally {
    child.kill('SIGKILL');
  }
}

function assertReportsOnly(answer) {
  assert.ok(answer, 'the viewer answered');
  assert.doesNotMatch(answer, /transport-cc|goog-remb|transport-wide-cc/, 'no sender feedback in the answer');
}

// From 15 s on, what the sender offers (the encoder following the target, plus resends and
// headers) fits the bottleneck on average. Reports come about once a second, so the estimate
// climbs a little over the capacity before the next report cuts it again: a 2 s window may go
// that much above, and so may the final target, the estimate at that instant.
function assertBelowTheBottleneck(run, series, end) {
  const offered = f.windowRates(series, 'offered', SETTLED, end, 2);
  assert.ok(offered.length >= 2, `sampled to ${end} s`);
  for (const w of offered) assert.ok(w.bps <= 1.25 * BOTTLENECK, `offered ${Math.round(w.bps)} bit/s at ${w.t} s`);
  const mean = f.meanRate(series, 'offered', SETTLED, end);
  assert.ok(mean <= BOTTLENECK, `offered ${Math.round(mean)} bit/s on average past ${SETTLED} s`);
  assert.ok(run.report.bwe_target_bps <= 1.1 * BOTTLENECK, `bwe_target_bps ${run.report.bwe_target_bps}`);
}

function assertConnected(run) {
  assert.strictEqual(run.status, 0, run.stderr);
  assert.ok(run.report, 'a final record');
  assert.strictEqual(run.report.connected, true);
  assert.strictEqual(run.report.last_error, null);
}

test('receivers without transport-wide feedback', async (t) => {
  const stage = await startImpairedStage({bandwidthBps: BOTTLENECK, delayMs: 40, queueMs: 150});
  t.after(() => stage.close());

  await t.test('werift, 2 Mbit/s bottleneck: the target comes below it within 15 s, frames keep coming', async (t) => {
    const {run, series} = await pushToWerift(stage, 'narrow');
    assertConnected(run);
    const end = series[series.length - 1].t;
    const offered = f.windowRates(series, 'offered', SETTLED, end, 2);
    const pace = f.decodePace(series, 10, end, 2);
    t.diagnostic(`bwe_target_bps ${run.report.bwe_target_bps}, bwe_updates ${run.report.bwe_updates}; past ${SETTLED} s: offered ` +
      `${offered.map((w) => (w.bps / 1e6).toFixed(2)).join(' ')} Mbit/s, frames ${pace.map((p) => p.fps.toFixed(0)).join(' ')} a second`);
    assert.ok(run.report.bwe_updates > 0, 'estimates reached the session');
    assertBelowTheBottleneck(run, series, end);
    for (const p of pace) assert.ok(p.fps >= 0.5 * FPS, `${p.fps} frames a second at ${p.t} s`);
  });

  await t.test('Chromium without transport-cc and goog-remb, 2 Mbit/s bottleneck: below it, still decoding', async (t) => {
    const {run, series, answer} = await stage.pushProgram('stripped', VIDEO, {viewerQuery: {feedback: 'reports'}});
    assertConnected(run);
    assertReportsOnly(answer);
    const end = series[series.length - 1].t;
    const offered = f.windowRates(series, 'offered', SETTLED, end, 2);
    const pace = f.decodePace(series, 10, end, 2);
    const fr = f.freezes(series, 10, end);
    const [from, to] = [f.videoAt(series, 10), f.videoAt(series, end)];
    const grew = (key) => (to?.[key] ?? 0) - (from?.[key] ?? 0);
    t.diagnostic(`bwe_target_bps ${run.report.bwe_target_bps}, bwe_updates ${run.report.bwe_updates}; past ${SETTLED} s: offered ` +
      `${offered.map((w) => (w.bps / 1e6).toFixed(2)).join(' ')} Mbit/s, decoded ${pace.map((p) => p.fps.toFixed(0)).join(' ')} fps, ` +
      `freezes ${fr.count} (${fr.seconds.toFixed(2)} s); past 10 s: NACKs ${grew('nackCount')}, ` +
      `PLIs ${grew('pliCount')}, packets lost ${grew('packetsLost')}`);
    assert.ok(run.report.bwe_updates > 0, 'estimates reached the session');
    assertBelowTheBottleneck(run, series, end);
    // Paced near the rate in use, key frames fit the bottleneck's short queue: no window of
    // the steady state waits on lost packets.
    for (const p of pace) assert.ok(p.fps >= 0.5 * FPS, `${p.fps} frames decoded per second at ${p.t} s`);
    assert.ok(fr.seconds < 0.6 * (end - 10), `frozen ${fr.seconds} s of the ${end - 10} s past 10 s`);
  });

  await t.test('werift, 5 % random loss: the target holds', async (t) => {
    await stage.link.setBandwidth(0);
    await stage.link.setLoss(5);
    try {
      const {run, series} = await pushToWerift(stage, 'lossy');
      assertConnected(run);
      const end = series[series.length - 1].t;
      const pace = f.decodePace(series, 2, end, 2);
      // The counters run for the whole link: this push's share is the change over it.
      const [a, b] = [series[0], series[series.length - 1]];
      const dropped = b.dropped.packets - a.dropped.packets;
      const share = dropped / (dropped + b.delivered.packets - a.delivered.packets);
      t.diagnostic(`bwe_target_bps ${run.report.bwe_target_bps}, bwe_updates ${run.report.bwe_updates}, ` +
        `link dropped ${(share * 100).toFixed(1)} %, frames ${pace.map((p) => p.fps.toFixed(0)).join(' ')} a second`);
      assert.ok(share > 0.03 && share < 0.07, `the link dropped ${share}`);
      assert.ok(run.report.bwe_updates > 0, 'estimates reached the session');
      // Moderate loss neither cuts the rate down nor lets it grow past the configured rate.
      assert.ok(run.report.bwe_target_bps <= CONFIGURED, `bwe_target_bps ${run.report.bwe_target_bps}`);
      assert.ok(run.report.bwe_target_bps >= 0.8 * CONFIGURED, `bwe_target_bps ${run.report.bwe_target_bps}`);
      for (const p of pace) assert.ok(p.fps >= 0.5 * FPS, `${p.fps} frames a second at ${p.t} s`);
    } finally {
      await stage.link.setLoss(0);
    }
  });

  await t.test('werift, clean link: the configured rate', async (t) => {
    const {run} = await pushToWerift(stage, 'clean');
    assertConnected(run);
    t.diagnostic(`bwe_target_bps ${run.report.bwe_target_bps}, bwe_updates ${run.report.bwe_updates}`);
    assert.ok(run.report.bwe_updates > 0, 'estimates reached the session');
    assert.strictEqual(run.report.bwe_target_bps, CONFIGURED);
  });
});
