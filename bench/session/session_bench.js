'use strict';
// A timed push of the motion source at 1080p60 into the local room, watched by headless
// Chromium. Prints the session thread's CPU time per second of streaming (the push test runs
// the session on the program's main thread; the video encoder has threads of its own) and the
// receiver's delay figures from getStats(). Figures only; nothing is asserted.
//
//   node session_bench.js [SECONDS]      (inside a network namespace with only loopback)

const fs = require('fs');
const h = require('../../tests/e2e/harness.js');

const TICKS_PER_SECOND = 100;  // USER_HZ on Linux

// utime + stime of one thread, in seconds.
function threadCpuSeconds(pid, tid) {
  const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND;
}

async function main() {
  const seconds = Number(process.argv[2] || 30);
  const stage = await h.startStage();
  try {
    const viewer = await stage.viewer('bench');
    let child = null;
    const pushing = h.runProgram(
      h.pushArgs(stage.server, 'bench', ['--motion', '--seconds', String(seconds), '--width', '1920', '--height', '1080', '--fps', '60']),
      {onSpawn: (c) => { child = c; }, timeoutMs: (seconds + 60) * 1000});
    let ended = false;
    pushing.then(() => { ended = true; });

    await viewer.waitForState('live', 30000);
    // Streaming starts at the connection: measure from there to just before the end.
    const cpuStart = threadCpuSeconds(child.pid, child.pid);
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
    const figures = {
      seconds_measured: Number(streamed.toFixed(2)),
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
      },
    };
    console.log(JSON.stringify(figures, null, 2));
    if (run.status !== 0) console.error(run.stderr);
  } finally {
    await stage.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
