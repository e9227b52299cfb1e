'use strict';
// Our program pushing across a link that drops 5 % of the packets at random, watched by
// Chromium on the far side: retransmissions fill the holes, so the viewer decodes at the frame
// rate with hardly a freeze.

const test = require('node:test');
const assert = require('node:assert');
const {startImpairedStage} = require('./stage.js');
const f = require('./figures.js');

const FPS = 30;
const SECONDS = 14;

test('5 % random loss, 40 ms delay', async (t) => {
  const stage = await startImpairedStage({bandwidthBps: 0, delayMs: 40, lossPercent: 5});
  t.after(() => stage.close());

  const {run, series} = await stage.pushProgram('lossy', ['--motion', '--width', '1280', '--height', '720',
    '--fps', String(FPS), '--bitrate', '4000000', '--seconds', String(SECONDS)]);
  assert.strictEqual(run.status, 0, run.stderr);
  assert.ok(run.report, 'a final record');
  assert.strictEqual(run.report.connected, true);
  const end = series[series.length - 1].t;
  const last = f.videoAt(series, end);
  assert.ok(last, 'the viewer saw video');

  // The link did drop about 5 % of what it carried.
  const link = series[series.length - 1];
  const share = link.dropped.packets / (link.dropped.packets + link.delivered.packets);
  assert.ok(share > 0.03 && share < 0.07, `the link dropped ${share}`);

  // Holes were asked for and filled.
  assert.ok(last.nackCount > 0, `nackCount ${last.nackCount}`);
  if (last.retransmittedPacketsReceived !== undefined) {
    assert.ok(last.retransmittedPacketsReceived > 0.5 * last.nackCount,
      `${last.retransmittedPacketsReceived} retransmissions for ${last.nackCount} NACKs`);
  }

  // Nearly every frame sent is decoded, at pace. A retransmission that is lost too costs another
  // round trip, so short freezes of about 0.2 s happen, more of them the more packets a frame
  // has: at 720p and 4 Mbit/s 3 to 8 in 14 s; Chromium sending to itself across this link, at
  // the quarter size it falls back to, 1 to 6 (bench/link). What must not happen is a freeze
  // that waits for the next key frame: without retransmission nearly every frame has a hole.
  assert.ok(last.framesDecoded >= 0.85 * run.report.video_frames_sent,
    `decoded ${last.framesDecoded} of ${run.report.video_frames_sent}`);
  for (const p of f.decodePace(series, 2, end)) {
    assert.ok(p.fps >= 0.6 * FPS, `${p.fps} frames decoded per second at ${p.t} s`);
  }
  const fr = f.freezes(series, 0, end);
  // Signalling crossed the same link (TCP, which the random loss spares).
  assert.deepStrictEqual((await stage.log('lossy')).map((e) => `${e.method} ${e.status}`), ['POST 201', 'DELETE 200']);
  t.diagnostic(`dropped ${(share * 100).toFixed(1)} %, NACKs ${last.nackCount}, retransmitted ${last.retransmittedPacketsReceived}, ` +
    `decoded ${last.framesDecoded} of ${run.report.video_frames_sent}, freezes ${fr.count} (${fr.seconds.toFixed(2)} s, ` +
    `longest ${fr.longest.toFixed(2)} s)`);
  assert.ok(fr.longest < 0.6, `longest freeze ${fr.longest} s`);
  assert.ok(fr.count <= 12 && fr.seconds < 0.2 * end, `freezes: ${fr.count}, ${fr.seconds} s`);
});
