'use strict';
// Two senders on the same impaired link, one after the other, each watched by headless Chromium
// through the local room: Chromium itself (a canvas stream under its own congestion control)
// and our program (the motion source). The link starts with a bottleneck that lifts part-way.
// Prints both senders' figures side by side; nothing is asserted.
//
//   node link_bench.js [--bottleneck 2e6] [--delay 40] [--loss 0] [--lift 20] [--seconds 30]
//                      [--only chromium|program] [--trace 1] [--feedback reports]
//                      [--degradation balanced|maintain-resolution|maintain-framerate]  (Chromium's)
//   --feedback reports: the viewer answers without transport-cc and goog-remb (and without the
//   transport-wide sequence extension), so the senders hear of the path through its receiver
//   reports (Chromium as a receiver still sends REMB).
// (inside a network namespace with only loopback up: bench/link/run does that)

const {startImpairedStage} = require('../../tests/e2e/impaired/stage.js');
const f = require('../../tests/e2e/impaired/figures.js');
const {publishCanvas, senderStats} = require('./sender_page.js');

const WIDTH = 1280;
const HEIGHT = 720;
const FPS = 30;
const CONFIGURED = 8e6;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function options() {
  const o = {bottleneck: 2e6, delay: 40, loss: 0, lift: 20, seconds: 30, queue: 150, only: null, trace: 0, degradation: null,
    feedback: 'full'};
  const a = process.argv.slice(2);
  for (let i = 0; i < a.length; i += 2) {
    const key = a[i].replace(/^--/, '');
    if (!(key in o)) throw new Error(`unknown option ${a[i]}`);
    o[key] = key === 'only' || key === 'degradation' || key === 'feedback' ? a[i + 1] : Number(a[i + 1]);
  }
  if (!['full', 'reports'].includes(o.feedback)) throw new Error(`--feedback full|reports, not ${o.feedback}`);
  return o;
}

async function chromiumSender(stage, room, o) {
  const {context} = await stage.senderBrowser();
  const page = await context.newPage();
  // The page must share the room's origin for its WHIP requests; it is served here, not there.
  const url = `${stage.remoteUrl}/bench-sender`;
  await page.route(url, (route) => route.fulfill({contentType: 'text/html', body: '<!doctype html><body></body>'}));
  await page.goto(url);
  const own = [];
  const run = async () => {
    await page.evaluate(`(${publishCanvas.toString()})(${JSON.stringify({room, width: WIDTH, height: HEIGHT, fps: FPS, maxBitrate: CONFIGURED, degradation: o.degradation})})`);
    const started = Date.now();
    while (Date.now() - started < o.seconds * 1000) {
      await sleep(500);
      own.push({at: Date.now(), ...(await page.evaluate(`(${senderStats.toString()})()`))});
    }
    await page.evaluate(() => window.__sender.stop());
    await page.close();
    return {own};
  };
  return run;
}

function summarize(name, watched, o, extra = {}) {
  const {series, rtts} = watched;
  const end = series.length ? series[series.length - 1].t : 0;
  const liftAt = Math.min(o.lift, end);
  const base = f.idleRoundTrip(rtts, 2 * o.delay);
  const settle = o.bottleneck > 0 ? f.settleTime(series, o.bottleneck, liftAt, {rtts, baseMs: base}) : null;
  const steadyFrom = Math.min(10, liftAt);
  const delivered = f.meanRate(series, 'delivered', steadyFrom, liftAt);
  const delay = f.addedDelay(rtts, base, steadyFrom, liftAt);
  const frAll = f.freezes(series, 0, end);
  const frSteady = f.freezes(series, steadyFrom, liftAt);
  const pace = f.decodePace(series, steadyFrom, liftAt);
  // The viewer's figures as of its last sample with a stream (it closes at the end).
  const last = [...series].reverse().find((x) => x.video)?.video || null;
  if (o.trace) {
    console.log(`${name}, each second: t offered delivered (Mbit/s) decoded-fps freezes added-delay (ms)`);
    for (const l of f.trace(series, rtts, base)) {
      console.log(`  ${String(l.t).padStart(3)} ${l.offered.toFixed(2).padStart(6)} ${l.delivered.toFixed(2).padStart(6)} ` +
        `${l.fps.toFixed(0).padStart(4)} ${String(l.freezes).padStart(3)} ${Number.isNaN(l.added) ? '-' : l.added.toFixed(0).padStart(5)}`);
    }
  }
  return {
    name,
    'settle (s)': settle === null ? 'never' : settle,
    'delivered, 10 s to lift (Mbit/s)': (delivered / 1e6).toFixed(2),
    'utilisation (%)': o.bottleneck > 0 ? ((100 * delivered) / o.bottleneck).toFixed(0) : '-',
    'delay added median (ms)': delay.median.toFixed(0),
    'delay added p95 (ms)': delay.p95.toFixed(0),
    'freezes (count / s)': `${frAll.count} / ${frAll.seconds.toFixed(2)}`,
    'freezes, 10 s to lift': `${frSteady.count} / ${frSteady.seconds.toFixed(2)}`,
    'decoded fps, min 1 s window': pace.length ? Math.min(...pace.map((p) => p.fps)).toFixed(0) : '-',
    'frames decoded': last ? last.framesDecoded : 0,
    'offered after lift, last 3 s (Mbit/s)': (f.meanRate(series, 'offered', end - 3, end) / 1e6).toFixed(2),
    'resolution': last ? `${last.frameWidth}x${last.frameHeight}` : '-',
    ...extra,
  };
}

