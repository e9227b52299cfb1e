'use strict';
// The shaped path of the impaired-link runs: a UDP relay that delays every datagram (the
// kernel here has no netem) and HTB shaping of one sender's packets on lo.

const dgram = require('dgram');
const {execFileSync} = require('child_process');

const run = (cmd, args) => execFileSync(cmd, args, {stdio: 'pipe'});

// The far end talks to the relay's front socket; the relay talks to `targetPort` from its back
// socket, so the sender there learns the relay as a peer-reflexive candidate.
async function startRelay(targetPort, delayMs) {
  const front = dgram.createSocket('udp4');
  const back = dgram.createSocket('udp4');
  let far = null;
  let open = true;
  front.on('message', (msg, from) => {
    far = {address: from.address, port: from.port};
    setTimeout(() => open && back.send(msg, targetPort, '127.0.0.1'), delayMs);
  });
  back.on('message', (msg) => {
    const to = far;
    if (to) setTimeout(() => open && front.send(msg, to.port, to.address), delayMs);
  });
  await new Promise((r) => front.bind(0, '127.0.0.1', r));
  await new Promise((r) => back.bind(0, '127.0.0.1', r));
  return {
    port: front.address().port,
    close: () => {
      open = false;
      front.close();
      back.close();
    },
  };
}

// What leaves `sourcePort` goes through HTB at `rate` with a byte-limited queue (about 300 ms
// at 2 Mbit/s); everything else on lo passes.
function shape(sourcePort, rate = '2mbit', queueBytes = 75000) {
  run('tc', ['qdisc', 'add', 'dev', 'lo', 'root', 'handle', '1:', 'htb', 'default', '20']);
  run('tc', ['class', 'add', 'dev', 'lo', 'parent', '1:', 'classid', '1:10', 'htb', 'rate', rate,
    'ceil', rate, 'quantum', '1514']);
  run('tc', ['class', 'add', 'dev', 'lo', 'parent', '1:', 'classid', '1:20', 'htb', 'rate',
    '10gbit', 'quantum', '65536']);
  run('tc', ['qdisc', 'add', 'dev', 'lo', 'parent', '1:10', 'handle', '10:', 'bfifo', 'limit',
    String(queueBytes)]);
  run('tc', ['filter', 'add', 'dev', 'lo', 'parent', '1:', 'protocol', 'ip', 'prio', '1', 'u32',
    'match', 'ip', 'sport', String(sourcePort), '0xffff', 'flowid', '1:10']);
}

function unshape() {
  try {
    run('tc', ['qdisc', 'del', 'dev', 'lo', 'root']);
  } catch (e) { /* not shaped */ }
}

// Random loss of what leaves `sourcePort`, by nftables.
function dropRandomly(sourcePort, percent) {
  run('nft', ['add', 'table', 'inet', 'impair']);
  run('nft', ['add', 'chain', 'inet', 'impair', 'out', '{ type filter hook output priority 0 ; }']);
  run('nft', ['add', 'rule', 'inet', 'impair', 'out', 'udp', 'sport', String(sourcePort),
    'numgen', 'random', 'mod', '100', '<', String(percent), 'drop']);
}

function stopDropping() {
  try {
    run('nft', ['delete', 'table', 'inet', 'impair']);
  } catch (e) { /* not dropping */ }
}

module.exports = {startRelay, shape, unshape, dropRandomly, stopDropping};
