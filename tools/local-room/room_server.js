'use strict';
// A local stand-in for the web service's viewing rooms. It relays WHIP signalling between a
// publisher and a browser that watches the room; the browser is the real receiver.
//
//   POST   /obs/<room>/whip           SDP offer -> 201 + SDP answer + Location (404 without a viewer)
//   DELETE /obs/<room>/whip/<id>      ends the resource and tells the viewer
//   GET    /?room=<room>              the viewer page
//   GET    /rooms/<room>/events       the viewer's event stream (server-sent events)
//   POST   /rooms/<room>/answer/<id>  the viewer's SDP answer for one offer
//   GET    /log                       every WHIP request seen, for tests
//
// A room named in `deafRooms` is watched by a built-in receiver that answers every offer with
// a well-formed answer whose only candidate leads nowhere: the publisher can never connect.
// In a room named in `forgedFingerprintRooms` the viewer's answer is passed on with another
// certificate's fingerprint, as a tampering service would.
//
// Like a real service, the server can want an access token (`token`: the POST and DELETE need
// "Authorization: Bearer <token>", else 401) and hand out TURN servers (`iceServerLinks`: Link
// header values sent with every 201). With `ingestPath` set, it also takes the POST at
// /<ingestPath>/<room> (and the DELETE below it), an endpoint the built-in rule does not make.

const http = require('http');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const ROOM_PATTERN = /^[A-Za-z0-9_-]{1,64}$/;
const MAX_BODY_BYTES = 256 * 1024;
const ANSWER_TIMEOUT_MS = 12000;

const viewerPage = fs.readFileSync(path.join(__dirname, 'viewer.html'));

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        reject(new Error('body too large'));
        req.destroy();
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function sendText(res, status, text, headers = {}) {
  res.writeHead(status, {'Content-Type': 'text/plain; charset=utf-8', ...headers});
  res.end(text);
}

// An answer mirroring the offer's sections, from a receiver whose one candidate is the discard
// port on loopback, where nothing listens.
function deafAnswer(offer) {
  const lines = offer.split(/\r?\n/);
  const out = ['v=0', `o=- ${Date.now()} 1 IN IP4 127.0.0.1`, 's=-', 't=0 0'];
  const fingerprint = Array.from(crypto.randomBytes(32), (b) => b.toString(16).padStart(2, '0').toUpperCase()).join(':');
  const ufrag = crypto.randomBytes(4).toString('hex');
  const pwd = crypto.randomBytes(12).toString('hex');
  const groups = lines.filter((l) => l.startsWith('a=group:'));
  out.push(...groups);
  let first = true;
  for (const line of lines) {
    if (line.startsWith('m=')) {
      out.push(line.replace(/^(m=\S+) \d+/, '$1 9'));
      out.push('c=IN IP4 127.0.0.1');
      out.push(`a=ice-ufrag:${ufrag}`, `a=ice-pwd:${pwd}`, `a=fingerprint:sha-256 ${fingerprint}`);
      out.push('a=setup:active', 'a=recvonly', 'a=rtcp-mux');
      if (first) out.push('a=candidate:1 1 udp 2130706431 127.0.0.1 9 typ host');
      first = false;
    } else if (/^a=(mid|rtpmap|fmtp|rtcp-fb|extmap):/.test(line)) {
      out.push(line);
    }
  }
  return out.join('\r\n') + '\r\n';
}

class RoomServer {
  // `answerers`: room -> async (offer SDP) => answer SDP, receivers of the caller's own that
  // watch those rooms in place of a browser.
  constructor({deafRooms = [], forgedFingerprintRooms = [], answerers = {}, token = null,
               iceServerLinks = [], ingestPath = null} = {}) {
    this.deafRooms = new Set(deafRooms);
    this.forgedFingerprintRooms = new Set(forgedFingerprintRooms);
    this.answerers = new Map(Object.entries(answerers));
    this.ingestPath = ingestPath;
    this.token = token;
    this.iceServerLinks = iceServerLinks;
    this.viewers = new Map();   // room -> Set of SSE responses
    this.pending = new Map();   // resource id -> {resolve, timer}
    this.resources = new Map(); // resource id -> room
    this.log = [];
    this.server = http.createServer((req, res) => {
      this.route(req, res).catch((err) => {
        if (!res.headersSent) sendText(res, 400, String(err.message || err));
        else res.end();
      });
    });
  }

