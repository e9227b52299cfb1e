'use strict';
// Pushes with sound into a room that Chromium watches, while a known tone plays on a private
// sound server: what the browser decodes carries the tone's energy, or the silence keep-alive.

const test = require('node:test');
const assert = require('node:assert');
const path = require('path');
const h = require(path.join(__dirname, '..', 'e2e', 'harness.js'));
const {startPulse} = require('./e2e_pulse.js');

const SECONDS = 5;
const QUIET = 6000;  // the process that is captured on its own
const LOUD = 16000;  // another process on the same sink
const PLAYER = process.env.SORVAN_TONE_PLAYER;
// The picture is not under test here: a small one keeps the encoder from loading the machine.
const SMALL_VIDEO = ['--width', '640', '--height', '360', '--fps', '30'];

// Energy per second of the decoded sound over the samples taken while it was flowing.
function energyRate(samples) {
  const live = samples.filter((s) => s.audio && s.audio.packetsReceived > 0);
  if (live.length < 2) return {rate: 0, total: 0, seconds: 0};
  const first = live[0];
  const last = live[live.length - 1];
  const seconds = (last.at - first.at) / 1000;
  const total = last.audio.totalAudioEnergy;
  return {rate: seconds > 0 ? (total - first.audio.totalAudioEnergy) / seconds : 0, total, seconds};
}

async function push(stage, pulse, room, args) {
  const viewer = await stage.viewer(room);
  // The room's page mutes its video; the browser measures the sound only when it plays it.
  await viewer.page.evaluate(() => {
    const v = document.getElementById('video');
    v.muted = false;
    v.volume = 1;
  });
  const sampler = h.sampleStats(viewer);
  const run = await h.runProgram(h.pushArgs(stage.server, room, ['--motion', ...SMALL_VIDEO, '--seconds', String(SECONDS), ...args]),
    {env: pulse.env});
  const samples = await sampler.stop();
  assert.strictEqual(run.status, 0, run.stderr);
  assert.ok(run.report && run.report.connected, 'the push connected');
  const last = sampler.lastVideo();
  assert.ok(last && last.audio, 'the viewer has an audio stream');
  assert.strictEqual(last.audio.codec, 'audio/opus');
  const rate = h.audioPacketRate(samples);
  // Sampled every 250 ms by the page, so the figure is coarse on a loaded machine.
  assert.ok(rate > 42 && rate < 58, `audio packets per second ${rate}`);
  return {run, samples};
}

test('pushes with sound', async (t) => {
  assert.ok(PLAYER, 'SORVAN_TONE_PLAYER names the tone player');
  const pulse = await startPulse();
  // The browser, launched with this environment, must not play into any sound server: what
  // it plays would come back through the loopback.
  process.env.PULSE_SERVER = `unix:${pulse.dir}/no-server-here`;
  const stage = await h.startStage();
  t.after(async () => {
    await stage.close();
    await pulse.close();
  });
  const quiet = await pulse.play(PLAYER, 440, 120, QUIET);
  await pulse.play(PLAYER, 1000, 120, LOUD);
  // Chromium's audio level is the peak of each 10 ms of decoded sound, so a steady sine of
  // amplitude A adds (A / 32768)² of energy a second.
  const rateOf = (amplitude) => (amplitude / 32768) ** 2;

  const cases = [
    // Both tones: more than the loud one alone, at most their summed peaks.
    {name: 'system sound', room: 'system', args: [], min: rateOf(LOUD) * 1.1, max: rateOf(QUIET + LOUD) * 1.3},
    // Only the quiet player's tone; the loud one would multiply the energy.
    {name: 'the sound of one process', room: 'process', args: ['--pid', String(quiet.pid)],
     min: rateOf(QUIET) * 0.7, max: rateOf(QUIET) * 1.3},
    {name: '--no-audio sends the silence keep-alive', room: 'noaudio', args: ['--no-audio'], min: null},
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const {run, samples} = await push(stage, pulse, c.room, c.args);
      const energy = energyRate(samples);
      st.diagnostic(`energy per second ${energy.rate.toFixed(4)} over ${energy.seconds} s`);
      assert.ok(energy.seconds >= SECONDS - 2, `sound flowed for ${energy.seconds} s`);
      if (c.min !== null) {
        assert.ok(energy.rate > c.min && energy.rate < c.max, `energy per second ${energy.rate}, expected ${c.min} to ${c.max}`);
        assert.strictEqual(run.stderr.includes('falling back'), false, run.stderr);
      } else {
        assert.ok(energy.total < 1e-6, `total energy ${energy.total} of silence`);
      }
    });
  }
});
