'use strict';
// Our publisher (bandwidth estimation on) into headless Chromium over loopback shaped by tc/nft,
// printing how the estimate and the picture fare. Must run as root in a fresh network namespace
// with only lo up (impaired_link.sh does that).
// Usage: node impaired_link.js <rtc_bwe_publish_driver> bottleneck|loss
// SORVAN_DELAY_MS (default 40): one-way delay each way, added by a UDP relay between the two
// (the kernel here has no netem); SORVAN_LOSS_PERCENT (default 5) for the loss run.

const http = require('http');
const path = require('path');
const playwright = require('playwright-core');
const {startDriver} = require(path.join(__dirname, '../../tests/rtc/interop/driver.js'));
const {startRelay, shape, unshape, dropRandomly, stopDropping} = require('./link_tools.js');

const CHROMIUM = process.env.SORVAN_CHROMIUM || '/usr/bin/chromium';
const CONFIGURED = 8000000;
const BOTTLENECK = 2000000;
const LOSS_PERCENT = Number(process.env.SORVAN_LOSS_PERCENT || 5);
const DELAY_MS = Number(process.env.SORVAN_DELAY_MS ?? 40);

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
window.sample = async () => {
  const report = await window.pc.getStats();
  const out = {bytes: 0, rtt: null};
  report.forEach((s) => {
    if (s.type === 'inbound-rtp') out.bytes += (s.bytesReceived || 0) + (s.headerBytesReceived || 0);
    if (s.type === 'inbound-rtp' && s.kind === 'video') {
      Object.assign(out, {framesDecoded: s.framesDecoded || 0, freezeCount: s.freezeCount || 0,
        freezeSeconds: s.totalFreezesDuration || 0, packetsLost: s.packetsLost || 0,
        nackCount: s.nackCount || 0, pliCount: s.pliCount || 0,
        retransmitted: s.retransmittedPacketsReceived || 0, width: s.frameWidth || 0});
    }
    if (s.type === 'candidate-pair' && s.nominated && s.currentRoundTripTime !== undefined) {
      out.rtt = s.currentRoundTripTime;
    }
  });
  return out;
};
</script>`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const mbit = (bps) => (bps / 1e6).toFixed(2);

async function main() {
  const [driverPath, scenario = 'bottleneck'] = process.argv.slice(2);
  if (!driverPath || !['bottleneck', 'loss'].includes(scenario)) {
    throw new Error('usage: impaired_link.js <driver> bottleneck|loss');
  }
  const server = http.createServer((req, res) => {
    res.writeHead(200, {'content-type': 'text/html'});
    res.end(PAGE);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const browser = await playwright.chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--allow-loopback-in-peer-connection',
      '--autoplay-policy=no-user-gesture-required'],
  });
  let driver;
  let relay;
  try {
    const context = await browser.newContext({permissions: ['camera', 'microphone']});
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    const phase = scenario === 'bottleneck' ? 25 : 30;
    const total = scenario === 'bottleneck' ? 2 * phase + 5 : phase + 5;
    driver = startDriver(driverPath, ['--seconds', String(total + 10), '--bitrate',
      String(CONFIGURED)]);
    const offer = await driver.next('offer');
    let offerSdp = offer.sdp;
    if (DELAY_MS > 0) {
      relay = await startRelay(offer.port, DELAY_MS);
      offerSdp = offerSdp.replace(new RegExp(` ${offer.port} typ host`, 'g'),
          ` ${relay.port} typ host`);
    }
    let answer = await page.evaluate((sdp) => window.answerOffer(sdp), offerSdp);
    // Without Chromium's own candidates the driver reaches it only through the relay.
    if (DELAY_MS > 0) answer = answer.split('\r\n').filter((l) => !l.startsWith('a=candidate')).join('\r\n');
    driver.send({sdp: answer});
    const connected = await driver.next('connected', 20000);
    const t0 = connected.t;

    if (scenario === 'bottleneck') {
      shape(offer.port);
    } else {
      dropRandomly(offer.port, LOSS_PERCENT);
    }
    const samples = [];
    const sampleFor = async (seconds, label) => {
      for (let i = 0; i < seconds; ++i) {
        await sleep(1000);
        const s = await page.evaluate(() => window.sample());
        const estimates = driver.lines.filter((m) => m.type === 'estimate');
        samples.push({label, t: samples.length + 1, ...s,
          target: driver.last('stats')?.target, estimate: estimates.length ?
            estimates[estimates.length - 1].bps : null});
        const last = samples[samples.length - 1];
        console.log(`${label} ${String(last.t).padStart(3)} s: estimate ${mbit(last.estimate ?? 0)}` +
          ` target ${mbit(last.target ?? 0)} Mbit/s, rtt ${last.rtt === null ? '-' :
            (last.rtt * 1000).toFixed(0)} ms, decoded ${last.framesDecoded}, freezes ` +
          `${last.freezeCount}, lost ${last.packetsLost}, nacks ${last.nackCount}, rtx ` +
          `${last.retransmitted}`);
      }
    };
    await sampleFor(phase, scenario === 'bottleneck' ? 'limited' : 'lossy');
    if (scenario === 'bottleneck') {
      unshape();
      await sampleFor(phase, 'lifted');
    } else {
      stopDropping();
    }

    const estimates = driver.lines.filter((m) => m.type === 'estimate')
        .map((m) => ({t: m.t - t0, bps: m.bps, target: m.target}));
    const limited = samples.filter((s) => s.label !== 'lifted');
    const window = limited.slice(10);
    const bits = (window[window.length - 1].bytes - window[0].bytes) * 8;
    const seconds = window.length - 1;
    const rtts = window.map((s) => s.rtt).filter((r) => r !== null);
    const meanRtt = rtts.reduce((a, b) => a + b, 0) / Math.max(rtts.length, 1);
    const frames = limited[limited.length - 1].framesDecoded - limited[0].framesDecoded;
    const freezes = limited[limited.length - 1].freezeCount;
    console.log('');
    if (scenario === 'bottleneck') {
      // From when on the estimate (and the target it drives) stays at or below the bottleneck.
      const settledBy = (key) => {
        let settled = null;
        for (const e of estimates.filter((e) => e.t <= phase)) {
          if (e[key] > BOTTLENECK) settled = null;
          else if (settled === null) settled = e.t;
        }
        return settled === null ? 'never' : settled.toFixed(1) + ' s';
      };
      const lift = phase;
      const climbed = estimates.find((e) => e.t > lift && e.target >= 0.9 * CONFIGURED);
      console.log(`our sender, 8 Mbit/s configured, 2 Mbit/s bottleneck, ${DELAY_MS} ms each way:`);
      console.log(`  at or below the bottleneck from then on: target after ${settledBy('target')},` +
        ` estimate after ${settledBy('bps')}`);
      console.log(`  bottleneck use ${(100 * bits / (BOTTLENECK * seconds)).toFixed(1)} % ` +
        `(Chromium received ${mbit(bits / seconds)} Mbit/s, seconds 11-${phase})`);
      console.log(`  mean round trip through the queue ${(meanRtt * 1000).toFixed(0)} ms`);
      console.log(`  frames decoded ${frames} in ${phase} s, freezes ${freezes}`);
      console.log(`  target back at 90 % of 8 Mbit/s ${climbed ? (climbed.t - lift).toFixed(1) +
        ' s after the lift' : 'not within ' + phase + ' s'}`);
    } else {
      const last = limited[limited.length - 1];
      console.log(`our sender, 8 Mbit/s configured, ${LOSS_PERCENT} % random loss on its packets (nft), ` +
        `${DELAY_MS} ms each way:`);
      console.log(`  estimate at the end ${mbit(estimates[estimates.length - 1]?.bps ?? 0)} Mbit/s,` +
        ` received ${mbit(bits / seconds)} Mbit/s`);
      console.log(`  frames decoded ${frames} in ${phase} s (${(frames / phase).toFixed(1)}/s), ` +
        `freezes ${freezes}, lost ${last.packetsLost}, NACKs ${last.nackCount}, ` +
        `retransmissions received ${last.retransmitted}, PLIs ${last.pliCount}`);
    }
  } finally {
    unshape();
    stopDropping();
    if (driver) await driver.stop();
    if (relay) relay.close();
    await browser.close();
    server.close();
  }
}

main().then(() => process.exit(0), (err) => {
  console.error(err.stack || String(err));
  process.exit(1);
});
