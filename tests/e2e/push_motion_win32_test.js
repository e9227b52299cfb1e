'use strict';
// The Windows program's timed push of the motion source under Wine, into the local room, with
// Debian's Chromium as the viewer. It runs inside scripts/windows/wine-ctest: a fresh network
// namespace with only loopback up, whose Wine server started there (Wine's sockets are made by
// the server, so the program's packets stay in that namespace too).
//
// SORVAN_NATIVE names SorvanNative.exe and SORVAN_NATIVE_EMULATOR the Wine that runs it.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const h = require('./harness.js');
const sp = require('./synthetic_pattern.js');

const SECONDS = 6;
const CASES = [
  // The push test's own defaults, written out: what a push of the whole screen asks for. Wine
  // has no sound output to loop back, so the audio thread sends silence.
  {name: '1920x1080 at 60 fps with sound', room: 'winefull', width: 1920, height: 1080, fps: 60, bitrate: 4000000,
   args: []},
  // Another size and rate, and the session's own silence without an audio thread.
  {name: '1280x720 at 30 fps without sound', room: 'winequiet', width: 1280, height: 720, fps: 30, bitrate: 2500000,
   args: ['--no-audio']},
];

// Nothing but loopback may be reachable: the push also tries the built-in STUN servers. This
// process's own namespace, as /proc has it (/sys shows the namespace it was mounted in).
function otherInterfaces() {
  return fs.readFileSync('/proc/self/net/dev', 'utf8').split('\n').slice(2)
    .map((line) => line.split(':')[0].trim()).filter((name) => name && name !== 'lo');
}

// The Wine server of this prefix, whose CPU time a push under Wine partly spends.
function wineserverPid() {
  const prefix = process.env.WINEPREFIX;
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!fs.readFileSync(`/proc/${entry}/comm`, 'utf8').startsWith('wineserver')) continue;
      const env = fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (!prefix || env.includes(`WINEPREFIX=${prefix}`)) return Number(entry);
    } catch (err) {
      // gone, or not ours to read
    }
  }
  return null;
}

function assertFinalRecord(report, c) {
  assert.ok(report, 'a JSON record on standard output');
  assert.strictEqual(report.state, 'stopped');
  assert.strictEqual(report.room, c.room);
  assert.strictEqual(report.connected, true);
  assert.strictEqual(report.ice_state, 'connected');
  assert.strictEqual(report.whip_status_code, 201);
  assert.match(report.whip_location, new RegExp(`^/obs/${c.room}/whip/[0-9a-f]{16}$`));
  assert.strictEqual(report.capture_backend, 'SYNTHETIC');
  assert.ok(report.encoder_name, 'an encoder name');
  assert.strictEqual(report.width, c.width);
  assert.strictEqual(report.height, c.height);
  assert.strictEqual(report.last_error, null);
  // The count starts at the connection: the whole seconds are reached, and little more.
  assert.ok(report.duration_seconds >= SECONDS && report.duration_seconds < SECONDS + 3,
    `duration ${report.duration_seconds}`);
  assert.ok(report.video_frames_sent > SECONDS * 5, `video_frames_sent ${report.video_frames_sent}`);
  // The audio thread's packets or the session's silence: 50 a second either way.
  assert.ok(report.audio_packets_sent >= 45 * SECONDS && report.audio_packets_sent <= 55 * (SECONDS + 1),
    `audio_packets_sent ${report.audio_packets_sent}`);
}

