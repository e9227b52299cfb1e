'use strict';
// An impaired link between two network namespaces, made inside whatever namespace runs this
// (the tests run in a fresh one with only loopback up, so nothing reaches another host).
//
//   sender ns                                                    receiver ns
//   127.0.1.1 tap ─ vde_switch ═ wirefilter (delay, bandwidth) ═ vde_switch ─ tap 127.0.2.1
//
// Both ends are loopback-range addresses on the taps (route_localnet, /32 routes; lo keeps only
// 127.0.0.1/32). Random loss and byte counters are nftables rules: loss on what the receiver
// takes in, counters on what the sender puts out ("offered") and what the receiver takes in
// ("delivered"). A process whose socket sits on 127.0.0.1 in the sender namespace is seen on the
// link as 127.0.1.1 (source NAT out, destination NAT in), as behind a one-to-one NAT.
//
//   const link = await createLink({bandwidthBps: 2e6, delayMs: 40, lossPercent: 0});
//   link.spawn('receiver', 'node', ['server.js']);   // runs inside that namespace
//   await link.setBandwidth(0);                      // 0: no bottleneck
//   await link.counters();                           // {offered: {bytes, packets}, delivered: …}
//   await link.close();
//
// Every helper process is started under `setpriv --pdeathsig KILL`, so a test that dies leaves
// no namespace, switch or filter behind.

const {spawn, execFile} = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');

const TAP = 'imp0';
const SIDES = {
  sender: {address: '127.0.1.1', peer: '127.0.2.1'},
  receiver: {address: '127.0.2.1', peer: '127.0.1.1'},
};
// Probe traffic (delay measurement) is neither dropped nor counted as media.
const PROBE_PORT = 47999;
const TABLE = 'impaired';