function printTable(rows) {
  const keys = Object.keys(rows[0]);
  const width = Math.max(...keys.map((k) => k.length));
  const cols = rows.map((r) => Math.max(...keys.map((k) => String(r[k] ?? '-').length)) + 2);
  for (const k of keys) {
    console.log(k.padEnd(width + 2) + rows.map((r, i) => String(r[k] ?? '-').padStart(cols[i])).join(''));
  }
}

async function main() {
  const o = options();
  const stage = await startImpairedStage({bandwidthBps: o.bottleneck, delayMs: o.delay, lossPercent: o.loss, queueMs: o.queue});
  const rows = [];
  try {
    const lift = () => stage.link.setBandwidth(0);
    const at = o.lift < o.seconds ? [[o.lift * 1000, lift]] : [];
    const viewerQuery = o.feedback === 'reports' ? {feedback: 'reports'} : {};
    if (o.only !== 'program') {
      const run = await chromiumSender(stage, 'bench-chromium', o);
      const watched = await stage.watch('bench-chromium', run, {at, viewerQuery});
      const own = watched.result.own;
      const lastOwn = own[own.length - 1] || {};
      rows.push(summarize('Chromium (canvas)', watched, o, {
        'sender target at end (Mbit/s)': lastOwn.targetBitrate ? (lastOwn.targetBitrate / 1e6).toFixed(2) : '-',
        'bwe updates': '-',
      }));
      await stage.link.setBandwidth(o.bottleneck);
      await sleep(2000);
    }
    if (o.only !== 'chromium') {
      const args = ['--motion', '--width', String(WIDTH), '--height', String(HEIGHT), '--fps', String(FPS),
        '--bitrate', String(CONFIGURED), '--seconds', String(o.seconds)];
      const watched = await stage.pushProgram('bench-program', args, {at, viewerQuery});
      const report = watched.run.report || {};
      // A run the viewer saw no video of says why on its standard error, if anywhere.
      const sawVideo = watched.series.some((x) => x.video && x.video.framesDecoded > 0);
      if (watched.run.status !== 0 || !sawVideo) console.error(watched.run.stderr);
      rows.push(summarize(report.bwe_updates ? 'SorvanNative' : 'SorvanNative (no estimator)', watched, o, {
        'sender target at end (Mbit/s)': report.bwe_target_bps ? (report.bwe_target_bps / 1e6).toFixed(2) : '-',
        'bwe updates': report.bwe_updates ?? '-',
      }));
    }
  } finally {
    await stage.close();
  }
  console.log('settle: from when every 1 s of offered rate stays within 50-115 % of the bottleneck, with under 100 ms of ' +
    'median added delay, until it lifts; ' +
    'delay added: probe round trips over the idle one, from 10 s to the lift; freezes: the viewer\'s freezeCount / totalFreezesDuration');
  console.log(`link: ${o.bottleneck / 1e6} Mbit/s bottleneck lifted at ${o.lift} s, ${o.delay} ms each way, ` +
    `${o.loss} % loss, ${o.queue} ms buffer; ${WIDTH}x${HEIGHT} at ${FPS} fps, ${CONFIGURED / 1e6} Mbit/s configured, ${o.seconds} s; ` +
    `viewer feedback: ${o.feedback === 'reports' ? 'receiver reports (no transport-cc, no goog-remb)' : 'full'}`);
  printTable(rows);
}

if (require.main === module) {
  main().catch((err) => {
    console.error(err);
    process.exit(1);
  });
}

