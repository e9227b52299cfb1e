'use strict';
// The demo's inside: the local room, a headless Chromium watching room "demo", and one timed
// push of the motion source. Prints the program's final record and what the browser decoded,
// and writes the browser's picture as a PNG. Run it in a network namespace with only loopback.
//
//   node demo.js PROGRAM PNG_FILE [SECONDS]

const {spawn} = require('child_process');
const path = require('path');
const fs = require('fs');
const {startRoomServer} = require('./room_server.js');
const {launchBrowser, openViewer, waitUntil} = require('./viewer_browser.js');

const ROOM = 'demo';

function run(program, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, {stdio: ['ignore', 'pipe', 'inherit']});
    let stdout = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.on('error', reject);
    child.on('close', (status) => resolve({status, stdout}));
  });
}

async function main() {
  const [program, pngFile, secondsText = '10'] = process.argv.slice(2);
  if (!program || !pngFile) throw new Error('usage: demo.js PROGRAM PNG_FILE [SECONDS]');
  const seconds = Number(secondsText);
  const {room, url} = await startRoomServer();
  const {browser, context} = await launchBrowser();
  try {
    const viewer = await openViewer(context, url, ROOM);
    console.error(`[demo] room at ${url}, viewer on ${url}/?room=${ROOM}`);
    const args = ['--push-test', '--motion', '--room', ROOM, '--server', url, '--seconds', String(seconds)];
    console.error(`[demo] ${path.basename(program)} ${args.join(' ')}`);
    const pushing = run(program, args);

    // While the stream is up: keep the newest figures, and take the picture near the end.
    let last = null;
    let pictureTaken = false;
    let liveSince = null;
    let ended = false;
    pushing.then(() => { ended = true; });
    while (!ended) {
      const s = await viewer.stats().catch(() => null);
      if (s && s.video) {
        last = s;
        if (liveSince === null && s.video.framesDecoded > 0) liveSince = Date.now();
      }
      if (!pictureTaken && liveSince !== null && Date.now() - liveSince > (seconds - 1.5) * 1000) {
        pictureTaken = await viewer.savePicture(pngFile);
      }
      await new Promise((r) => setTimeout(r, 200));
    }
    const {status, stdout} = await pushing;
    if (!pictureTaken) pictureTaken = await viewer.savePicture(pngFile).catch(() => false);

    process.stdout.write('final telemetry (SorvanNative):\n' + stdout);
    const decoded = last ? {
      frames_decoded: last.video.framesDecoded,
      key_frames_decoded: last.video.keyFramesDecoded,
      width: last.video.frameWidth,
      height: last.video.frameHeight,
      video_codec: last.video.codec,
      frames_per_second: last.video.framesPerSecond,
      video_packets_lost: last.video.packetsLost,
      audio_codec: last.audio ? last.audio.codec : null,
      audio_packets: last.audio ? last.audio.packetsReceived : 0,
    } : null;
    process.stdout.write('what the browser decoded (getStats):\n' + JSON.stringify(decoded, null, 2) + '\n');
    const whip = room.log.filter((e) => e.room === ROOM).map((e) => `${e.method} ${e.status}`);
    process.stdout.write(`WHIP requests seen by the room: ${whip.join(', ')}\n`);
    process.stdout.write(pictureTaken ? `browser picture: ${pngFile}\n` : 'browser picture: none (nothing decoded)\n');
    return status === 0 && decoded && decoded.frames_decoded > 0 ? 0 : 1;
  } finally {
    await browser.close();
    await room.close();
  }
}

main().then((code) => process.exit(code), (err) => {
  console.error(`[demo] ${err.stack || err}`);
  process.exit(1);
});