// One push into `c.room` with a viewer watching; checks all it shows.
async function pushAndCheck(t, stage, c) {
  const viewer = await stage.viewer(c.room);
  const sampler = h.sampleStats(viewer);
  let cpu = null;
  const server = wineserverPid();
  const serverCpu = server ? h.sampleCpu(server) : null;
  const serverCpuBefore = serverCpu ? serverCpu.seconds() : 0;
  const args = ['--motion', '--seconds', String(SECONDS), '--width', String(c.width), '--height', String(c.height),
                '--fps', String(c.fps), '--bitrate', String(c.bitrate), ...c.args];
  const running = h.runProgram(h.pushArgs(stage.server, c.room, args), {
    timeoutMs: 120000,
    onSpawn: (child) => { cpu = h.sampleCpu(child.pid); },
  });

  // While it is live: the picture on the page is the pattern at one of its scroll positions.
  const size = 8;
  const blocks = sp.sampleBlocks(c.width, c.height, size, 1500);
  const picture = (async () => {
    await viewer.waitForState('live', 60000);
    await h.waitUntil(async () => {
      const s = await viewer.stats();
      return s.video && s.video.framesDecoded > c.fps;
    }, 30000, 'decoded frames');
    return h.decodedBlockMeans(viewer, blocks, size);
  })();
  picture.catch(() => {});  // looked at after the run's own outcome
  // Whatever the page does, the run is waited for, so that its output is reported.
  const run = await running;
  const cpuSeconds = cpu ? cpu.stop() : null;
  const wineserverSeconds = serverCpu ? serverCpu.stop() - serverCpuBefore : null;
  const samples = await sampler.stop();
  t.diagnostic(`status ${run.status} signal ${run.signal}`);
  t.diagnostic(`stderr: ${run.stderr.trim()}`);
  t.diagnostic(`record: ${run.stdout.trim().replace(/\s+/g, ' ')}`);

  assert.strictEqual(run.status, 0, run.stderr);
  assertFinalRecord(run.report, c);
  const report = run.report;

  const last = sampler.lastVideo();
  assert.ok(last, 'the viewer saw video');
  const v = last.video;
  const received = samples.filter((s) => s.video && s.video.bytesReceived > 0);
  const receivedMbps = received.length > 1
    ? (received.at(-1).video.bytesReceived - received[0].video.bytesReceived) * 8 /
      ((received.at(-1).at - received[0].at) * 1000)
    : 0;
  t.diagnostic(`sent ${report.video_frames_sent} frames, decoded ${v.framesDecoded} at ${v.frameWidth}x${v.frameHeight}; ` +
    `${report.encoder_name}, ${report.bitrate_mbps} Mbit/s sent, ${receivedMbps.toFixed(2)} Mbit/s received, ` +
    `${report.fps} fps encoded, ` +
    `${report.avg_encode_ms} ms per frame; program CPU ${cpuSeconds} s, wineserver CPU ${wineserverSeconds} s ` +
    `over ${((run.endedAt - run.startedAt) / 1000).toFixed(1)} s`);
  assert.strictEqual(v.codec, 'video/H264');
  assert.strictEqual(v.frameWidth, c.width);
  assert.strictEqual(v.frameHeight, c.height);
  assert.ok(v.framesDecoded >= 0.9 * report.video_frames_sent,
    `decoded ${v.framesDecoded} of ${report.video_frames_sent} sent`);
  assert.ok(v.keyFramesDecoded >= 1);

  const a = last.audio;
  assert.strictEqual(a.codec, 'audio/opus');
  const rate = h.audioPacketRate(samples);
  assert.ok(rate > 42 && rate < 58, `audio packets per second ${rate}`);

  const decoded = await picture;
  assert.ok(decoded, 'a picture on the page');
  assert.deepStrictEqual([decoded.width, decoded.height], [c.width, c.height]);
  const match = sp.matchPattern(decoded.means, blocks, c.width, c.height, size);
  // Coding loss leaves a small error at the true offset; every other offset is far off.
  assert.ok(match.best.error < 25, `error ${match.best.error} at offset ${match.best.offset}`);
  assert.ok(match.median > 3 * match.best.error, `median ${match.median} against ${match.best.error}`);

  const log = stage.log(c.room);
  t.diagnostic(`after the start: ${log.map((e) => `${e.method} at ${((e.at - run.startedAt) / 1000).toFixed(1)} s`).join(', ')}; ` +
    `live for ${report.duration_seconds} s; ended at ${((run.endedAt - run.startedAt) / 1000).toFixed(1)} s`);
  assert.deepStrictEqual(log.map((e) => `${e.method} ${e.status}`), ['POST 201', 'DELETE 200']);
  assert.strictEqual(log[1].resource, report.whip_location.split('/').pop());
}

test('the Windows program pushes the motion source under Wine', async (t) => {
  assert.deepStrictEqual(otherInterfaces(), [], 'run inside a network namespace with only lo');
  // The program's sockets are the Wine server's: it must live in this namespace too.
  const server = wineserverPid();
  if (server) {
    assert.strictEqual(fs.readlinkSync(`/proc/${server}/ns/net`), fs.readlinkSync('/proc/self/ns/net'),
      'the Wine server runs in this network namespace');
  }
  const stage = await h.startStage();
  t.after(() => stage.close());
  for (const c of CASES) await t.test(c.name, (t) => pushAndCheck(t, stage, c));

  await t.test('a window that does not exist: its capture fails, so does the push, then DELETE', async (t) => {
    const {run} = await h.pushToViewer(stage, 'winenowindow', ['--window', '0x7', '--seconds', '4', '--no-audio']);
    t.diagnostic(`status ${run.status}; stderr: ${run.stderr.trim()}`);
    assert.strictEqual(run.status, 1);
    assert.strictEqual(run.stdout, '');
    assert.match(run.stderr, /^\[ERROR\] push-test failed: video pipeline failed: .+ \(HRESULT 0x[0-9A-F]{8}\)$/m);
    assert.deepStrictEqual(stage.log('winenowindow').map((e) => `${e.method} ${e.status}`), ['POST 201', 'DELETE 200']);
  });
});
