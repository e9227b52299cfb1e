'use strict';
// Small network processes that run inside one side of the impaired link (each side is its own
// network namespace, so each needs a process of its own). Every mode prints one JSON object per
// line on standard output.
//
//   net_tool.js echo ADDR PORT                       UDP echo
//   net_tool.js probe FROM TO PORT EVERY_MS          round trips to an echo: {"at", "rtt"}
//   net_tool.js blast FROM TO PORT BPS SIZE          UDP at a fixed rate until killed
//   net_tool.js sink ADDR PORT                       {"packets", "bytes"} every 250 ms
//   net_tool.js stun ADDR PORT                       answers STUN Binding requests
//   net_tool.js room                                 the local room on every address: {"port"}

const dgram = require('dgram');
const path = require('path');

const print = (o) => process.stdout.write(JSON.stringify(o) + '\n');
const [mode, ...args] = process.argv.slice(2);

const STUN_COOKIE = 0x2112a442;

// A Binding success response carrying XOR-MAPPED-ADDRESS for `from`; null unless `msg` is a
// well-formed Binding request.
function stunResponse(msg, from) {
  if (msg.length < 20 || msg.readUInt16BE(0) !== 0x0001 || msg.readUInt32BE(4) !== STUN_COOKIE) return null;
  if (msg.readUInt16BE(2) !== msg.length - 20) return null;
  const out = Buffer.alloc(32);
  out.writeUInt16BE(0x0101, 0);
  out.writeUInt16BE(12, 2);
  msg.copy(out, 4, 4, 20);
  out.writeUInt16BE(0x0020, 20);
  out.writeUInt16BE(8, 22);
  out.writeUInt16BE(0x0001, 24);
  out.writeUInt16BE(from.port ^ (STUN_COOKIE >>> 16), 26);
  const ip = from.address.split('.').reduce((a, b) => ((a << 8) | Number(b)) >>> 0, 0);
  out.writeUInt32BE((ip ^ STUN_COOKIE) >>> 0, 28);
  return out;
}

function main() {
  if (mode === 'echo') {
    const [addr, port] = args;
    const s = dgram.createSocket('udp4');
    s.on('message', (m, r) => s.send(m, r.port, r.address));
    s.bind(Number(port), addr, () => print({listening: Number(port)}));
  } else if (mode === 'probe') {
    const [from, to, port, every] = args;
    const s = dgram.createSocket('udp4');
    const t0 = process.hrtime.bigint();
    const nowMs = () => Number(process.hrtime.bigint() - t0) / 1e6;
    s.on('message', (m) => {
      if (m.length < 8) return;
      print({at: Date.now(), rtt: nowMs() - m.readDoubleBE(0)});
    });
    s.bind(0, from, () => {
      setInterval(() => {
        const b = Buffer.alloc(64);
        b.writeDoubleBE(nowMs(), 0);
        s.send(b, Number(port), to);
      }, Number(every));
    });
  } else if (mode === 'blast') {
    const [from, to, port, bps, size] = args.map((a, i) => (i < 2 ? a : Number(a)));
    const s = dgram.createSocket('udp4');
    const payload = Buffer.alloc(size);
    const started = Date.now();
    let sent = 0;
    s.bind(0, from, () => {
      setInterval(() => {
        // Catch up to the rate from the start, a few packets at a time.
        const due = ((Date.now() - started) / 1000) * bps / 8;
        while (sent + size <= due) {
          s.send(payload, port, to);
          sent += size;
        }
      }, 2);
    });
  } else if (mode === 'sink') {
    const [addr, port] = args;
    const s = dgram.createSocket('udp4');
    let packets = 0;
    let bytes = 0;
    s.on('message', (m) => {
      packets++;
      bytes += m.length;
    });
    s.bind(Number(port), addr, () => {
      print({listening: Number(port)});
      setInterval(() => print({at: Date.now(), packets, bytes}), 250);
    });
  } else if (mode === 'stun') {
    const [addr, port] = args;
    const s = dgram.createSocket('udp4');
    s.on('message', (m, r) => {
      const reply = stunResponse(m, r);
      if (reply) s.send(reply, r.port, r.address);
    });
    s.bind(Number(port), addr, () => print({listening: Number(port)}));
  } else if (mode === 'room') {
    // Every address of this namespace is a loopback-range one; the sender reaches the room on
    // the link address, the browser beside it on 127.0.0.1.
    const {RoomServer} = require(path.join(__dirname, '..', '..', '..', 'tools/local-room/room_server.js'));
    const room = new RoomServer();
    room.server.listen(0, '0.0.0.0', () => print({port: room.server.address().port}));
  } else {
    process.stderr.write(`unknown mode ${mode}\n`);
    process.exit(2);
  }
}

main();
