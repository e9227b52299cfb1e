'use strict';
// coturn with long-term credentials on loopback, and a firewall that leaves the relay as the
// only UDP path between the program and the browser. Both run on 127.0.0.1 with ports from the
// system's ephemeral range; coturn listens and relays on ports below it, so a rule on ports
// tells the two kinds of traffic apart.

const fs = require('fs');
const os = require('os');
const path = require('path');
const dgram = require('dgram');
const {spawn, execFileSync} = require('child_process');

const TURN_PORT = 3478;
const TLS_PORT = 5349;
const RELAY_PORTS = [20000, 20199];
const USER = 'sorvan';
const PASSWORD = 'relay-pass-5b1e';
const REALM = 'sorvan.test';
const FIREWALL = 'sorvan_relay_only';

function stunAnswers(port, ms) {
  return new Promise((resolve) => {
    const socket = dgram.createSocket('udp4');
    const request = Buffer.alloc(20);
    request.writeUInt16BE(0x0001, 0);
    request.writeUInt32BE(0x2112a442, 4);
    const timer = setTimeout(() => {
      socket.close();
      resolve(false);
    }, ms);
    socket.on('message', () => {
      clearTimeout(timer);
      socket.close();
      resolve(true);
    });
    socket.send(request, port, '127.0.0.1');
  });
}

// A self-signed certificate for 127.0.0.1: the program trusts it only when SSL_CERT_FILE
// names it.
function makeCertificate(dir) {
  const cert = path.join(dir, 'cert.pem');
  const key = path.join(dir, 'key.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1'],
  {stdio: 'pipe'});
  return {cert, key};
}

// `lifetime`: the longest allocation coturn grants, so that a short run sees refreshes. UDP and
// TCP on TURN_PORT, TLS on TLS_PORT.
async function startCoturn({lifetime = 3600} = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvan-turn-'));
  const log = path.join(dir, 'turn.log');
  const {cert, key} = makeCertificate(dir);
  fs.writeFileSync(path.join(dir, 'turnserver.conf'), [
    `tls-listening-port=${TLS_PORT}`, `cert=${cert}`, `pkey=${key}`,
    'listening-ip=127.0.0.1', `listening-port=${TURN_PORT}`, 'relay-ip=127.0.0.1',
    `min-port=${RELAY_PORTS[0]}`, `max-port=${RELAY_PORTS[1]}`, 'lt-cred-mech', `user=${USER}:${PASSWORD}`,
    `realm=${REALM}`, 'allow-loopback-peers', `max-allocate-lifetime=${lifetime}`, 'no-dtls', 'no-cli',
    'verbose', 'simple-log', `log-file=${log}`, `pidfile=${dir}/turn.pid`, `userdb=${dir}/turndb`, ''].join('\n'));
  const child = spawn('turnserver', ['-c', path.join(dir, 'turnserver.conf')], {stdio: 'ignore'});
  for (let i = 0; i < 50; i++) {
    if (await stunAnswers(TURN_PORT, 100)) {
      return {
        url: `turn:127.0.0.1:${TURN_PORT}`,
        urls: {
          udp: `turn:127.0.0.1:${TURN_PORT}?transport=udp`,
          tcp: `turn:127.0.0.1:${TURN_PORT}?transport=tcp`,
          tls: `turns:127.0.0.1:${TLS_PORT}`,
        },
        certificate: cert,
        user: USER,
        password: PASSWORD,
        // Everything coturn logged so far (simple-log writes one file).
        log() {
          return fs.readdirSync(dir).filter((f) => f.startsWith('turn') && f.endsWith('.log'))
            .map((f) => fs.readFileSync(path.join(dir, f), 'utf8')).join('');
        },
        stop() {
          child.kill('SIGTERM');
          fs.rmSync(dir, {recursive: true, force: true});
        },
      };
    }
  }
  child.kill('SIGKILL');
  throw new Error(`coturn did not answer on 127.0.0.1:${TURN_PORT}`);
}

function nft(...args) {
  execFileSync('nft', args, {stdio: 'pipe'});
}

// Drops every UDP datagram on loopback that neither comes from nor goes to coturn.
function blockDirectUdp() {
  const ports = `{ ${TURN_PORT}, ${RELAY_PORTS[0]}-${RELAY_PORTS[1]} }`;
  nft('add', 'table', 'ip', FIREWALL);
  nft('add', 'chain', 'ip', FIREWALL, 'out', '{ type filter hook output priority 0 ; }');
  nft('add', 'rule', 'ip', FIREWALL, 'out', 'udp', 'sport', '!=', ports, 'udp', 'dport', '!=', ports, 'counter', 'drop');
}

// Datagrams the firewall dropped so far.
function droppedDirect() {
  const out = execFileSync('nft', ['list', 'table', 'ip', FIREWALL], {encoding: 'utf8'});
  const m = out.match(/counter packets (\d+)/);
  return m ? Number(m[1]) : 0;
}

function unblock() {
  try {
    nft('delete', 'table', 'ip', FIREWALL);
  } catch (err) {
    // never created
  }
}

module.exports = {startCoturn, blockDirectUdp, droppedDirect, unblock, TURN_PORT, TLS_PORT};
