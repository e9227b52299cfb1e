'use strict';
// Debian's Chromium answers our offer in a page and must decode what the stack publishes.
// Usage: node chromium_receiver.js <publish driver> [driver options...]
//   --x264-profile high: encode High profile whatever entry was negotiated
//   --drop-every N: the driver drops video packets, Chromium must NACK and get them back by RTX

const http = require('http');
const playwright = require('playwright-core');
const {startDriver, waitUntil} = require('./driver.js');

const CHROMIUM = process.env.SORVAN_CHROMIUM || '/usr/bin/chromium';
const WIDTH = 640;
const HEIGHT = 360;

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
    if (s.type === 'remote-outbound-rtp') out[s.kind + 'SenderReports'] = s.reportsSent || 0;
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

    const extra = process.argv.slice(3);
    const lossy = extra.includes('--drop-every');
    driver = startDriver(driverPath, ['--seconds', '60', '--width', String(WIDTH),
      '--height', String(HEIGHT), ...extra]);
    const offer = await driver.next('offer');
    const answer = await page.evaluate((sdp) => window.answerOffer(sdp), offer.sdp);
    driver.send({sdp: answer});
    const negotiated = await driver.next('negotiated');
    await driver.next('connected', 20000);

    let stats;
    await waitUntil(async () => {
      stats = await page.evaluate(() => window.summary());
      const v = stats.video;
      const a = stats.audio;
      return v && a && v.framesDecoded >= 90 && v.frameWidth > 0 && a.packetsReceived >= 100 &&
          a.totalAudioEnergy > 0;
    }, 30000, 'decoded frames and audio energy').catch((err) => {
      console.log(JSON.stringify(stats));
      throw err;
    });
    // A few more seconds: the stream must keep decoding without freezing or asking for
    // keyframes again and again.
    const before = stats.video.framesDecoded;
    await new Promise((r) => setTimeout(r, 3000));
    stats = await page.evaluate(() => window.summary());
    console.log(`chromium stats: ${JSON.stringify(stats)}`);
    const checks = [
      [stats.connectionState === 'connected', `connection state ${stats.connectionState}`],
      [stats.video.mimeType === 'video/H264', `video codec ${stats.video.mimeType}`],
      [stats.video.frameWidth === WIDTH && stats.video.frameHeight === HEIGHT,
        `frame size ${stats.video.frameWidth}x${stats.video.frameHeight}`],
      [stats.video.framesDecoded - before >= 60, `only ${stats.video.framesDecoded - before} frames in 3 s`],
      [stats.video.keyFramesDecoded >= 1, 'no keyframe decoded'],
      [stats.video.freezeCount === 0, `${stats.video.freezeCount} freezes`],
      [stats.video.framesDropped <= 5, `${stats.video.framesDropped} frames dropped`],
      [stats.video.framesReceived - stats.video.framesDecoded - stats.video.framesDropped <= 5,
        `received ${stats.video.framesReceived} but decoded ${stats.video.framesDecoded}`],
      [stats.video.pliCount + stats.video.firCount <= 3,
        `${stats.video.pliCount} PLI and ${stats.video.firCount} FIR: the decoder keeps failing`],
      // Chromium counts what came back by RTX as lost on the media stream: with deliberate drops
      // every frame must still be decoded, without a freeze.
      [lossy || stats.video.packetsLost === 0, `${stats.video.packetsLost} video packets lost`],
      [!lossy || stats.video.nackCount > 0, 'no NACK although packets were dropped'],
      [!lossy || (stats.video.retransmittedPacketsReceived ?? 1) > 0, 'no retransmission arrived'],
      [stats.videoSenderReports >= 1, 'no sender report taken for video'],
      [stats.audioSenderReports >= 1 || stats.audioSenderReports === undefined,
        'no sender report taken for audio'],
      [stats.audio.mimeType === 'audio/opus', `audio codec ${stats.audio.mimeType}`],
      [stats.audio.packetsReceived >= 100, `${stats.audio.packetsReceived} audio packets`],
      [stats.audio.totalAudioEnergy > 0, 'no audio energy'],
      [errors.length === 0, `page errors: ${errors.join('; ')}`],
    ];
    const failed = checks.filter(([ok]) => !ok).map(([, what]) => what);
    const code = await driver.stop();
    driver = null;
    const done = [];
    if (code !== 0) failed.push(`driver exit code ${code}`);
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
