'use strict';
// The pieces every end-to-end push uses: the local room, a headless Chromium viewer, the real
// program, and what the browser decoded. Each test file runs inside a fresh network namespace
// (tests/e2e/CMakeLists.txt wraps each in `unshare --net`), so nothing here can reach another
// host. A new push test is a few lines:
//
//   const h = require('./harness.js');
//   const stage = await h.startStage();                    // room server (+ browser on demand)
//   const {run, samples, lastVideo} = await h.pushToViewer(stage, 'myroom', ['--motion']);
//   // run.status, run.stderr, run.report (the final record); lastVideo.video / .audio: getStats
//   // figures while live; stage.log('myroom'): the WHIP requests; h.audioPacketRate(samples)
//   await stage.close();
//
// and one line in CMakeLists.txt: sorvan_add_e2e(e2e_mine my_test.js TIMEOUT_SECONDS).

const {spawn} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const root = path.join(__dirname, '..', '..');
const {startRoomServer} = require(path.join(root, 'tools/local-room/room_server.js'));
const {launchBrowser, openViewer, waitUntil} = require(path.join(root, 'tools/local-room/viewer_browser.js'));

function programPath() {
  const build = process.env.SORVAN_BUILD_DIR || path.join(root, 'build');
  return process.env.SORVAN_NATIVE || path.join(build, 'src', 'main', 'SorvanNative');
}

// The Windows build's program runs under its emulator (Wine): SORVAN_NATIVE_EMULATOR names it.
function programCommand(args) {
  const emulator = process.env.SORVAN_NATIVE_EMULATOR;
  return emulator ? {file: emulator, args: [programPath(), ...args]} : {file: programPath(), args};
}

// Runs the program to its end. Resolves with {status, signal, stdout, stderr, report (the parsed
// JSON on standard output, if any), startedAt, endedAt}. `onSpawn` gets the child process.
// Under an emulator the output goes to files and is read at the end: Wine's output piped into
// another program was seen to get lost.
function runProgram(args, {timeoutMs = 120000, env = {}, onSpawn} = {}) {
  const {file, args: argv} = programCommand(args);
  const options = {env: {...process.env, ...env}};
  let run;
  let child;
  if (process.env.SORVAN_NATIVE_EMULATOR) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvan-run-'));
    const files = {stdout: path.join(dir, 'stdout'), stderr: path.join(dir, 'stderr')};
    const out = fs.openSync(files.stdout, 'w');
    const err = fs.openSync(files.stderr, 'w');
    try {
      child = spawn(file, argv, {...options, stdio: ['ignore', out, err]});
    } finally {
      fs.closeSync(out);
      fs.closeSync(err);
    }
    run = collectRunToFiles(child, files, timeoutMs).finally(() => fs.rmSync(dir, {recursive: true, force: true}));
  } else {
    child = spawn(file, argv, {...options, stdio: ['ignore', 'pipe', 'pipe']});
    run = collectRun(child, timeoutMs);
  }
  if (onSpawn) onSpawn(child);
  return run;
}

function parseReport(stdout) {
  try {
    return stdout.trim() ? JSON.parse(stdout) : null;
  } catch (err) {
    return null;
  }
}

// collectRun for a child whose standard output and error are the files `files` names.
function collectRunToFiles(child, files, timeoutMs) {
  return new Promise((resolve, reject) => {
    const startedAt = Date.now();
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('error', (err) => {
      clearTimeout(timer);
      reject(err);
    });
    child.on('exit', (status, signal) => {
      clearTimeout(timer);
      const stdout = fs.readFileSync(files.stdout, 'utf8');
      const stderr = fs.readFileSync(files.stderr, 'utf8');
      resolve({status, signal, stdout, stderr, report: parseReport(stdout), startedAt, endedAt: Date.now()});
    });
  });
}

// A spawned program's run to its end: its status, its output and the record it printed, if
// any. Killed when it outlives `timeoutMs`.
function collectRun(child, timeoutMs) {
  return new Promise((resolve, reject) => {
    const startedAt = Date.now();
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('error', (err) => {
      clearTimeout(timer);
      reject(err);
    });
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      resolve({status, signal, stdout, stderr, report: parseReport(stdout), startedAt, endedAt: Date.now()});
    });
  });
}

// The push-test arguments for a room of `server`.
function pushArgs(server, room, extra = []) {
  return ['--push-test', '--room', room, '--server', server.url, ...extra];
}

// One room server and one browser for a whole test file. The options go to the room server
// (deafRooms, forgedFingerprintRooms, answerers, token, iceServerLinks, ingestPath).
async function startStage(options = {}) {
  const server = await startRoomServer(options);
  let browserParts = null;
  const stage = {
    server,
    room: server.room,
    url: server.url,
    async browser() {
      if (!browserParts) browserParts = await launchBrowser();
      return browserParts;
    },
    async viewer(room) {
      const {context} = await stage.browser();
      return openViewer(context, server.url, room);
    },
    // The WHIP requests the room saw for `room`, oldest first.
    log(room) {
      return server.room.log.filter((e) => e.room === room);
    },
    async close() {
      if (browserParts) await browserParts.browser.close();
      await server.room.close();
    },
  };
  return stage;
}

