'use strict';
// Debian's Chromium, headless, watching a local room. Used by the demo and the end-to-end tests.

const fs = require('fs');

let playwright;
try {
  playwright = require('playwright-core');
} catch (err) {
  throw new Error('playwright-core is missing: run scripts/install-deps');
}

const CHROMIUM = process.env.SORVAN_CHROMIUM || '/usr/bin/chromium';

// Polls an async condition; resolves with its first truthy value.
async function waitUntil(condition, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

// playwright gives each launch a fresh profile and adds --no-sandbox as root. It passes its
// own --disable-features list, which must stay the only one on the command line.
const BROWSER_ARGS = [
  '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--allow-loopback-in-peer-connection',
  '--autoplay-policy=no-user-gesture-required',
];

async function launchBrowser() {
  const browser = await playwright.chromium.launch({executablePath: CHROMIUM, headless: true, args: BROWSER_ARGS});
  // Without camera and microphone permission Chromium gathers no loopback candidate.
  const context = await browser.newContext({permissions: ['camera', 'microphone']});
  return {browser, context};
}

// `query`: more of the viewer page's parameters, such as {feedback: 'reports'}.
async function openViewer(context, baseUrl, room, query = {}) {
  const page = await context.newPage();
  const extra = Object.entries(query).map(([k, v]) => `&${encodeURIComponent(k)}=${encodeURIComponent(v)}`).join('');
  await page.goto(`${baseUrl}/?room=${encodeURIComponent(room)}${extra}`);
  await page.waitForFunction(() => window.__viewer && window.__viewer.watching, null, {timeout: 15000});
  return {
    page,
    stats: () => page.evaluate(() => window.__viewer.stats()),
    state: () => page.evaluate(() => window.__viewer.state),
    answer: () => page.evaluate(() => window.__viewer.answer),
    ended: () => page.evaluate(() => window.__viewer.ended),
    waitForState: (want, timeout = 20000) =>
      page.waitForFunction((s) => window.__viewer.state === s, want, {timeout}),
    // The picture as the browser decoded it, at the video's own size.
    async savePicture(file) {
      const dataUrl = await page.evaluate(() => {
        const v = document.getElementById('video');
        if (!v.videoWidth) return null;
        const c = document.createElement('canvas');
        c.width = v.videoWidth;
        c.height = v.videoHeight;
        c.getContext('2d').drawImage(v, 0, 0);
        return c.toDataURL('image/png');
      });
      if (!dataUrl) return false;
      fs.writeFileSync(file, Buffer.from(dataUrl.split(',')[1], 'base64'));
      return true;
    },
  };
}

module.exports = {launchBrowser, openViewer, waitUntil, CHROMIUM, BROWSER_ARGS};
