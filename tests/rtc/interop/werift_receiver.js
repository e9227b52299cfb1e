'use strict';
// werift, a WebRTC stack of its own, answers our offer and receives the media. Its own H.264
// depacketizer reassembles the access units, and ffprobe must decode them at the right size.
// Usage: node werift_receiver.js <publish driver> [--lite]   (--lite: werift as an ICE-lite server)

const fs = require('fs');
const os = require('os');
const path = require('path');
const {execFileSync} = require('child_process');
const {RTCPeerConnection, useH264, useOPUS, H264RtpPayload} = require('werift');
const {startDriver, waitUntil} = require('./driver.js');

const WIDTH = 640;
const HEIGHT = 360;

// RTP of one stream: access units closed by the marker, with the NAL unit types they held.
function videoCollector() {
  const c = {packets: 0, units: [], keyframeUnits: 0, idrWithoutParameterSets: 0, gaps: 0,
    chunks: [], lastSequence: null, fragment: undefined, current: [], types: new Set(),
    badTimestamps: 0, lastTimestamp: null};
  c.add = (rtp) => {
    const h = rtp.header;
    c.packets++;
    if (c.lastSequence !== null && ((c.lastSequence + 1) & 0xffff) !== h.sequenceNumber) c.gaps++;
    c.lastSequence = h.sequenceNumber;
    const p = H264RtpPayload.deSerialize(rtp.payload, c.fragment);
    c.fragment = p.fragment;
    if (p.payload) {
      c.current.push(p.payload);
      // Annex B out of the depacketizer: each NAL after a 4-byte start code.
      for (let i = 0; i + 4 < p.payload.length; i++) {
        if (p.payload[i] === 0 && p.payload[i + 1] === 0 && p.payload[i + 2] === 0 &&
            p.payload[i + 3] === 1) {
          c.types.add(p.payload[i + 4] & 0x1f);
        }
      }
    }
    if (h.marker) {
      if (c.lastTimestamp !== null && h.timestamp === c.lastTimestamp) c.badTimestamps++;
      c.lastTimestamp = h.timestamp;
      const unit = Buffer.concat(c.current);
      c.chunks.push(unit);
      if (c.types.has(5)) {
        c.keyframeUnits++;
        if (!c.types.has(7) || !c.types.has(8)) c.idrWithoutParameterSets++;
      }
      c.units.push({timestamp: h.timestamp, keyframe: c.types.has(5), at: Date.now()});
      c.current = [];
      c.types = new Set();
      c.fragment = undefined;
    }
  };
  return c;
}

function audioCollector() {
  const c = {packets: 0, emptyPayloads: 0, badSteps: 0, last: null, ssrcs: new Set()};
  c.add = (rtp) => {
    c.packets++;
    c.ssrcs.add(rtp.header.ssrc);
    if (rtp.payload.length === 0) c.emptyPayloads++;
    if (c.last !== null && ((rtp.header.timestamp - c.last) >>> 0) !== 960) c.badSteps++;
    c.last = rtp.header.timestamp;
  };
  return c;
}

