'use strict';
// A Chromium page that publishes a canvas stream into a local room over WHIP, the way our
// program does: one offer, one answer, then media under Chromium's own congestion control.

// Runs in the page. Resolves once connected; window.__sender holds the peer connection.
async function publishCanvas({room, width, height, fps, maxBitrate, degradation}) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  document.body.appendChild(canvas);
  const g = canvas.getContext('2d');
  // Coloured blocks that scroll, with new blocks drawn over them every frame: the encoder always
  // has work, as with a busy screen, without pure noise that no rate could carry.
  const block = 16;
  const small = document.createElement('canvas');
  small.width = width / block;
  small.height = (2 * height) / block;
  const sg = small.getContext('2d');
  const img = sg.createImageData(small.width, small.height);
  for (let i = 0; i < img.data.length; i += 4) {
    const v = Math.random() * 255;
    img.data[i] = v;
    img.data[i + 1] = (v * 7) % 255;
    img.data[i + 2] = 255 - v;
    img.data[i + 3] = 255;
  }
  sg.putImageData(img, 0, 0);
  g.imageSmoothingEnabled = false;
  let frame = 0;
  setInterval(() => {
    frame++;
    g.drawImage(small, 0, -((frame * 4) % height), width, 2 * height);
    for (let i = 0; i < 40; i++) {
      g.fillStyle = `hsl(${Math.random() * 360},80%,50%)`;
      g.fillRect(Math.random() * width, Math.random() * height, 32, 32);
    }
    g.fillStyle = '#fff';
    g.font = '48px sans-serif';
    g.fillText(String(frame), 40, 80);
  }, 1000 / fps);

  const stream = canvas.captureStream(fps);
  const pc = new RTCPeerConnection({iceServers: []});
  const tr = pc.addTransceiver(stream.getVideoTracks()[0], {direction: 'sendonly'});
  const h264 = RTCRtpSender.getCapabilities('video').codecs.filter((c) =>
    c.mimeType === 'video/H264' && /packetization-mode=1/.test(c.sdpFmtpLine || ''));
  const rest = RTCRtpSender.getCapabilities('video').codecs.filter((c) => !h264.includes(c));
  if (h264.length) tr.setCodecPreferences([...h264, ...rest]);
  await pc.setLocalDescription(await pc.createOffer());
  if (pc.iceGatheringState !== 'complete') {
    await new Promise((resolve) => pc.addEventListener('icegatheringstatechange', () => {
      if (pc.iceGatheringState === 'complete') resolve();
    }));
  }
  const res = await fetch(`/obs/${encodeURIComponent(room)}/whip`, {method: 'POST',
    headers: {'Content-Type': 'application/sdp'}, body: pc.localDescription.sdp});
  if (res.status !== 201) throw new Error(`WHIP POST answered ${res.status}`);
  const location = res.headers.get('Location');
  await pc.setRemoteDescription({type: 'answer', sdp: await res.text()});
  const params = tr.sender.getParameters();
  params.encodings[0].maxBitrate = maxBitrate;
  // Unset, Chromium chooses for itself.
  if (degradation) params.degradationPreference = degradation;
  await tr.sender.setParameters(params);
  window.__sender = {pc, location, async stop() {
    pc.close();
    await fetch(location, {method: 'DELETE'});
  }};
  await new Promise((resolve, reject) => {
    const check = () => {
      if (pc.connectionState === 'connected') resolve();
      if (pc.connectionState === 'failed') reject(new Error('ICE failed'));
    };
    pc.addEventListener('connectionstatechange', check);
    check();
  });
}

// The sender's own figures: its outbound target and what it sent.
async function senderStats() {
  const report = await window.__sender.pc.getStats();
  let out = null;
  report.forEach((s) => {
    if (s.type === 'outbound-rtp' && s.kind === 'video') {
      out = {...out, targetBitrate: s.targetBitrate, bytesSent: s.bytesSent, framesEncoded: s.framesEncoded,
        frameWidth: s.frameWidth, frameHeight: s.frameHeight, retransmittedPacketsSent: s.retransmittedPacketsSent};
    }
    if (s.type === 'candidate-pair' && s.nominated && s.state === 'succeeded') {
      out = {...out, availableOutgoingBitrate: s.availableOutgoingBitrate, currentRoundTripTime: s.currentRoundTripTime};
    }
  });
  return out;
}

module.exports = {publishCanvas, senderStats};
