'use strict';
// The same shaped loopback with Chromium itself as the sender (its own congestion control, a
// canvas stream with noise asking for 8 Mbit/s) to a second peer connection in the same page,
// printing the figures impaired_link.js prints for ours. Root, in a fresh network namespace.
// Usage: node chromium_sender.js bottleneck|loss  (SORVAN_DELAY_MS, SORVAN_LOSS_PERCENT as there)

const http = require('http');
const playwright = require('playwright-core');
const {startRelay, shape, unshape, dropRandomly, stopDropping} = require('./link_tools.js');

const CHROMIUM = process.env.SORVAN_CHROMIUM || '/usr/bin/chromium';
const CONFIGURED = 8000000;
const BOTTLENECK = 2000000;
const LOSS_PERCENT = Number(process.env.SORVAN_LOSS_PERCENT || 5);
const DELAY_MS = Number(process.env.SORVAN_DELAY_MS ?? 40);

const PAGE = `<!doctype html><meta charset="utf-8"><title>sender</title>
<canvas id="c" width="640" height="360"></canvas><video id="v" autoplay playsinline muted></video>
<script>
const canvas = document.getElementById('c');
const g = canvas.getContext('2d');
const image = g.createImageData(640, 360);
let t = 0;
setInterval(() => {
  // A scrolling gradient with fresh noise, like our own test picture.
  const d = image.data;
  for (let y = 0; y < 360; ++y) {
    for (let x = 0; x < 640; ++x) {
      const i = (y * 640 + x) * 4;
      const v = 16 + ((x + y + t * 5) % 160) + Math.floor(Math.random() * 48);
      d[i] = v; d[i + 1] = v; d[i + 2] = v; d[i + 3] = 255;
    }
  }
  g.putImageData(image, 0, 0);
  ++t;
}, 33);
window.start = async () => {
  const stream = canvas.captureStream(30);
  const tx = new RTCPeerConnection();
  const rx = new RTCPeerConnection();
  window.tx = tx; window.rx = rx;
  // The receiver reaches the sender only through the relay; the sender learns the receiver
  // from its checks (peer-reflexive), as ours does.
  const noCandidates = (d) => ({type: d.type,
    sdp: d.sdp.split('\\r\\n').filter((l) => !l.startsWith('a=candidate')).join('\\r\\n')});
  tx.onicecandidate = async (e) => {
    if (!e.candidate || !e.candidate.candidate) return;
    const parts = e.candidate.candidate.split(' ');
    if (parts[2].toLowerCase() !== 'udp' || parts[4] !== '127.0.0.1') return;
    parts[5] = String(await window.relayFor(Number(parts[5])));
    await rx.addIceCandidate({candidate: parts.join(' '), sdpMid: e.candidate.sdpMid,
      sdpMLineIndex: e.candidate.sdpMLineIndex});
  };
  rx.ontrack = (e) => { document.getElementById('v').srcObject = new MediaStream([e.track]); };
  const sender = tx.addTrack(stream.getVideoTracks()[0], stream);
  await tx.setLocalDescription(await tx.createOffer());
  await rx.setRemoteDescription(noCandidates(tx.localDescription));
  await rx.setLocalDescription(await rx.createAnswer());
  await tx.setRemoteDescription(noCandidates(rx.localDescription));
  const p = sender.getParameters();
  p.encodings[0].maxBitrate = ${CONFIGURED};
  await sender.setParameters(p);
  await new Promise((resolve) => {
    const check = () => tx.connectionState === 'connected' ? resolve() : setTimeout(check, 100);
    check();
  });
};
window.sample = async () => {
  const out = {bytes: 0, rtt: null, estimate: null, target: null};
  (await window.tx.getStats()).forEach((s) => {
    if (s.type === 'candidate-pair' && s.nominated) {
      if (s.availableOutgoingBitrate !== undefined) out.estimate = s.availableOutgoingBitrate;
      if (s.currentRoundTripTime !== undefined) out.rtt = s.currentRoundTripTime;
    }
    if (s.type === 'outbound-rtp' && s.kind === 'video') out.target = s.targetBitrate ?? null;
  });
  (await window.rx.getStats()).forEach((s) => {
    if (s.type === 'inbound-rtp' && s.kind === 'video') {
      out.bytes += (s.bytesReceived || 0) + (s.headerBytesReceived || 0);
      Object.assign(out, {framesDecoded: s.framesDecoded || 0, freezeCount: s.freezeCount || 0,
        packetsLost: s.packetsLost || 0, nackCount: s.nackCount || 0, pliCount: s.pliCount || 0,
        retransmitted: s.retransmittedPacketsReceived || 0});
    }
  });
  return out;
};
</script>`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const mbit = (bps) => ((bps ?? 0) / 1e6).toFixed(2);

