'use strict';
// A push into Chromium while someone else on the machine sprays DTLS alerts, junk records and
// ClientHellos at the program's UDP port from the moment it is bound: none of it may reach the
// program's DTLS, and the viewer still decodes the stream.

const test = require('node:test');
const assert = require('node:assert');
const dgram = require('dgram');
const fs = require('fs');
const crypto = require('crypto');
const h = require('./harness.js');

// A plaintext fatal alert (handshake_failure), 15 bytes.
const ALERT = Buffer.from([21, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 40]);
// A handshake record of one byte, 14 bytes.
const JUNK = Buffer.from([22, 0xfe, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1]);

// A well-formed DTLS 1.2 ClientHello without a cookie, offering use_srtp.
function clientHello() {
  const extensions = Buffer.concat([
    Buffer.from([0x00, 0x0e, 0x00, 0x05, 0x00, 0x02, 0x00, 0x01, 0x00]),  // use_srtp
    Buffer.from([0x00, 0x0a, 0x00, 0x04, 0x00, 0x02, 0x00, 0x17]),  // supported_groups: P-256
    Buffer.from([0x00, 0x0b, 0x00, 0x02, 0x01, 0x00]),  // ec_point_formats
    Buffer.from([0x00, 0x0d, 0x00, 0x04, 0x00, 0x02, 0x04, 0x03]),  // ecdsa_secp256r1_sha256
  ]);
  const body = Buffer.concat([
    Buffer.from([0xfe, 0xfd]),
    crypto.randomBytes(32),
    Buffer.from([0]),  // session id
    Buffer.from([0]),  // cookie
    Buffer.from([0x00, 0x02, 0xc0, 0x2b]),  // ECDHE-ECDSA-AES128-GCM-SHA256
    Buffer.from([0x01, 0x00]),
    Buffer.from([extensions.length >> 8, extensions.length & 0xff]),
    extensions,
  ]);
  const u24 = (n) => Buffer.from([(n >> 16) & 0xff, (n >> 8) & 0xff, n & 0xff]);
  const handshake = Buffer.concat([Buffer.from([1]), u24(body.length), Buffer.from([0, 0]), u24(0), u24(body.length), body]);
  const record = Buffer.concat([
    Buffer.from([22, 0xfe, 0xff, 0, 0, 0, 0, 0, 0, 0, 0]),
    Buffer.from([handshake.length >> 8, handshake.length & 0xff]),
    handshake,
  ]);
  return record;
}

// The UDP port a process has bound, read from /proc: its socket inodes matched with the table.
function boundUdpPort(pid) {
  let inodes;
  try {
    inodes = new Set(fs.readdirSync(`/proc/${pid}/fd`).map((fd) => {
      try {
        const m = /^socket:\[(\d+)\]$/.exec(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
        return m ? m[1] : null;
      } catch (err) {
        return null;
      }
    }).filter(Boolean));
  } catch (err) {
    return null;
  }
  const lines = fs.readFileSync('/proc/net/udp', 'utf8').split('\n').slice(1);
  for (const line of lines) {
    const f = line.trim().split(/\s+/);
    if (f.length > 9 && inodes.has(f[9])) {
      const port = parseInt(f[1].split(':')[1], 16);
      if (port !== 0) return port;
    }
  }
  return null;
}

// Sprays from three source ports of its own; `sent` counts the datagrams, `beforeOffer` those
// that left before the program's offer reached the room.
function startSpray(pid, offerSeen) {
  const senders = [0, 1, 2].map(() => dgram.createSocket('udp4'));
  const kinds = [ALERT, JUNK, clientHello(), clientHello()];
  const spray = {sent: 0, beforeOffer: 0, port: null, stop: null};
  let running = true;
  const tick = () => {
    if (!running) return;
    if (spray.port === null) spray.port = boundUdpPort(pid);
    if (spray.port !== null) {
      for (const s of senders) {
        for (const d of kinds) {
          s.send(d, spray.port, '127.0.0.1');
          spray.sent += 1;
          if (!offerSeen()) spray.beforeOffer += 1;
        }
      }
    }
    setTimeout(tick, spray.port === null ? 1 : 2);
  };
  tick();
  spray.stop = () => {
    running = false;
    for (const s of senders) s.close();
  };
  return spray;
}

test('a push while an off-path sender sprays alerts and ClientHellos from the first moment', async () => {
  const stage = await h.startStage();
  try {
    const room = 'sprayed';
    let spray = null;
    const {run, lastVideo} = await h.pushToViewer(stage, room, ['--motion', '--no-audio', '--seconds', '6'], {
      onSpawn: (child) => {
        spray = startSpray(child.pid, () => stage.log(room).length > 0);
      },
    });
    spray.stop();
    assert.strictEqual(run.status, 0, run.stderr);
    assert.ok(spray.beforeOffer > 0, 'the spray began before the offer was posted');
    assert.ok(spray.sent > 1000, `sprayed ${spray.sent}`);
    const report = run.report;
    assert.strictEqual(report.state, 'stopped');
    assert.strictEqual(report.connected, true);
    assert.strictEqual(report.last_error, null);
    assert.ok(lastVideo, 'the viewer saw video');
    assert.ok(lastVideo.video.framesDecoded >= 0.9 * report.video_frames_sent,
      `decoded ${lastVideo.video.framesDecoded} of ${report.video_frames_sent} sent`);
    assert.ok(report.video_frames_sent > 60, `video_frames_sent ${report.video_frames_sent}`);
  } finally {
    await stage.close();
  }
});