function run(file, args, {input} = {}) {
  return new Promise((resolve, reject) => {
    const child = execFile(file, args, {encoding: 'utf8'}, (err, stdout, stderr) => {
      if (err) reject(new Error(`${file} ${args.join(' ')}: ${stderr.trim() || err.message}`));
      else resolve(stdout);
    });
    if (input !== undefined) child.stdin.end(input);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForPath(file, ms, what) {
  const deadline = Date.now() + ms;
  while (!fs.existsSync(file)) {
    if (Date.now() > deadline) throw new Error(`${what} did not start`);
    await sleep(20);
  }
}

// One namespace, held open by a sleeping process that dies with us.
async function holdNamespace() {
  const child = spawn('setpriv', ['--pdeathsig', 'KILL', '--', 'unshare', '--net', '--',
    'sh', '-c', 'ip link set lo up && exec sleep infinity'], {stdio: 'ignore'});
  const nsPath = `/proc/${child.pid}/ns/net`;
  const mine = fs.readlinkSync('/proc/self/ns/net');
  const deadline = Date.now() + 5000;
  for (;;) {
    let theirs = null;
    try {
      theirs = fs.readlinkSync(nsPath);
    } catch (err) {
      // not started yet
    }
    if (theirs && theirs !== mine) {
      // lo is up once the shell has exec'd sleep.
      const cmdline = fs.readFileSync(`/proc/${child.pid}/cmdline`, 'utf8');
      if (cmdline.startsWith('sleep')) break;
    }
    if (child.exitCode !== null || Date.now() > deadline) throw new Error('could not make a network namespace');
    await sleep(10);
  }
  return {child, nsPath};
}

function bytesPerSecond(bps) {
  return Math.max(1, Math.round(bps / 8));
}

async function createLink({bandwidthBps = 0, delayMs = 0, lossPercent = 0, queueMs = 150,
  reverseDelayMs = delayMs} = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvan-link-'));
  const children = [];
  const keep = (child) => {
    children.push(child);
    return child;
  };
  const ns = {};
  const link = {dir, sides: SIDES, probePort: PROBE_PORT, ns,
    bandwidthBps, delayMs, reverseDelayMs, lossPercent, queueMs};

  // A command run to its end inside one side's namespace.
  link.exec = (side, file, args, options) => run('nsenter', [`--net=${ns[side].nsPath}`, '--', file, ...args], options);
  // A long-running process inside one side's namespace; it dies with us.
  link.spawn = (side, file, args, options = {}) => keep(spawn('setpriv',
    ['--pdeathsig', 'KILL', '--', 'nsenter', `--net=${ns[side].nsPath}`, '--', file, ...args],
    {stdio: ['ignore', 'pipe', 'pipe'], ...options}));
  // An executable that runs `file` inside one side's namespace (for a browser launcher).
  link.wrapper = (side, file) => {
    const script = path.join(dir, `${side}-${path.basename(file)}`);
    fs.writeFileSync(script, `#!/bin/sh\nexec setpriv --pdeathsig KILL -- nsenter --net=${ns[side].nsPath} -- ${file} "$@"\n`, {mode: 0o755});
    return script;
  };

  try {
    for (const side of Object.keys(SIDES)) ns[side] = await holdNamespace();
    for (const [side, {address, peer}] of Object.entries(SIDES)) {
      const e = (file, ...args) => link.exec(side, file, args);
      await e('ip', 'tuntap', 'add', 'dev', TAP, 'mode', 'tap');
      // 127.0.0.1/8 on lo would claim the peer's address as local.
      await e('ip', 'addr', 'del', '127.0.0.1/8', 'dev', 'lo');
      await e('ip', 'addr', 'add', '127.0.0.1/32', 'dev', 'lo');
      await e('sysctl', '-qw', 'net.ipv4.conf.all.route_localnet=1', `net.ipv4.conf.${TAP}.route_localnet=1`,
        'net.ipv4.conf.all.rp_filter=0', `net.ipv4.conf.${TAP}.rp_filter=0`);
      await e('ip', 'link', 'set', TAP, 'up');
      await e('ip', 'addr', 'add', `${address}/32`, 'dev', TAP);
      await e('ip', 'route', 'add', `${peer}/32`, 'dev', TAP, 'src', address);
      const sock = path.join(dir, `switch-${side}`);
      // The switch's console reads standard input: keep it open and silent.
      const sw = link.spawn(side, 'vde_switch', ['-s', sock, '-t', TAP], {stdio: ['pipe', 'ignore', 'pipe']});
      await waitForPath(path.join(sock, 'ctl'), 5000, `vde_switch (${side})`);
      link[`${side}Switch`] = sw;
    }
    await link.exec('sender', 'nft', ['-f', '-'], {input: senderRules()});
    await link.exec('receiver', 'nft', ['-f', '-'], {input: receiverRules(lossPercent)});

    link.mgmt = path.join(dir, 'wirefilter.mgmt');
    const filterArgs = ['-v', `${path.join(dir, 'switch-sender')}:${path.join(dir, 'switch-receiver')}`,
      '-M', link.mgmt, '-d', `LR${delayMs}`, '-d', `RL${reverseDelayMs}`];
    link.wirefilter = keep(spawn('setpriv', ['--pdeathsig', 'KILL', '--', 'wirefilter', ...filterArgs],
      {stdio: ['pipe', 'ignore', 'pipe']}));
    await waitForPath(link.mgmt, 5000, 'wirefilter');
  } catch (err) {
    for (const c of children.reverse()) c.kill('SIGKILL');
    for (const side of Object.keys(ns)) ns[side].child.kill('SIGKILL');
    fs.rmSync(dir, {recursive: true, force: true});
    throw err;
  }

  // Management commands to wirefilter, one after another; rejects on the first that fails.
  link.command = (...lines) => new Promise((resolve, reject) => {
    const c = net.createConnection(link.mgmt);
    let text = '';
    let pending = null;
    const queue = [...lines];
    const timer = setTimeout(() => {
      c.destroy();
      reject(new Error(`wirefilter did not answer "${pending}"`));
    }, 3000);
    const finish = (err) => {
      clearTimeout(timer);
      c.end();
      if (err) reject(err);
      else resolve();
    };
    c.on('data', (d) => {
      text += d;
      // Each reply ends with a status line ("1000 Success") and the prompt.
      if (!/VDEwf\$ $/.test(text)) return;
      if (pending !== null) {
        const status = /(\d{4}) [^\n]*\n\s*VDEwf\$ $/.exec(text);
        if (!status || status[1] !== '1000') return finish(new Error(`wirefilter: "${pending}": ${text.trim()}`));
      }
      if (queue.length === 0) return finish();
      pending = queue.shift();
      text = '';
      c.write(`${pending}\n`);
    });
    c.on('error', (err) => finish(err));
  });

  // Sender-to-receiver bandwidth in bits per second; 0 lifts the bottleneck. wirefilter's buffer
  // is `queueMs` worth of it (under overload it adds up to about twice that, measured); beyond
  // it the bottleneck drops, as a router's would.
  link.setBandwidth = async (bps) => {
    link.bandwidthBps = bps;
    if (bps > 0) {
      const queueBytes = Math.max(3000, Math.round(bytesPerSecond(bps) * link.queueMs / 1000));
      await link.command(`chanbufsize LR ${queueBytes}`, `bandwidth LR ${bytesPerSecond(bps)}`);
    } else {
      await link.command('bandwidth LR 0', 'chanbufsize LR 0');
    }
  };
  link.setDelay = async (forwardMs, backMs = forwardMs) => {
    link.delayMs = forwardMs;
    link.reverseDelayMs = backMs;
    await link.command(`delay LR ${forwardMs}`, `delay RL ${backMs}`);
  };
  // Random loss of the UDP packets the receiver takes in, in percent (whole numbers).
  link.setLoss = async (percent) => {
    link.lossPercent = percent;
    await link.exec('receiver', 'nft', ['-f', '-'], {input: lossRules(percent)});
  };

  // A net_tool.js mode on one side: its JSON lines as they come, and a wait for one.
  link.tool = (side, mode, args = []) => {
    const child = link.spawn(side, process.execPath, [path.join(__dirname, 'net_tool.js'), mode, ...args.map(String)]);
    const lines = [];
    const waiters = [];
    let buffered = '';
    let stderr = '';
    child.stderr.on('data', (d) => { stderr += d; });
    child.stdout.on('data', (d) => {
      buffered += d;
      let nl;
      while ((nl = buffered.indexOf('\n')) >= 0) {
        const line = JSON.parse(buffered.slice(0, nl));
        buffered = buffered.slice(nl + 1);
        lines.push(line);
        for (const w of [...waiters]) {
          if (w.match(line)) {
            waiters.splice(waiters.indexOf(w), 1);
            w.resolve(line);
          }
        }
      }
    });
    const until = (match, ms = 10000) => {
      const found = lines.find(match);
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const w = {match, resolve};
        waiters.push(w);
        setTimeout(() => {
          if (!waiters.includes(w)) return;
          waiters.splice(waiters.indexOf(w), 1);
          reject(new Error(`${mode} on the ${side} side: nothing matched in ${ms} ms ${stderr}`));
        }, ms);
      });
    };
    return {child, lines, until, stop: () => child.kill('SIGKILL')};
  };

  // Round trips of small probes from the sender to an echo on the receiver, every `everyMs`.
  // The probes queue behind the media at the bottleneck, so their growth is the delay it adds.
  link.startProbe = async (everyMs = 50) => {
    const echo = link.tool('receiver', 'echo', [SIDES.receiver.address, PROBE_PORT]);
    await echo.until((l) => l.listening);
    const probe = link.tool('sender', 'probe', [SIDES.sender.address, SIDES.receiver.address, PROBE_PORT, everyMs]);
    await probe.until((l) => l.rtt !== undefined);
    return {
      samples: probe.lines,
      stop() {
        probe.stop();
        echo.stop();
      },
    };
  };

  link.counters = async () => {
    const read = async (side, name) => {
      const out = JSON.parse(await link.exec(side, 'nft', ['-j', 'list', 'counter', 'inet', TABLE, name]));
      const c = out.nftables.find((x) => x.counter).counter;
      return {bytes: c.bytes, packets: c.packets};
    };
    const [offered, delivered, dropped] = await Promise.all([
      read('sender', 'offered'), read('receiver', 'delivered'), read('receiver', 'dropped')]);
    return {at: Date.now(), offered, delivered, dropped};
  };

  link.close = async () => {
    for (const c of children.reverse()) c.kill('SIGKILL');
    for (const side of Object.keys(ns)) ns[side].child.kill('SIGKILL');
    await sleep(50);
    fs.rmSync(dir, {recursive: true, force: true});
  };
  try {
    await link.setBandwidth(bandwidthBps);
    await link.setDelay(delayMs, reverseDelayMs);
  } catch (err) {
    await link.close();
    throw err;
  }
  return link;
}

// The sender's 127.0.0.1 appears on the link as its tap address, both ways; its UDP output
// (probes aside) is counted.
function senderRules() {
  const {address} = SIDES.sender;
  return `
table inet ${TABLE} {
  counter offered {}
  chain out {
    type filter hook output priority 0; policy accept;
    oifname "${TAP}" meta l4proto udp udp dport != ${PROBE_PORT} counter name offered
  }
}
table ip ${TABLE}_nat {
  chain pre {
    type nat hook prerouting priority -100; policy accept;
    iifname "${TAP}" ip daddr ${address} udp dport != ${PROBE_PORT} dnat to 127.0.0.1
  }
  chain post {
    type nat hook postrouting priority 100; policy accept;
    oifname "${TAP}" ip saddr 127.0.0.1 snat to ${address}
  }
}
`;
}

function lossRules(percent) {
  const p = Math.max(0, Math.min(100, Math.round(percent)));
  const drop = p > 0 ? `numgen random mod 100 < ${p} counter name dropped drop` : '';
  return `
flush chain inet ${TABLE} loss
table inet ${TABLE} {
  chain loss {
    ${drop}
  }
}
`;
}

function receiverRules(percent) {
  return `
table inet ${TABLE} {
  counter delivered {}
  counter dropped {}
  chain loss {}
  chain in {
    type filter hook input priority 0; policy accept;
    iifname "${TAP}" meta l4proto udp udp sport != ${PROBE_PORT} udp dport != ${PROBE_PORT} jump loss
    iifname "${TAP}" meta l4proto udp udp sport != ${PROBE_PORT} udp dport != ${PROBE_PORT} counter name delivered
  }
}
` + lossRules(percent);
}

module.exports = {createLink, SIDES, PROBE_PORT};
