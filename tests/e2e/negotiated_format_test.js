'use strict';
// Timed pushes of the program into werift, a WebRTC stack of its own, made to answer with one
// H.264 format each: the bitstream must be in the profile that answer chose (SPS profile_idc and
// constraint flags), and every frame the final record counts as sent must have reached the
// receiver whole, its marker bit included, also the last one before the DELETE.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const {execFileSync} = require('child_process');
const h = require('./harness.js');

const {RTCPeerConnection, useH264, useOPUS, H264RtpPayload} = require(path.join(h.root, 'node_modules', 'werift'));

const SECONDS = 4;

// RTP of the video track: packets per timestamp, whether the marker came, and the SPS seen.
function collector() {
  const c = {frames: new Map(), order: [], sps: [], fragment: undefined, chunks: [], current: [], gaps: 0, last: null};
  c.add = (rtp) => {
    const {timestamp, marker, sequenceNumber} = rtp.header;
    if (c.last !== null && ((c.last + 1) & 0xffff) !== sequenceNumber) c.gaps++;
    c.last = sequenceNumber;
    let f = c.frames.get(timestamp);
    if (!f) {
      f = {packets: 0, marker: false};
      c.frames.set(timestamp, f);
      c.order.push(timestamp);
    }
    f.packets++;
    if (marker) f.marker = true;
    const p = H264RtpPayload.deSerialize(rtp.payload, c.fragment);
    c.fragment = p.fragment;
    if (p.payload) {
      c.current.push(p.payload);
      for (let i = 0; i + 7 < p.payload.length; i++) {
        if (p.payload[i] === 0 && p.payload[i + 1] === 0 && p.payload[i + 2] === 0 && p.payload[i + 3] === 1 &&
            (p.payload[i + 4] & 0x1f) === 7) {
          c.sps.push({profileIdc: p.payload[i + 5], constraints: p.payload[i + 6], levelIdc: p.payload[i + 7]});
        }
      }
    }
    if (marker) {
      c.chunks.push(Buffer.concat(c.current));
      c.current = [];
      c.fragment = undefined;
    }
  };
  return c;
}

// A werift receiver answering with one H.264 format; `rewrite` may change that format's fmtp
// line before the answer goes back to the program.
async function weriftAnswerer(rewrite) {
  const pc = new RTCPeerConnection({
    codecs: {video: [useH264()], audio: [useOPUS()]},
    iceAdditionalHostAddresses: ['127.0.0.1'],
    iceUseIpv6: false,
  });
  const video = collector();
  pc.ontrack = ({track}) => {
    if (track.kind === 'video') track.onReceiveRtp.subscribe((rtp) => video.add(rtp));
  };
  const answerer = async (offer) => {
    await pc.setRemoteDescription({type: 'offer', sdp: offer});
    await pc.setLocalDescription(await pc.createAnswer());
    await h.waitUntil(() => pc.iceGatheringState === 'complete', 10000, 'werift gathering');
    let sdp = pc.localDescription.sdp;
    if (rewrite) sdp = sdp.replace(/^(a=fmtp:\d+ )(.*profile-level-id.*)$/m, (_, head, params) => head + rewrite(params));
    return sdp;
  };
  return {pc, video, answerer, answers: []};
}

// werift echoes the offer's first H.264 format whatever it is configured with, so the answer's
// fmtp line is rewritten into the format each receiver stands for.
const CASES = [
  {room: 'cbonly', rewrite: () => 'level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f',
    profileIdc: 66, flags: 0xc0, fps: 30, level: 31},
  // An SFU's plain answer: RFC 6184 reads it as 42000a, Baseline.
  {room: 'noprofile', rewrite: () => 'packetization-mode=1', profileIdc: 66, flags: 0xc0, fps: 30, level: 31},
  {room: 'high', profileIdc: 100, flags: 0x0c, fps: 30, level: 31},
  // Level 3.1 without asymmetry, for a stream that needs 3.2: sent all the same, with a warning.
  {room: 'lowlevel', rewrite: () => 'packetization-mode=1;profile-level-id=4d001f', profileIdc: 77, flags: 0x40,
    fps: 60, level: 32, warning: true},
];

