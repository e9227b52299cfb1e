'use strict';
// A timed push at 1080p60 into the local room, watched by headless Chromium: the motion
// source, or with --monitor monitor 0 of a private Xvfb screen that a painter keeps moving.
// Prints the session thread's CPU time per second of streaming (the push test runs the session
// on the program's main thread), the whole process's and each named thread's, the program's
// latency split (capture to encoded, encoded to sent) and the receiver's delay figures from
// getStats(). Figures only; nothing is asserted.
//
//   node session_bench.js [SECONDS] [--monitor [--scroll]] [--bitrate BPS]
//       (--scroll: the painter scrolls a page of text instead of moving a block)
//       (inside a network namespace with only loopback)

const fs = require('fs');
const path = require('path');
const {spawn} = require('child_process');
const h = require('../../tests/e2e/harness.js');

const TICKS_PER_SECOND = 100;  // USER_HZ on Linux

// utime + stime of one thread, in seconds.
function threadCpuSeconds(pid, tid) {
  const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND;
}

// utime + stime of the whole process, in seconds.
function processCpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND;
}

// CPU seconds by thread name, summed over the threads of each name (one sample).
function cpuByThreadName(pid) {
  const out = {};
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const name = fs.readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
      out[name] = (out[name] || 0) + threadCpuSeconds(pid, tid);
    } catch (err) {
      // the thread has ended
    }
  }
  return out;
}

function parseArgs(argv) {
  const args = {seconds: 30, monitor: false, scroll: false, bitrate: null};
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === '--monitor') args.monitor = true;
    else if (argv[i] === '--scroll') args.scroll = true;
    else if (argv[i] === '--bitrate') args.bitrate = argv[++i];
    else args.seconds = Number(argv[i]);
  }
  return args;
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const seconds = args.seconds;
  const stage = await h.startStage();
  let x = null;
  let painter = null;
  try {
    const source = ['--motion'];
    let env = {};
    if (args.monitor) {
      x = await h.startXvfb(1920, 1080);
      env = {DISPLAY: x.display};
      const build = process.env.SORVAN_BUILD_DIR || path.join(h.root, 'build');
      painter = spawn(path.join(build, 'bench/capture/capture_motion_painter'),
                      args.scroll ? ['--scroll'] : [],
                      {env: x.env, stdio: 'ignore'});
      await new Promise((r) => setTimeout(r, 500));
      source.splice(0, 1, '--monitor', '0');
    }
    const extra = [...source, '--seconds', String(seconds), '--width', '1920', '--height', '1080', '--fps', '60'];
    if (args.bitrate) extra.push('--bitrate', String(args.bitrate));
    const viewer = await stage.viewer('bench');
    let child = null;
    const pushing = h.runProgram(
      h.pushArgs(stage.server, 'bench', extra),
      {env, onSpawn: (c) => { child = c; }, timeoutMs: (seconds + 60) * 1000});
    let ended = false;
    pushing.then(() => { ended = true; });

    await viewer.waitForState('live', 30000);
    // Streaming starts at the connection: measure from there to just before the end.
    const cpuStart = threadCpuSeconds(child.pid, child.pid);
    const processStart = processCpuSeconds(child.pid);
    const namesStart = cpuByThreadName(child.pid);
    let processEnd = processStart;
    let namesEnd = namesStart;
    const wallStart = Date.now();
    let cpuEnd = cpuStart;
    let wallEnd = wallStart;
    let last = null;
    const perSecond = [];
    let previous = {cpu: cpuStart, at: wallStart};
    while (!ended) {
      await new Promise((r) => setTimeout(r, 1000));
      if (ended) break;
      try {
        const cpu = threadCpuSeconds(child.pid, child.pid);
        processEnd = processCpuSeconds(child.pid);
        namesEnd = cpuByThreadName(child.pid);
        const at = Date.now();
        perSecond.push((cpu - previous.cpu) / ((at - previous.at) / 1000));
        previous = {cpu, at};
        cpuEnd = cpu;
        wallEnd = at;
      } catch (err) {
        break;  // the program has ended
      }
      const s = await viewer.stats().catch(() => null);
      if (s && s.video) last = s;
    }
    const run = await pushing;
    const streamed = (wallEnd - wallStart) / 1000;
    const v = last ? last.video : null;
    const byName = {};
    for (const [name, cpu] of Object.entries(namesEnd)) {
      byName[name] = Number((1000 * (cpu - (namesStart[name] || 0)) / streamed).toFixed(1));
    }
    const r = run.report;
    const figures = {
      source: args.monitor
        ? `monitor 0 of a private Xvfb screen, ${args.scroll ? 'scrolling text' : 'moving block'}`
        : 'motion',
      seconds_measured: Number(streamed.toFixed(2)),
      process_cpu_ms_per_second: Number((1000 * (processEnd - processStart) / streamed).toFixed(1)),
      thread_cpu_ms_per_second_by_name: byName,
      session_thread_cpu_percent_of_one_core: Number((100 * (cpuEnd - cpuStart) / streamed).toFixed(2)),
      session_thread_cpu_ms_per_second: Number((1000 * (cpuEnd - cpuStart) / streamed).toFixed(1)),
      session_thread_cpu_percent_worst_second: Number((100 * Math.max(...perSecond, 0)).toFixed(1)),
      receiver: v && {
        frames_decoded: v.framesDecoded,
        frames_dropped: v.framesDropped,
        size: `${v.frameWidth}x${v.frameHeight}`,
        codec: v.codec,
        jitter_buffer_delay_ms_per_frame:
          v.jitterBufferEmittedCount ? Number((1000 * v.jitterBufferDelay / v.jitterBufferEmittedCount).toFixed(2)) : null,
        decode_time_ms_per_frame: v.framesDecoded ? Number((1000 * v.totalDecodeTime / v.framesDecoded).toFixed(2)) : null,
        packets_lost: v.packetsLost,
        nack_count: v.nackCount,
      },
      program: run.report && {
        state: run.report.state,
        fps: run.report.fps,
        avg_encode_ms: run.report.avg_encode_ms,
        video_frames_sent: run.report.video_frames_sent,
        audio_packets_sent: run.report.audio_packets_sent,
        encoder_name: run.report.encoder_name,
        bitrate_mbps: run.report.bitrate_mbps,
        capture_to_encoded_ms_mean: r.capture_to_encoded_ms_mean,
        capture_to_encoded_ms_p95: r.capture_to_encoded_ms_p95,
        encoded_to_sent_ms_mean: r.encoded_to_sent_ms_mean,
        encoded_to_sent_ms_p95: r.encoded_to_sent_ms_p95,
      },
    };
    console.log(JSON.stringify(figures, null, 2));
    if (run.status !== 0) console.error(run.stderr);
  } finally {
    if (painter) painter.kill('SIGTERM');
    if (x) await x.stop();
    await stage.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
