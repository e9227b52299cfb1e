'use strict';
// A viewer of the local room that is not a browser: werift answers each offer, without
// transport-wide feedback and without REMB, so its receiver reports are all the sender hears
// of the path. Prints one JSON object per line: {"watching": true} once subscribed, then every
// 250 ms {"at", "frames", "packets", "bytes"} (frames: access units closed by their marker).
//
//   node werift_viewer.js ROOM_URL ROOM HOST_ADDRESS

const http = require('http');
const path = require('path');
const {RTCPeerConnection, useH264, useOPUS} = require(path.join(__dirname, '..', '..', '..', 'node_modules', 'werift'));

const [base, room, address] = process.argv.slice(2);
const print = (o) => process.stdout.write(JSON.stringify(o) + '\n');
const counts = {frames: 0, packets: 0, bytes: 0};
let pc = null;

// What a receiver without sender feedback answers: no transport-cc, no goog-remb, no
// transport-wide sequence numbers.
function withoutSenderFeedback(sdp) {
  return sdp.split('\r\n').filter((line) =>
    !/^a=rtcp-fb:\S+ (transport-cc|goog-remb)$/.test(line) &&
    !/^a=extmap:\d+\S* http:\/\/www\.ietf\.org\/id\/draft-holmer-rmcat-transport-wide-cc-extensions-01$/.test(line)).join('\r\n');
}

function post(url, body) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, {method: 'POST'}, (res) => {
      res.resume();
      res.on('end', resolve);
    });
    req.on('error', reject);
    req.end(body);
  });
}

async function answer({id, sdp}) {
  if (pc) await pc.close();
  pc = new RTCPeerConnection({codecs: {video: [useH264()], audio: [useOPUS()]},
    iceAdditionalHostAddresses: [address], iceUseIpv6: false});
  pc.ontrack = ({track}) => {
    if (track.kind !== 'video') return;
    track.onReceiveRtp.subscribe((rtp) => {
      counts.packets++;
      counts.bytes += rtp.payload.length;
      if (rtp.header.marker) counts.frames++;
    });
  };
  await pc.setRemoteDescription({type: 'offer', sdp});
  await pc.setLocalDescription(await pc.createAnswer());
  while (pc.iceGatheringState !== 'complete') await new Promise((r) => setTimeout(r, 20));
  await post(`${base}/rooms/${encodeURIComponent(room)}/answer/${id}`, withoutSenderFeedback(pc.localDescription.sdp));
}

http.get(`${base}/rooms/${encodeURIComponent(room)}/events`, (res) => {
  let buffered = '';
  res.setEncoding('utf8');
  res.on('data', (chunk) => {
    buffered += chunk;
    let end;
    while ((end = buffered.indexOf('\n\n')) >= 0) {
      const message = buffered.slice(0, end);
      buffered = buffered.slice(end + 2);
      if (message.startsWith(': watching')) print({watching: true});
      const event = /^event: (.*)$/m.exec(message)?.[1];
      const data = /^data: (.*)$/m.exec(message)?.[1];
      if (event === 'offer' && data) answer(JSON.parse(data)).catch((err) => print({error: String(err)}));
    }
  });
});
setInterval(() => print({at: Date.now(), ...counts}), 250);
