'use strict';
// A push across the impaired link: the local room and a headless Chromium viewer on the
// receiver side, a sender (our program, or a Chromium page) on the other. While it runs, the
// viewer's getStats(), the link's counters and probe round trips are sampled on one clock.
//
//   const stage = await startImpairedStage({bandwidthBps: 2e6, delayMs: 40});
//   const run = await stage.pushProgram('room', ['--motion', '--seconds', '20'], {
//     at: [[12000, () => stage.link.setBandwidth(0)]]});   // ms after the viewer is live
//   // run.run (the program's result), run.series ({at, video, offered, delivered, rtt}), run.liveAt
//   await stage.close();

const path = require('path');
const {createLink, SIDES} = require('./link.js');
const h = require('../harness.js');

const playwright = require('playwright-core');
const {openViewer, BROWSER_ARGS} = require(path.join(h.root, 'tools/local-room/viewer_browser.js'));

const CHROMIUM = process.env.SORVAN_CHROMIUM || '/usr/bin/chromium';
const STUN_PORT = 3478;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Debian's Chromium inside one side's namespace, with the flags the local room's viewer uses.
async function launchBrowserIn(link, side) {
  const browser = await playwright.chromium.launch({
    executablePath: link.wrapper(side, CHROMIUM),
    headless: true,
    args: BROWSER_ARGS,
  });
  // Without camera and microphone permission Chromium hides its addresses behind mDNS names.
  const context = await browser.newContext({permissions: ['camera', 'microphone']});
  return {browser, context};
}

// What the viewer's inbound video stream says now, freezes included.
function videoStats(viewer) {
  return viewer.page.evaluate(async () => {
    const pc = window.__viewer.pc;
    if (!pc) return null;
    const report = await pc.getStats();
    let out = null;
    report.forEach((s) => {
      if (s.type !== 'inbound-rtp' || s.kind !== 'video') return;
      out = {framesDecoded: s.framesDecoded || 0, framesReceived: s.framesReceived || 0,
        framesDropped: s.framesDropped || 0, freezeCount: s.freezeCount || 0,
        totalFreezesDuration: s.totalFreezesDuration || 0, bytesReceived: s.bytesReceived || 0,
        packetsReceived: s.packetsReceived || 0, packetsLost: s.packetsLost || 0,
        nackCount: s.nackCount || 0, pliCount: s.pliCount || 0, firCount: s.firCount || 0,
        frameWidth: s.frameWidth || 0, frameHeight: s.frameHeight || 0,
        jitterBufferDelay: s.jitterBufferDelay || 0, jitterBufferEmittedCount: s.jitterBufferEmittedCount || 0,
        retransmittedPacketsReceived: s.retransmittedPacketsReceived,
        keyFramesDecoded: s.keyFramesDecoded || 0};
    });
    return out;
  });
}

async function startImpairedStage(linkOptions) {
  const link = await createLink(linkOptions);
  const parts = {link};
  try {
    const room = link.tool('receiver', 'room');
    parts.room = room;
    const {port} = await room.until((l) => l.port);
    const stun = link.tool('receiver', 'stun', [SIDES.receiver.address, STUN_PORT]);
    await stun.until((l) => l.listening);
    parts.receiverBrowser = await launchBrowserIn(link, 'receiver');
    const stage = {
      link,
      port,
      // The room as the browser beside it sees it, and as the sender sees it across the link.
      localUrl: `http://127.0.0.1:${port}`,
      remoteUrl: `http://${SIDES.receiver.address}:${port}`,
      stun: `${SIDES.receiver.address}:${STUN_PORT}`,
      parts,
      async viewer(roomName, query = {}) {
        return openViewer(parts.receiverBrowser.context, stage.localUrl, roomName, query);
      },
      async senderBrowser() {
        if (!parts.senderBrowser) parts.senderBrowser = await launchBrowserIn(link, 'sender');
        return parts.senderBrowser;
      },
      // The room's WHIP log for one room.
      async log(roomName) {
        // From a page in the receiver's namespace: the test process itself is in neither.
        const page = await parts.receiverBrowser.context.newPage();
        try {
          await page.goto(`${stage.localUrl}/log`);
          const log = await page.evaluate(() => fetch('/log').then((r) => r.json()));
          return log.filter((e) => e.room === roomName);
        } finally {
          await page.close();
        }
      },
      // Runs `start()` (which resolves when the sender is done) with a viewer watching, samples
      // everything until it ends, and runs each [ms, action] of `at`, counted from the moment the
      // viewer is live.
      // `viewerQuery`: the viewer page's own parameters ({feedback: 'reports'}).
      async watch(roomName, start, {at = [], everyMs = 250, liveTimeoutMs = 30000, viewerQuery = {}} = {}) {
        const viewer = await stage.viewer(roomName, viewerQuery);
        const probe = await link.startProbe(50);
        const series = [];
        let done = false;
        let liveAt = null;
        const pending = start().finally(() => { done = true; });
        const sampling = (async () => {
          const deadline = Date.now() + liveTimeoutMs;
          while (!done && liveAt === null) {
            if ((await viewer.state()) === 'live') liveAt = Date.now();
            else if (Date.now() > deadline) return;
            else await sleep(50);
          }
          const timers = at.map(([ms, action]) => setTimeout(() => { action().catch(() => {}); }, ms));
          while (!done) {
            const [video, counters] = await Promise.all([videoStats(viewer).catch(() => null), link.counters()]);
            series.push({at: counters.at, t: (counters.at - liveAt) / 1000, video, offered: counters.offered,
              delivered: counters.delivered, dropped: counters.dropped});
            await sleep(everyMs);
          }
          timers.forEach(clearTimeout);
        })();
        const result = await pending;
        await sampling;
        probe.stop();
        const answer = await viewer.answer().catch(() => null);
        await viewer.page.close();
        const rtts = probe.samples.map((s) => ({at: s.at, t: liveAt ? (s.at - liveAt) / 1000 : null, rtt: s.rtt}));
        return {result, series, rtts, liveAt, answer};
      },
      // Our program as the sender, into `roomName`; resolves with what watch() gives and `run`.
      async pushProgram(roomName, extraArgs, options = {}) {
        const args = ['--push-test', '--room', roomName, '--server', stage.remoteUrl, '--stun', stage.stun, ...extraArgs];
        const watched = await stage.watch(roomName, () => runIn(link, 'sender', h.programPath(), args, options.timeoutMs), options);
        return {...watched, run: watched.result};
      },
      async close() {
        for (const b of [parts.senderBrowser, parts.receiverBrowser]) if (b) await b.browser.close().catch(() => {});
        await link.close();
      },
    };
    return stage;
  } catch (err) {
    if (parts.receiverBrowser) await parts.receiverBrowser.browser.close().catch(() => {});
    await link.close();
    throw err;
  }
}

// A program run to its end in one side's namespace, with the harness's result shape.
function runIn(link, side, file, args, timeoutMs = 180000) {
  return h.collectRun(link.spawn(side, file, args), timeoutMs);
}

module.exports = {startImpairedStage, videoStats, launchBrowserIn, runIn};
