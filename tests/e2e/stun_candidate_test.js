'use strict';
// --stun against coturn on 127.0.0.1:3478: the offer carries a server-reflexive candidate when
// the address coturn saw differs from the host candidate, and none when it is the same. A
// source NAT inside this test's own network namespace makes the two differ.

const test = require('node:test');
const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const {spawn, execFileSync} = require('child_process');
const dgram = require('dgram');
const h = require('./harness.js');

const NAT_TABLE = 'sorvan_stun_test';
const MAPPED_TO = '127.0.0.2';

// A STUN Binding answered by 127.0.0.1:3478 within `ms`.
function stunAnswers(ms) {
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
    socket.send(request, 3478, '127.0.0.1');
  });
}

async function startCoturn() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvan-coturn-'));
  fs.writeFileSync(path.join(dir, 'turnserver.conf'), [
    'listening-ip=127.0.0.1', 'listening-port=3478', 'stun-only', 'no-tls', 'no-dtls', 'no-cli', 'simple-log',
    `log-file=${dir}/turn.log`, `pidfile=${dir}/turn.pid`, `userdb=${dir}/turndb`, ''].join('\n'));
  const child = spawn('turnserver', ['-c', path.join(dir, 'turnserver.conf')], {stdio: 'ignore'});
  for (let i = 0; i < 50; i++) {
    if (await stunAnswers(100)) {
      return {
        stop() {
          child.kill('SIGTERM');
          fs.rmSync(dir, {recursive: true, force: true});
        },
      };
    }
  }
  child.kill('SIGKILL');
  throw new Error('coturn did not answer on 127.0.0.1:3478');
}

function nft(...args) {
  execFileSync('nft', args, {stdio: 'pipe'});
}

function candidates(offer) {
  return offer.split('\r\n').filter((l) => l.startsWith('a=candidate:'));
}

test('--stun and the reflexive candidate', async (t) => {
  const stage = await h.startStage();
  const coturn = await startCoturn();
  t.after(async () => {
    coturn.stop();
    try {
      nft('delete', 'table', 'ip', NAT_TABLE);
    } catch (err) {
      // never created
    }
    await stage.close();
  });

  // The room is unwatched: the POST carries the offer and fails fast with 404.
  async function offerOf(room) {
    const run = await h.runProgram(h.pushArgs(stage.server, room, ['--motion', '--no-audio', '--stun', '127.0.0.1:3478']));
    assert.strictEqual(run.status, 1, run.stderr);
    const post = stage.log(room).find((e) => e.method === 'POST');
    assert.ok(post, 'the offer was posted');
    return post.offer;
  }

  await t.test('coturn sees the host address itself: no reflexive candidate', async () => {
    const lines = candidates(await offerOf('direct'));
    assert.strictEqual(lines.length, 1, lines.join('\n'));
    assert.match(lines[0], /^a=candidate:\S+ 1 udp \d+ 127\.0\.0\.1 \d+ typ host$/);
  });

  await t.test('behind a NAT: the reflexive candidate, based on the host one', async () => {
    nft('add', 'table', 'ip', NAT_TABLE);
    nft('add', 'chain', 'ip', NAT_TABLE, 'post', '{ type nat hook postrouting priority 100 ; }');
    nft('add', 'rule', 'ip', NAT_TABLE, 'post', 'ip', 'daddr', '127.0.0.1', 'udp', 'dport', '3478', 'snat', 'to', MAPPED_TO);
    const lines = candidates(await offerOf('natted'));
    assert.strictEqual(lines.length, 2, lines.join('\n'));
    const host = lines[0].match(/ 127\.0\.0\.1 (\d+) typ host$/);
    assert.ok(host, lines[0]);
    const srflx = lines[1].match(/ 127\.0\.0\.2 (\d+) typ srflx raddr 127\.0\.0\.1 rport (\d+)$/);
    assert.ok(srflx, lines[1]);
    assert.strictEqual(srflx[2], host[1]);
  });

  await t.test('a malformed --stun value fails before anything is sent', async () => {
    const run = await h.runProgram(h.pushArgs(stage.server, 'malformed', ['--motion', '--stun', '127.0.0.1:99999']));
    assert.strictEqual(run.status, 1);
    assert.match(run.stderr, /^\[ERROR\] push-test failed: invalid --stun value "127\.0\.0\.1:99999"/m);
    assert.deepStrictEqual(stage.log('malformed'), []);
  });
});
