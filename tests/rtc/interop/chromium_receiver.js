'use strict';
// Debian's Chromium answers our offer in a page and must decode what the stack publishes.
// Usage: node chromium_receiver.js <publish driver> [driver options...]
//   --x264-profile high: encode High profile whatever entry was negotiated
//   --drop-every N: the driver drops video packets, Chromium must NACK and get them back by RTX
//   --width W --height H: the picture size (640x360 by default)
//   --skip-frames N: the first frames (the first IDR with them) never leave, so Chromium must
//   ask for a key frame (PLI/FIR) and get one long before the next periodic one
//   --tamper-fingerprint: the answer reaches our end with a wrong a=fingerprint; nothing may
//   connect and no media may arrive

const http = require('http');
const playwright = require('playwright-core');
const {startDriver, waitUntil} = require('./driver.js');

const CHROMIUM = process.env.SORVAN_CHROMIUM || '/usr/bin/chromium';
// The picture size goes to the driver too; Chromium must decode exactly this size.
function sizeArgument(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
}
const WIDTH = sizeArgument('--width', 640);
const HEIGHT = sizeArgument('--height', 360);

const PAGE = `<!doctype html><meta charset="utf-8"><title>receiver</title>
<video id="video" autoplay playsinline muted></video><audio id="audio" autoplay></audio>
<script>
window.answerOffer = async (sdp) => {
  const pc = new RTCPeerConnection();
  window.pc = pc;
  pc.ontrack = (e) => {
    const element = document.getElementById(e.track.kind);
    element.srcObject = new MediaStream([e.track]);
    element.play().catch(() => {});
  };
  await pc.setRemoteDescription({type: 'offer', sdp});
  await pc.setLocalDescription(await pc.createAnswer());
  await new Promise((resolve) => {
    if (pc.iceGatheringState === 'complete') return resolve();
    pc.addEventListener('icegatheringstatechange', () => {
      if (pc.iceGatheringState === 'complete') resolve();
    });
    setTimeout(resolve, 5000);
  });
  return pc.localDescription.sdp;
};
window.summary = async () => {
  const report = await window.pc.getStats();
  const out = {connectionState: window.pc.connectionState, video: null, audio: null};
  report.forEach((s) => {
    if (s.type === 'remote-outbound-rtp') {
      out[s.kind + 'SenderReports'] = s.reportsSent || 0;
      // remoteTimestamp: the NTP time of our last sender report, in ms since 1970; the round
      // trip comes from our DLRR answers to Chromium's reference time reports.
      out[s.kind + 'RemoteOutbound'] = {remoteTimestamp: s.remoteTimestamp,
        roundTripTimeMeasurements: s.roundTripTimeMeasurements || 0,
        totalRoundTripTime: s.totalRoundTripTime || 0, now: Date.now()};
    }
    if (s.type === 'inbound-rtp' && s.estimatedPlayoutTimestamp !== undefined) {
      // NTP time in ms since 1900, from our sender reports' mapping of RTP to NTP time.
      out[s.kind + 'PlayoutAheadMs'] = s.estimatedPlayoutTimestamp - 2208988800000 - Date.now();
    }
    if (s.type === 'transport') {
      out.transport = {dtlsState: s.dtlsState, dtlsRole: s.dtlsRole, iceRole: s.iceRole,
        srtpCipher: s.srtpCipher, tlsVersion: s.tlsVersion};
    }
    if (s.type !== 'inbound-rtp') return;
    const codec = s.codecId ? report.get(s.codecId) : null;
    const common = {retransmittedPacketsReceived: s.retransmittedPacketsReceived,
      packetsReceived: s.packetsReceived || 0, packetsLost: s.packetsLost || 0,
      nackCount: s.nackCount || 0, mimeType: codec ? codec.mimeType : null,
      sdpFmtpLine: codec ? codec.sdpFmtpLine : null};
    if (s.kind === 'video') {
      out.video = {...common, framesReceived: s.framesReceived || 0,
        framesDecoded: s.framesDecoded || 0, keyFramesDecoded: s.keyFramesDecoded || 0,
        framesDropped: s.framesDropped || 0, frameWidth: s.frameWidth || 0,
        frameHeight: s.frameHeight || 0, pliCount: s.pliCount || 0, firCount: s.firCount || 0,
        freezeCount: s.freezeCount || 0, decoderImplementation: s.decoderImplementation || null};
    } else if (s.kind === 'audio') {
      out.audio = {...common, totalAudioEnergy: s.totalAudioEnergy || 0,
        audioLevel: s.audioLevel || 0, concealedSamples: s.concealedSamples || 0,
        totalSamplesReceived: s.totalSamplesReceived || 0};
    }
  });
  return out;
};
</script>`;