// Samples the viewer's getStats() summary every `everyMs` while `running()` is true; the last
// sample taken while the stream was still up is what it decoded.
function sampleStats(viewer, {everyMs = 250} = {}) {
  const samples = [];
  let stopped = false;
  const loop = (async () => {
    while (!stopped) {
      try {
        const s = await viewer.stats();
        samples.push({at: Date.now(), ...s});
      } catch (err) {
        break;  // the page went away
      }
      await new Promise((r) => setTimeout(r, everyMs));
    }
  })();
  return {
    samples,
    async stop() {
      stopped = true;
      await loop;
      return samples;
    },
    // The newest sample with video figures.
    lastVideo() {
      for (let i = samples.length - 1; i >= 0; i--) if (samples[i].video) return samples[i];
      return null;
    },
  };
}

// Audio packets per second over the samples while the connection was up.
function audioPacketRate(samples) {
  const live = samples.filter((s) => s.audio && s.audio.packetsReceived > 0);
  if (live.length < 2) return 0;
  const first = live[0];
  const last = live[live.length - 1];
  const seconds = (last.at - first.at) / 1000;
  return seconds > 0 ? (last.audio.packetsReceived - first.audio.packetsReceived) / seconds : 0;
}

// A program run with a viewer watching: the viewer is opened first, stats are sampled for the
// whole run, and the result carries both.
async function pushToViewer(stage, room, extraArgs, {viewer: given, onSpawn, timeoutMs, env} = {}) {
  const viewer = given || (await stage.viewer(room));
  const sampler = sampleStats(viewer);
  const run = await runProgram(pushArgs(stage.server, room, extraArgs), {onSpawn, timeoutMs, env});
  const samples = await sampler.stop();
  return {viewer, run, samples, lastVideo: sampler.lastVideo()};
}

// Mean R, G, B of size × size blocks of the picture the viewer shows now, at the video's own
// size. Null when no frame is shown yet.
async function decodedBlockMeans(viewer, blocks, size) {
  return viewer.page.evaluate(({blocks, size}) => {
    const v = document.getElementById('video');
    if (!v.videoWidth) return null;
    const c = document.createElement('canvas');
    c.width = v.videoWidth;
    c.height = v.videoHeight;
    const g = c.getContext('2d', {willReadFrequently: true});
    g.drawImage(v, 0, 0);
    const data = g.getImageData(0, 0, c.width, c.height).data;
    return {
      width: c.width,
      height: c.height,
      means: blocks.map(([bx, by]) => {
        const sum = [0, 0, 0];
        for (let y = by; y < by + size; y++) {
          for (let x = bx; x < bx + size; x++) {
            const i = (y * c.width + x) * 4;
            sum[0] += data[i];
            sum[1] += data[i + 1];
            sum[2] += data[i + 2];
          }
        }
        return sum.map((v) => v / (size * size));
      }),
    };
  }, {blocks, size});
}

// A private Xvfb screen for one test file, on a display number it picks itself so that tests
// running at once never share one, and kept as it is when its last client leaves (a reset
// would refuse the next client for a moment). Resolves with {display, env, stop()}.
async function startXvfb(width = 1920, height = 1080) {
  const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${width}x${height}x24`, '-nolisten', 'tcp',
                              '-noreset'], {stdio: ['ignore', 'ignore', 'pipe', 'pipe']});
  let stderr = '';
  proc.stderr.on('data', (d) => { stderr += d; });
  const number = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start: ${stderr}`)), 15000);
    proc.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) {
        clearTimeout(timer);
        resolve(out.trim());
      }
    });
    proc.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}: ${stderr}`)));
  });
  const display = `:${number}`;
  return {
    display,
    env: {...process.env, DISPLAY: display},
    stop: async () => {
      if (proc.exitCode !== null) return;
      proc.kill('SIGTERM');
      await new Promise((r) => proc.once('exit', r));
    },
  };
}

// CPU seconds (user + system) of process `pid` from /proc, read every `everyMs` while it runs;
// `seconds()` is the last reading, taken at most `everyMs` before it ended.
function sampleCpu(pid, {everyMs = 200} = {}) {
  const ticksPerSecond = 100;  // USER_HZ on Linux
  let last = 0;
  const read = () => {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      // The name may hold spaces; the fields after it are plain.
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      last = (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
    } catch (err) {
      // gone
    }
  };
  read();
  const timer = setInterval(read, everyMs);
  return {
    stop() {
      clearInterval(timer);
      return last;
    },
    seconds: () => last,
  };
}

function writeJson(file, value) {
  fs.mkdirSync(path.dirname(file), {recursive: true});
  fs.writeFileSync(file, JSON.stringify(value, null, 2) + '\n');
}

module.exports = {
  root,
  programPath,
  programCommand,
  runProgram,
  collectRun,
  pushArgs,
  startStage,
  sampleStats,
  audioPacketRate,
  pushToViewer,
  decodedBlockMeans,
  startXvfb,
  sampleCpu,
  waitUntil,
  writeJson,
};
