'use strict';
// A private PulseAudio daemon with a null sink as the default output, and tone players on it,
// for the end-to-end pushes with sound.

const {spawn, spawnSync} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const SINK = 'sorvan_e2e_sink';

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

async function until(condition, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(25);
  }
}

async function startPulse() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvan-e2e-pulse-'));
  const env = {PULSE_SERVER: `unix:${dir}/native`, PULSE_COOKIE: path.join(dir, 'cookie'), HOME: dir};
  const childEnv = {...process.env, ...env};
  const pactl = (...args) => spawnSync('pactl', args, {env: childEnv, encoding: 'utf8'});
  const children = [];
  const start = (cmd, args, extraEnv = childEnv) => {
    const child = spawn(cmd, args, {env: extraEnv, stdio: 'ignore'});
    children.push(child);
    return child;
  };

  const daemon = start('pulseaudio', [
    '--daemonize=no', '-n', '--exit-idle-time=-1', '--use-pid-file=no', '--realtime=no', '--high-priority=no',
    `--load=module-null-sink sink_name=${SINK} rate=48000 channels=2`,
    `--load=module-native-protocol-unix auth-anonymous=1 socket=${dir}/native`,
  ], {...process.env, HOME: dir, XDG_RUNTIME_DIR: dir, XDG_CONFIG_HOME: path.join(dir, 'config'), DISPLAY: ''});
  let daemonExited = false;
  daemon.on('exit', () => { daemonExited = true; });
  await until(() => daemonExited || pactl('info').status === 0, 10000, 'pulseaudio');
  if (daemonExited) throw new Error('pulseaudio exited at start');
  pactl('set-default-sink', SINK);
  // A small-latency recorder on the monitor keeps the idle null sink from rendering seconds ahead.
  start('parec', ['--latency-msec=10', '--raw', `--device=${SINK}.monitor`]);
  await until(() => pactl('list', 'short', 'source-outputs').stdout.trim() !== '', 5000, 'the monitor recorder');
  pactl('suspend-sink', SINK, '1');
  pactl('suspend-sink', SINK, '0');
  await until(() => {
    const m = /\tLatency: (\d+) usec/.exec(pactl('list', 'sinks').stdout);
    return m && Number(m[1]) < 100000;
  }, 5000, 'a short sink latency');

  return {
    dir,
    env,
    // Plays a sine tone; resolves once the server has its stream.
    async play(player, hz, seconds, amplitude) {
      const child = start(player, [String(hz), String(seconds), '0', String(amplitude)]);
      await until(() => pactl('list', 'sink-inputs').stdout.includes(`application.process.id = "${child.pid}"`),
        5000, 'the tone player');
      return child;
    },
    async close() {
      for (const c of children.reverse()) {
        if (c.exitCode === null && c.signalCode === null) {
          c.kill('SIGKILL');
          await new Promise((r) => c.once('exit', r));
        }
      }
      fs.rmSync(dir, {recursive: true, force: true});
    },
  };
}

module.exports = {startPulse};