  listen(port = 0) {
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(port, '127.0.0.1', () => resolve(this.server.address().port));
    });
  }

  close() {
    for (const set of this.viewers.values()) for (const res of set) res.end();
    for (const p of this.pending.values()) {
      clearTimeout(p.timer);
      p.resolve(null);
    }
    return new Promise((resolve) => {
      this.server.closeAllConnections?.();
      this.server.close(() => resolve());
    });
  }

  broadcast(room, event, data) {
    const set = this.viewers.get(room);
    if (!set) return 0;
    const payload = `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`;
    for (const res of set) res.write(payload);
    return set.size;
  }

  authorized(req) {
    return this.token === null || req.headers.authorization === `Bearer ${this.token}`;
  }

  watched(room) {
    return this.deafRooms.has(room) || this.answerers.has(room) || (this.viewers.get(room)?.size ?? 0) > 0;
  }

  async route(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const parts = url.pathname.split('/').filter((p) => p.length > 0).map(decodeURIComponent);

    if (req.method === 'GET' && url.pathname === '/') {
      res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8', 'Cache-Control': 'no-store'});
      res.end(viewerPage);
      return;
    }
    if (req.method === 'GET' && url.pathname === '/log') {
      res.writeHead(200, {'Content-Type': 'application/json'});
      res.end(JSON.stringify(this.log));
      return;
    }
    const builtIn = parts[0] === 'obs' && parts.length >= 3 && parts[2] === 'whip';
    const ingest = this.ingestPath !== null && parts[0] === this.ingestPath && parts.length >= 2;
    if (builtIn || ingest) {
      const room = parts[1];
      const base = builtIn ? `/obs/${room}/whip` : `/${this.ingestPath}/${room}`;
      const depth = builtIn ? 3 : 2;
      if (!this.authorized(req)) {
        // The token itself is never logged: only whether one came.
        this.log.push({method: req.method, room, at: Date.now(), status: 401, authorization: Boolean(req.headers.authorization)});
        sendText(res, 401, 'a valid access token is needed');
        return;
      }
      if (req.method === 'POST' && parts.length === depth) return this.whipPost(req, res, room, base);
      if (req.method === 'DELETE' && parts.length === depth + 1) return this.whipDelete(res, room, parts[depth]);
    }
    if (parts[0] === 'rooms' && parts.length >= 3 && ROOM_PATTERN.test(parts[1])) {
      if (req.method === 'GET' && parts[2] === 'events' && parts.length === 3) return this.viewerEvents(req, res, parts[1]);
      if (req.method === 'POST' && parts[2] === 'answer' && parts.length === 4) return this.viewerAnswer(req, res, parts[3]);
    }
    sendText(res, 404, 'not found');
  }

  async whipPost(req, res, room, base) {
    const offer = await readBody(req);
    const entry = {method: 'POST', room, at: Date.now(), status: 0, offer};
    this.log.push(entry);
    if (!ROOM_PATTERN.test(room) || !this.watched(room)) {
      entry.status = 404;
      sendText(res, 404, 'no such room');
      return;
    }
    if (!offer.startsWith('v=0')) {
      entry.status = 400;
      sendText(res, 400, 'body is not an SDP offer');
      return;
    }
    const id = crypto.randomBytes(8).toString('hex');
    entry.resource = id;
    let answer;
    if (this.deafRooms.has(room)) {
      answer = deafAnswer(offer);
    } else if (this.answerers.has(room)) {
      answer = await this.answerers.get(room)(offer);
    } else {
      answer = await new Promise((resolve) => {
        const timer = setTimeout(() => {
          this.pending.delete(id);
          resolve(null);
        }, ANSWER_TIMEOUT_MS);
        this.pending.set(id, {resolve, timer});
        this.broadcast(room, 'offer', {id, sdp: offer});
      });
    }
    if (answer !== null && this.forgedFingerprintRooms.has(room)) {
      const forged = Array.from(crypto.randomBytes(32), (b) => b.toString(16).padStart(2, '0').toUpperCase()).join(':');
      answer = answer.replace(/^a=fingerprint:sha-256 .*$/gm, `a=fingerprint:sha-256 ${forged}`);
    }
    if (answer === null) {
      entry.status = 504;
      sendText(res, 504, 'the viewer did not answer');
      return;
    }
    this.resources.set(id, room);
    entry.status = 201;
    entry.answer = answer;
    const headers = {'Content-Type': 'application/sdp', 'Location': `${base}/${id}`};
    if (this.iceServerLinks.length > 0) headers.Link = this.iceServerLinks;
    res.writeHead(201, headers);
    res.end(answer);
  }

  whipDelete(res, room, id) {
    const entry = {method: 'DELETE', room, resource: id, at: Date.now(), status: 0};
    this.log.push(entry);
    if (this.resources.get(id) !== room) {
      entry.status = 404;
      sendText(res, 404, 'no such resource');
      return;
    }
    this.resources.delete(id);
    this.broadcast(room, 'end', {id});
    entry.status = 200;
    sendText(res, 200, 'ended');
  }

  viewerEvents(req, res, room) {
    res.writeHead(200, {'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store', 'Connection': 'keep-alive'});
    res.write(': watching\n\n');
    if (!this.viewers.has(room)) this.viewers.set(room, new Set());
    this.viewers.get(room).add(res);
    req.on('close', () => {
      const set = this.viewers.get(room);
      set?.delete(res);
      if (set && set.size === 0) this.viewers.delete(room);
    });
  }

  async viewerAnswer(req, res, id) {
    const answer = await readBody(req);
    const waiting = this.pending.get(id);
    if (!waiting) {
      sendText(res, 404, 'no such offer');
      return;
    }
    this.pending.delete(id);
    clearTimeout(waiting.timer);
    waiting.resolve(answer);
    sendText(res, 200, 'ok');
  }
}

async function startRoomServer(options = {}) {
  const room = new RoomServer(options);
  const port = await room.listen(options.port ?? 0);
  return {room, port, url: `http://127.0.0.1:${port}`};
}

module.exports = {RoomServer, startRoomServer, deafAnswer};

if (require.main === module) {
  const args = process.argv.slice(2);
  let port = 0;
  const deafRooms = [];
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '--port') port = Number(args[++i]);
    else if (args[i] === '--deaf-room') deafRooms.push(args[++i]);
    else {
      console.error(`usage: room_server.js [--port N] [--deaf-room NAME]...`);
      process.exit(2);
    }
  }
  startRoomServer({port, deafRooms}).then(({url, port: bound}) => {
    console.log(JSON.stringify({listening: bound, viewer: `${url}/?room=<room>`}));
  });
  const stop = () => process.exit(0);
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}