async function main() {
  const driverPath = process.argv[2];
  if (!driverPath) throw new Error('usage: chromium_receiver.js <publish driver>');
  const server = http.createServer((req, res) => {
    res.writeHead(200, {'content-type': 'text/html'});
    res.end(PAGE);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}/`;

  // playwright passes its own --disable-features list; ours would replace it, so add none.
  const browser = await playwright.chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--allow-loopback-in-peer-connection',
      '--autoplay-policy=no-user-gesture-required'],
  });
  const errors = [];
  let driver;
  try {
    // Without camera and microphone permission Chromium gathers no loopback candidate.
    const context = await browser.newContext({permissions: ['camera', 'microphone']});
    const page = await context.newPage();
    page.on('console', (m) => {
      if (m.type() === 'error') errors.push(m.text());
    });
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(url);

    const own = ['--width', '--height'];
    const extra = process.argv.slice(3).filter((a, i, all) =>
      !own.includes(a) && !own.includes(all[i - 1]) && a !== '--tamper-fingerprint');
    const tamper = process.argv.includes('--tamper-fingerprint');
    const lossy = extra.includes('--drop-every');
    const skipping = extra.includes('--skip-frames');
    driver = startDriver(driverPath, ['--seconds', '60', '--width', String(WIDTH),
      '--height', String(HEIGHT), ...extra]);
    const offer = await driver.next('offer');
    let answer = await page.evaluate((sdp) => window.answerOffer(sdp), offer.sdp);
    if (tamper) {
      // Flip the first hex pair of every fingerprint: the certificate Chromium presents no
      // longer matches what the answer says.
      answer = answer.replace(/^(a=fingerprint:sha-256 )([0-9A-F]{2})/gm,
          (m, head, pair) => head + (pair === '00' ? '01' : '00'));
      if (!/a=fingerprint:sha-256 0[01]:/.test(answer)) throw new Error('no fingerprint to tamper with');
    }
    driver.send({sdp: answer});
    if (tamper) {
      await driver.next('dead', 20000);
      const summary = await page.evaluate(() => window.summary());
      console.log(`tampered answer: ${JSON.stringify(summary)}`);
      const failed = [];
      if (driver.last('connected')) failed.push('our end connected');
      if (summary.connectionState === 'connected') failed.push('Chromium connected');
      if (summary.video && summary.video.packetsReceived > 0) failed.push('video arrived');
      if (summary.audio && summary.audio.packetsReceived > 0) failed.push('audio arrived');
      const errors = driver.lines.filter((m) => m.type === 'input_error').map((m) => m.error);
      if (!errors.some((e) => e.includes('fingerprint'))) failed.push('no fingerprint error named');
      if (failed.length) throw new Error(`tampered fingerprint: ${failed.join(', ')}`);
      console.log('chromium interop (tampered fingerprint never connects): ok');
      return [];
    }
    const negotiated = await driver.next('negotiated');
    await driver.next('connected', 20000);
    const connectedAt = Date.now();
    let firstDecodedAfter = null;

    let stats;
    await waitUntil(async () => {
      stats = await page.evaluate(() => window.summary());
      const v = stats.video;
      const a = stats.audio;
      if (firstDecodedAfter === null && v && v.framesDecoded > 0) {
        firstDecodedAfter = (Date.now() - connectedAt) / 1000;
      }
      return v && a && v.framesDecoded >= 90 && v.frameWidth > 0 && a.packetsReceived >= 100 &&
          a.totalAudioEnergy > 0;
    }, 30000, 'decoded frames and audio energy').catch((err) => {
      console.log(`chromium stats at the timeout: ${JSON.stringify(stats)}`);
      console.log(`driver's last counts: ${JSON.stringify(driver.last('stats'))}`);
      throw err;
    });
    // A few more seconds: the stream must keep decoding without freezing or asking for
    // keyframes again and again.
    const before = stats.video.framesDecoded;
    await new Promise((r) => setTimeout(r, 3000));
    stats = await page.evaluate(() => window.summary());
    // Frames keep arriving while earlier ones wait in the jitter buffer and the decoder, which on
    // a loaded machine hold more of them: every frame received by now must be decoded (or
    // dropped) within 2 s, whatever arrives meanwhile. One that never is still fails below.
    const received = stats.video.framesReceived;
    const caughtUp = (s) => s.video.framesDecoded + s.video.framesDropped >= received - 5;
    for (let i = 0; i < 20 && !caughtUp(stats); i++) {
      await new Promise((r) => setTimeout(r, 100));
      stats = await page.evaluate(() => window.summary());
    }
    console.log(`chromium stats: ${JSON.stringify(stats)}`);
    const checks = [
      [stats.connectionState === 'connected', `connection state ${stats.connectionState}`],
      // Chromium answers actpass as the DTLS client and takes the controlled ICE role.
      [stats.transport && stats.transport.dtlsState === 'connected' &&
        stats.transport.dtlsRole === 'client' && stats.transport.iceRole === 'controlled' &&
        stats.transport.tlsVersion === 'FEFD',  // DTLS 1.2
        `transport ${JSON.stringify(stats.transport)}`],
      [stats.transport && /AES_128_GCM|AES128_CM_SHA1_80/.test(stats.transport.srtpCipher || ''),
        `SRTP cipher ${stats.transport && stats.transport.srtpCipher}`],
      [stats.video.mimeType === 'video/H264', `video codec ${stats.video.mimeType}`],
      [stats.video.frameWidth === WIDTH && stats.video.frameHeight === HEIGHT,
        `frame size ${stats.video.frameWidth}x${stats.video.frameHeight}`],
      [stats.video.framesDecoded - before >= 60, `only ${stats.video.framesDecoded - before} frames in 3 s`],
      [stats.video.keyFramesDecoded >= 1, 'no keyframe decoded'],
      [stats.video.freezeCount === 0, `${stats.video.freezeCount} freezes`],
      [stats.video.framesDropped <= 5, `${stats.video.framesDropped} frames dropped`],
      [caughtUp(stats),
        `received ${received} but decoded ${stats.video.framesDecoded} up to 2 s later`],
      [!skipping || driver.lines.some((m) => m.type === 'keyframe_request'),
        'no keyframe request reached our end'],
      // The periodic IDR comes every 2 s; the requested one must come well before.
      [!skipping || (firstDecodedAfter !== null && firstDecodedAfter < 1.5),
        `first picture ${firstDecodedAfter} s after connecting`],
      [stats.video.pliCount + stats.video.firCount <= (skipping ? 6 : 3),
        `${stats.video.pliCount} PLI and ${stats.video.firCount} FIR: the decoder keeps failing`],
      // Chromium counts what came back by RTX as lost on the media stream: with deliberate drops
      // every frame must still be decoded, without a freeze.
      [lossy || stats.video.packetsLost === 0, `${stats.video.packetsLost} video packets lost`],
      [!lossy || stats.video.nackCount > 0, 'no NACK although packets were dropped'],
      [!lossy || (stats.video.retransmittedPacketsReceived ?? 1) > 0, 'no retransmission arrived'],
      [stats.videoSenderReports >= 1, 'no sender report taken for video'],
      [stats.audioSenderReports >= 1 || stats.audioSenderReports === undefined,
        'no sender report taken for audio'],
      // Our reports carry wall-clock NTP time: Chromium's view of it is within a second of its
      // own clock, for both streams (a report is at most a few hundred ms old), and it
      // measures the round trip from our DLRR.
      ...['video', 'audio'].map((kind) => {
        const r = stats[kind + 'RemoteOutbound'];
        return [r && Math.abs(r.now - r.remoteTimestamp) < 1000,
          `${kind} sender report time ${r && r.remoteTimestamp} against the clock ${r && r.now}`];
      }),
      [Math.abs(stats.videoPlayoutAheadMs ?? 1e9) < 1000,
        `video estimated playout ${stats.videoPlayoutAheadMs} ms from the clock`],
      [stats.videoRemoteOutbound && stats.videoRemoteOutbound.roundTripTimeMeasurements >= 1 &&
        stats.videoRemoteOutbound.totalRoundTripTime / stats.videoRemoteOutbound.roundTripTimeMeasurements < 0.5,
        `video round trips from DLRR ${JSON.stringify(stats.videoRemoteOutbound)}`],
      [stats.audio.mimeType === 'audio/opus', `audio codec ${stats.audio.mimeType}`],
      [stats.audio.packetsReceived >= 100, `${stats.audio.packetsReceived} audio packets`],
      [stats.audio.totalAudioEnergy > 0, 'no audio energy'],
      [errors.length === 0, `page errors: ${errors.join('; ')}`],
    ];
    // Part of what the bandwidth estimator will need: Chromium reads our transport-wide
    // numbers and answers with feedback (about every 100 ms).
    const counts = driver.last('stats') || {};
    checks.push([counts.transport_feedback_in >= 20,
      `${counts.transport_feedback_in} transport-wide feedback packets from Chromium`]);
    console.log(`driver counts: ${JSON.stringify(counts)}`);
    const failed = checks.filter(([ok]) => !ok).map(([, what]) => what);
    const code = await driver.stop();
    driver = null;
    const done = [];
    if (code !== 0) failed.push(`driver exit code ${code}`);
    console.log(`first picture ${firstDecodedAfter} s after connecting; PLI ${stats.video.pliCount}, FIR ${stats.video.firCount}`);
    console.log(`negotiated video ${JSON.stringify(negotiated.video[0])} x264 ${negotiated.x264_profile}`);
    if (failed.length) throw new Error(`chromium interop failed: ${failed.join(', ')}`);
    console.log('chromium interop: ok');
    return done;
  } finally {
    if (driver) await driver.stop();
    await browser.close();
    server.close();
  }
}

main().then(() => process.exit(0), (err) => {
  console.error(err.stack || String(err));
  process.exit(1);
});