async function main() {
  const driverPath = process.argv[2];
  if (!driverPath) throw new Error('usage: werift_receiver.js <publish driver>');
  const lite = process.argv.includes('--lite');
  const pc = new RTCPeerConnection({
    iceLite: lite,
    codecs: {video: [useH264()], audio: [useOPUS()]},
    iceAdditionalHostAddresses: ['127.0.0.1'],
    iceUseIpv6: false,
  });
  const video = videoCollector();
  const audio = audioCollector();
  // werift's router drops SDES, so only the SR of each compound can be counted here.
  const reports = {sr: 0};
  let videoReceiver = null;
  pc.ontrack = ({track, receiver}) => {
    if (track.kind === 'video') {
      videoReceiver = receiver;
      track.onReceiveRtp.subscribe((rtp) => video.add(rtp));
    } else {
      track.onReceiveRtp.subscribe((rtp) => audio.add(rtp));
    }
    receiver.onRtcp.subscribe((packet) => {
      if (packet.type === 200) reports.sr++;
    });
  };

  const driver = startDriver(driverPath, ['--seconds', '60', '--width', String(WIDTH),
    '--height', String(HEIGHT)]);
  try {
    const offer = await driver.next('offer');
    await pc.setRemoteDescription({type: 'offer', sdp: offer.sdp});
    await pc.setLocalDescription(await pc.createAnswer());
    await waitUntil(() => pc.iceGatheringState === 'complete', 10000, 'werift gathering');
    const answer = pc.localDescription.sdp;
    if (lite !== /^a=ice-lite/m.test(answer)) throw new Error('werift did not answer as asked (ice-lite)');
    driver.send({sdp: answer});
    await driver.next('negotiated');
    await driver.next('connected', 20000);
    await waitUntil(() => video.units.length >= 60 && audio.packets >= 100, 20000,
        'werift receiving media');

    // A PLI from the receiver must come back as a keyframe request and then an IDR.
    const ssrc = [...Object.keys(videoReceiver.trackBySSRC || {})].map(Number)[0];
    const pliAt = Date.now();
    await videoReceiver.sendRtcpPLI(ssrc);
    const request = await driver.next('keyframe_request', 5000);
    await waitUntil(() => video.units.some((u) => u.keyframe && u.at > pliAt), 5000,
        'an IDR after the PLI');
    await waitUntil(() => reports.sr >= 2, 10000, 'sender reports');

    const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'werift-')), 'received.h264');
    fs.writeFileSync(file, Buffer.concat(video.chunks));
    const probe = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-count_frames',
      '-select_streams', 'v:0', '-show_entries', 'stream=codec_name,width,height,nb_read_frames',
      '-of', 'json', file]).toString());
    const stream = probe.streams[0];
    const decodeErrors = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'null', '-'],
        {stdio: ['ignore', 'pipe', 'pipe']}).toString();
    const summary = {videoPackets: video.packets, units: video.units.length,
      keyframeUnits: video.keyframeUnits, idrWithoutParameterSets: video.idrWithoutParameterSets,
      gaps: video.gaps, sameTimestampUnits: video.badTimestamps, audioPackets: audio.packets,
      audioBadSteps: audio.badSteps, senderReports: reports.sr,
      keyframeRequest: request.kind, probe: stream};
    console.log(`werift summary: ${JSON.stringify(summary)}`);

    const checks = [
      [stream.codec_name === 'h264', `codec ${stream.codec_name}`],
      [stream.width === WIDTH && stream.height === HEIGHT, `size ${stream.width}x${stream.height}`],
      [Number(stream.nb_read_frames) >= video.units.length - 1,
        `ffprobe decoded ${stream.nb_read_frames} of ${video.units.length} access units`],
      [decodeErrors.trim() === '', `decode errors: ${decodeErrors.trim()}`],
      [video.keyframeUnits >= 2, `${video.keyframeUnits} keyframes`],
      [video.idrWithoutParameterSets === 0, `${video.idrWithoutParameterSets} IDRs without SPS/PPS`],
      [video.gaps === 0, `${video.gaps} sequence gaps`],
      [video.badTimestamps === 0, 'two access units with one timestamp'],
      [audio.packets >= 100 && audio.emptyPayloads === 0, `${audio.packets} audio packets`],
      [audio.badSteps === 0, `${audio.badSteps} audio timestamp steps other than 960`],
      [audio.ssrcs.size === 1, 'audio changed SSRC'],
      [reports.sr >= 2, `${reports.sr} sender reports`],
      [request.kind === 'pli' && request.mid === '0', `keyframe request ${JSON.stringify(request)}`],
    ];
    const failed = checks.filter(([ok]) => !ok).map(([, what]) => what);
    const code = await driver.stop();
    if (code !== 0) failed.push(`driver exit code ${code}`);
    if (failed.length) throw new Error(`werift interop failed: ${failed.join(', ')}`);
    console.log('werift interop: ok');
  } finally {
    await driver.stop();
    await pc.close();
  }
}

main().then(() => process.exit(0), (err) => {
  console.error(err.stack || String(err));
  process.exit(1);
});