async function main() {
  const scenario = process.argv[2] || 'bottleneck';
  if (!['bottleneck', 'loss'].includes(scenario)) throw new Error('usage: bottleneck|loss');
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
  try {
    const context = await browser.newContext({permissions: ['camera', 'microphone']});
    const page = await context.newPage();
    const relays = new Map();  // sender's port → relay
    await page.exposeFunction('relayFor', async (port) => {
      if (!relays.has(port)) relays.set(port, await startRelay(port, DELAY_MS));
      return relays.get(port).port;
    });
    await page.goto(`http://127.0.0.1:${server.address().port}/`);
    await page.evaluate(() => window.start());
    const senderPorts = [...relays.keys()];
    if (senderPorts.length !== 1) throw new Error(`sender ports ${senderPorts}`);
    const phase = scenario === 'bottleneck' ? 25 : 30;
    if (scenario === 'bottleneck') {
      shape(senderPorts[0]);
    } else {
      dropRandomly(senderPorts[0], LOSS_PERCENT);
    }
    const samples = [];
    const sampleFor = async (seconds, label) => {
      for (let i = 0; i < seconds; ++i) {
        await sleep(1000);
        const s = await page.evaluate(() => window.sample());
        samples.push({label, t: samples.length + 1, ...s});
        console.log(`${label} ${String(samples.length).padStart(3)} s: estimate ${mbit(s.estimate)}` +
          ` target ${mbit(s.target)} Mbit/s, rtt ${s.rtt === null ? '-' : (s.rtt * 1000).toFixed(0)}` +
          ` ms, decoded ${s.framesDecoded}, freezes ${s.freezeCount}, lost ${s.packetsLost}, nacks` +
          ` ${s.nackCount}, rtx ${s.retransmitted}`);
      }
    };
    await sampleFor(phase, scenario === 'bottleneck' ? 'limited' : 'lossy');
    if (scenario === 'bottleneck') {
      unshape();
      await sampleFor(phase, 'lifted');
    } else {
      stopDropping();
    }
    const limited = samples.filter((s) => s.label !== 'lifted');
    const window = limited.slice(10);
    const bits = (window[window.length - 1].bytes - window[0].bytes) * 8;
    const seconds = window.length - 1;
    const rtts = window.map((s) => s.rtt).filter((r) => r !== null);
    const meanRtt = rtts.reduce((a, b) => a + b, 0) / Math.max(rtts.length, 1);
    const frames = limited[limited.length - 1].framesDecoded - limited[0].framesDecoded;
    console.log('');
    if (scenario === 'bottleneck') {
      const settledBy = (key) => {
        let settled = null;
        for (const s of limited) {
          if (s[key] === null || s[key] > BOTTLENECK) settled = null;
          else if (settled === null) settled = s.t;
        }
        return settled === null ? 'never' : `${settled} s (1 s samples)`;
      };
      const climbed = samples.find((s) => s.label === 'lifted' && s.target >= 0.9 * CONFIGURED);
      console.log(`Chromium as sender, 8 Mbit/s allowed, 2 Mbit/s bottleneck, ${DELAY_MS} ms each way:`);
      console.log(`  at or below the bottleneck from then on: target after ${settledBy('target')},` +
        ` estimate after ${settledBy('estimate')}`);
      console.log(`  bottleneck use ${(100 * bits / (BOTTLENECK * seconds)).toFixed(1)} % ` +
        `(received ${mbit(bits / seconds)} Mbit/s, seconds 11-${phase})`);
      console.log(`  mean round trip through the queue ${(meanRtt * 1000).toFixed(0)} ms`);
      console.log(`  frames decoded ${frames} in ${phase} s, freezes ${limited[limited.length - 1].freezeCount}`);
      console.log(`  target back at 90 % of 8 Mbit/s ${climbed ? (climbed.t - phase) + ' s after the lift' :
        'not within ' + phase + ' s'}`);
    } else {
      const last = limited[limited.length - 1];
      console.log(`Chromium as sender, 8 Mbit/s allowed, ${LOSS_PERCENT} % random loss on its packets ` +
        `(nft), ${DELAY_MS} ms each way:`);
      console.log(`  estimate at the end ${mbit(last.estimate)} Mbit/s, received ${mbit(bits / seconds)} Mbit/s`);
      console.log(`  frames decoded ${frames} in ${phase} s (${(frames / phase).toFixed(1)}/s), ` +
        `freezes ${last.freezeCount}, lost ${last.packetsLost}, NACKs ${last.nackCount}, ` +
        `retransmissions received ${last.retransmitted}, PLIs ${last.pliCount}`);
    }
  } finally {
    unshape();
    stopDropping();
    await browser.close();
    server.close();
  }
}

main().then(() => process.exit(0), (err) => {
  console.error(err.stack || String(err));
  process.exit(1);
});
