'use strict';
// The local viewing room on its own: a browser page publishes over WHIP, another watches.

const test = require('node:test');
const assert = require('node:assert');
const path = require('path');

const root = path.join(__dirname, '..', '..');
const {startRoomServer} = require(path.join(root, 'tools/local-room/room_server.js'));
const {launchBrowser, openViewer, waitUntil} = require(path.join(root, 'tools/local-room/viewer_browser.js'));

async function post(url, body, type = 'application/sdp') {
  const res = await fetch(url, {method: 'POST', body, headers: {'Content-Type': type}});
  return {status: res.status, location: res.headers.get('location'), type: res.headers.get('content-type'), body: await res.text()};
}

// A publisher in the browser: a moving canvas and a tone, offered without trickle.
async function publishFromBrowser(context, baseUrl, room) {
  const page = await context.newPage();
  await page.goto(`${baseUrl}/log`);
  const result = await page.evaluate(async (whipUrl) => {
    const canvas = document.createElement('canvas');
    canvas.width = 320;
    canvas.height = 240;
    const g = canvas.getContext('2d');
    let n = 0;
    setInterval(() => { g.fillStyle = `hsl(${(n++ * 7) % 360},80%,50%)`; g.fillRect(0, 0, 320, 240); }, 33);
    const audio = new AudioContext();
    const osc = audio.createOscillator();
    const dest = audio.createMediaStreamDestination();
    osc.connect(dest);
    osc.start();
    const pc = new RTCPeerConnection();
    window.__publisher = pc;
    pc.addTransceiver(canvas.captureStream(30).getVideoTracks()[0], {direction: 'sendonly'});
    pc.addTransceiver(dest.stream.getAudioTracks()[0], {direction: 'sendonly'});
    await pc.setLocalDescription(await pc.createOffer());
    await new Promise((resolve) => {
      if (pc.iceGatheringState === 'complete') resolve();
      pc.onicegatheringstatechange = () => pc.iceGatheringState === 'complete' && resolve();
    });
    const res = await fetch(whipUrl, {method: 'POST', body: pc.localDescription.sdp, headers: {'Content-Type': 'application/sdp'}});
    const answer = await res.text();
    if (res.status === 201) await pc.setRemoteDescription({type: 'answer', sdp: answer});
    return {status: res.status, location: res.headers.get('location'), answer};
  }, `${baseUrl}/obs/${room}/whip`);
  return {page, ...result};
}

test('local room', async (t) => {
  const {room, url} = await startRoomServer({deafRooms: ['deaf']});
  const {browser, context} = await launchBrowser();
  t.after(async () => {
    await browser.close();
    await room.close();
  });

  await t.test('an unwatched room answers 404 "no such room"', async () => {
    const r = await post(`${url}/obs/nobody/whip`, 'v=0\r\n');
    assert.strictEqual(r.status, 404);
    assert.strictEqual(r.body, 'no such room');
  });

  await t.test('bad requests get clear errors', async () => {
    const viewer = await openViewer(context, url, 'badinput');
    const notSdp = await post(`${url}/obs/badinput/whip`, 'hello');
    assert.strictEqual(notSdp.status, 400);
    assert.strictEqual((await post(`${url}/rooms/badinput/answer/0000`, 'v=0')).status, 404);
    assert.strictEqual((await fetch(`${url}/obs/badinput/whip/0000`, {method: 'DELETE'})).status, 404);
    assert.strictEqual((await fetch(`${url}/obs/a/b/c/d/e`)).status, 404);
    assert.strictEqual((await fetch(`${url}/rooms/%ZZ/events`)).status, 400);
    await viewer.page.close();
  });

  await t.test('a browser publishes and the viewer decodes; DELETE ends it', async () => {
    const viewer = await openViewer(context, url, 'room1');
    const pub = await publishFromBrowser(context, url, 'room1');
    assert.strictEqual(pub.status, 201);
    assert.match(pub.location, /^\/obs\/room1\/whip\/[0-9a-f]{16}$/);
    assert.match(pub.answer, /^v=0\r\n/);
    await viewer.waitForState('live');
    const stats = await waitUntil(async () => {
      const s = await viewer.stats();
      return s.video && s.video.framesDecoded >= 10 && s.audio && s.audio.packetsReceived >= 10 && s;
    }, 20000, 'decoded frames and audio packets');
    assert.strictEqual(stats.video.frameWidth, 320);
    assert.strictEqual(stats.video.frameHeight, 240);
    assert.match(stats.video.codec, /^video\//);
    assert.strictEqual(stats.audio.codec, 'audio/opus');

    const del = await fetch(`${url}${pub.location}`, {method: 'DELETE'});
    assert.strictEqual(del.status, 200);
    await viewer.waitForState('ended');
    assert.strictEqual((await fetch(`${url}${pub.location}`, {method: 'DELETE'})).status, 404);

    const log = await (await fetch(`${url}/log`)).json();
    const mine = log.filter((e) => e.room === 'room1').map((e) => `${e.method} ${e.status}`);
    assert.deepStrictEqual(mine, ['POST 201', 'DELETE 200', 'DELETE 404']);
    await pub.page.close();
    await viewer.page.close();
  });

  await t.test('a deaf room answers every offer but its receiver is unreachable', async () => {
    const offer = ['v=0', 'o=- 1 1 IN IP4 127.0.0.1', 's=-', 't=0 0', 'a=group:BUNDLE 0 1',
      'm=video 9 UDP/TLS/RTP/SAVPF 96', 'a=mid:0', 'a=sendonly', 'a=rtpmap:96 H264/90000',
      'm=audio 9 UDP/TLS/RTP/SAVPF 111', 'a=mid:1', 'a=sendonly', 'a=rtpmap:111 opus/48000/2', ''].join('\r\n');
    const r = await post(`${url}/obs/deaf/whip`, offer);
    assert.strictEqual(r.status, 201);
    assert.strictEqual(r.type, 'application/sdp');
    const sections = r.body.split('\r\nm=').slice(1);
    assert.strictEqual(sections.length, 2);
    assert.match(sections[0], /^video 9 /);
    assert.match(sections[0], /a=mid:0/);
    assert.match(sections[0], /a=candidate:1 1 udp \d+ 127\.0\.0\.1 9 typ host/);
    assert.match(sections[1], /a=rtpmap:111 opus\/48000\/2/);
    assert.match(r.body, /a=setup:active/);
    assert.match(r.body, /a=fingerprint:sha-256 ([0-9A-F]{2}:){31}[0-9A-F]{2}/);
  });
});