test('the stream is in the negotiated profile and whole to its last frame', async (t) => {
  const receivers = {};
  for (const c of CASES) receivers[c.room] = await weriftAnswerer(c.rewrite);
  const answerers = {};
  for (const [room, r] of Object.entries(receivers)) {
    answerers[room] = async (offer) => {
      const answer = await r.answerer(offer);
      r.answers.push(answer);
      return answer;
    };
  }
  const stage = await h.startStage({answerers});
  t.after(async () => {
    for (const r of Object.values(receivers)) await r.pc.close();
    await stage.close();
  });

  for (const c of CASES) {
    await t.test(c.room, async () => {
      const r = receivers[c.room];
      const run = await h.runProgram(h.pushArgs(stage.server, c.room, ['--motion', '--seconds', String(SECONDS),
        '--width', '1280', '--height', '720', '--fps', String(c.fps), '--no-audio']));
      assert.strictEqual(run.status, 0, run.stderr);
      assert.ok(run.report && run.report.connected, 'connected');
      const formats = r.answers[0].match(/^a=rtpmap:\d+ H264\/90000/gm) || [];
      assert.strictEqual(formats.length, 1, 'one H.264 format in the answer');
      const warnings = run.stderr.split('\n').filter((l) => /level/.test(l));
      assert.strictEqual(warnings.length, c.warning ? 1 : 0, run.stderr);
      if (c.warning) assert.match(warnings[0], /up to level 3\.1 only.*needs level 3\.2/);
      // Give the last packets their way across loopback before looking.
      await new Promise((resolve) => setTimeout(resolve, 300));

      const v = r.video;
      assert.ok(v.sps.length >= 1, 'an SPS arrived');
      for (const sps of v.sps) {
        assert.strictEqual(sps.profileIdc, c.profileIdc, `profile_idc ${sps.profileIdc}`);
        assert.strictEqual(sps.constraints, c.flags, `constraint flags 0x${sps.constraints.toString(16)}`);
        assert.strictEqual(sps.levelIdc, c.level, `level_idc ${sps.levelIdc}`);
      }

      // Every frame that left came whole; the count of frames sent is no more than arrived with
      // their marker, and none is missing its marker, the last one least of all.
      const frames = v.order.map((ts) => v.frames.get(ts));
      const unmarked = frames.filter((f) => !f.marker);
      const last = frames[frames.length - 1];
      t.diagnostic(`${c.room}: ${frames.length} timestamps, ${frames.length - unmarked.length} with marker, ` +
        `video_frames_sent ${run.report.video_frames_sent}, last frame ${last.packets} packets`);
      assert.strictEqual(v.gaps, 0, `${v.gaps} sequence gaps on loopback`);
      assert.deepStrictEqual(unmarked, [], 'frames without their marker bit');
      assert.ok(run.report.video_frames_sent <= frames.length - unmarked.length,
        `video_frames_sent ${run.report.video_frames_sent}, ${frames.length - unmarked.length} whole at the receiver`);
      assert.ok(run.report.video_frames_sent >= frames.length - 1, 'frames that arrived are counted');

      // What arrived decodes without an error.
      const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'negotiated-')), 'received.h264');
      fs.writeFileSync(file, Buffer.concat(v.chunks));
      const errors = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'null', '-'],
        {stdio: ['ignore', 'pipe', 'pipe']}).toString();
      assert.strictEqual(errors.trim(), '', errors);
      assert.deepStrictEqual((await stage.log(c.room)).map((e) => `${e.method} ${e.status}`), ['POST 201', 'DELETE 200']);
    });
  }
});
