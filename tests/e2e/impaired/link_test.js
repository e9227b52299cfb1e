'use strict';
// The impaired link itself: the bandwidth, delay, queue and loss it is told to have are what
// UDP traffic across it sees, they change while traffic flows, and nothing can leave it.

const test = require('node:test');
const assert = require('node:assert');
const {createLink, SIDES} = require('./link.js');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const SINK_PORT = 40000;

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  return v.length ? v[Math.floor(v.length / 2)] : NaN;
}

// Bits per second between two counter readings.
function rate(a, b, key) {
  return ((b[key].bytes - a[key].bytes) * 8) / ((b.at - a.at) / 1000);
}

// Offered and delivered rates of a UDP stream at `bps` from the sender to a sink, measured over
// `ms` after a second of warm-up.
async function measureStream(link, bps, ms) {
  const sink = link.tool('receiver', 'sink', [SIDES.receiver.address, SINK_PORT]);
  await sink.until((l) => l.listening);
  const blast = link.tool('sender', 'blast', [SIDES.sender.address, SIDES.receiver.address, SINK_PORT, bps, 1000]);
  try {
    await sleep(1000);
    const a = await link.counters();
    await sleep(ms);
    const b = await link.counters();
    return {offered: rate(a, b, 'offered'), delivered: rate(a, b, 'delivered'), a, b};
  } finally {
    blast.stop();
    sink.stop();
  }
}

test('impaired link', async (t) => {
  const link = await createLink({bandwidthBps: 2e6, delayMs: 40, queueMs: 300});
  t.after(() => link.close());

  await t.test('only the two link ends are reachable from either side', async () => {
    for (const [side, {peer}] of Object.entries(SIDES)) {
      const routes = await link.exec(side, 'ip', ['-4', 'route', 'show', 'table', 'all']);
      const unicast = routes.split('\n').filter((l) => l && !l.startsWith('local ') && !l.startsWith('broadcast '));
      assert.deepStrictEqual(unicast.map((l) => l.split(' ')[0]), [peer], routes);
      await assert.rejects(link.exec(side, 'ip', ['route', 'get', '192.0.2.1']), /unreachable/i);
    }
  });

  await t.test('a bottleneck caps what is delivered, not what is offered', async () => {
    const r = await measureStream(link, 4e6, 3000);
    assert.ok(r.offered > 3.6e6 && r.offered < 4.4e6, `offered ${r.offered}`);
    assert.ok(r.delivered > 1.8e6 && r.delivered < 2.2e6, `delivered ${r.delivered}`);
  });

  await t.test('lifting the bottleneck while traffic flows lets it all through', async () => {
    await link.setBandwidth(0);
    try {
      const r = await measureStream(link, 4e6, 2000);
      assert.ok(r.delivered > 0.95 * r.offered, `delivered ${r.delivered} of ${r.offered}`);
      assert.ok(r.delivered > 3.6e6, `delivered ${r.delivered}`);
    } finally {
      await link.setBandwidth(2e6);
    }
  });

  await t.test('idle round trip is twice the one-way delay, and follows a change', async () => {
    const cases = [{forward: 40, back: 40}, {forward: 15, back: 15}, {forward: 0, back: 0}];
    for (const c of cases) {
      await link.setDelay(c.forward, c.back);
      const probe = await link.startProbe(20);
      await sleep(1500);
      probe.stop();
      const rtts = probe.samples.slice(5).map((s) => s.rtt);
      const m = median(rtts);
      const want = c.forward + c.back;
      assert.ok(rtts.length > 30, `${rtts.length} probes`);
      assert.ok(m >= want && m < want + 8, `median round trip ${m} ms for ${want} ms`);
    }
    await link.setDelay(40, 40);
  });

  await t.test('an overfull bottleneck adds delay up to its buffer, then drops', async () => {
    const added = [];
    for (const queueMs of [100, 300]) {
      link.queueMs = queueMs;
      await link.setBandwidth(2e6);
      const probe = await link.startProbe(20);
      await sleep(500);
      const before = probe.samples.length;
      const r = await measureStream(link, 4e6, 2500);
      probe.stop();
      const idle = median(probe.samples.slice(3, before).map((s) => s.rtt));
      // Past the first second and a half of overload the buffer is full: the delay is flat.
      const full = probe.samples.slice(before + 75).map((s) => s.rtt);
      assert.ok(full.length > 20, `${full.length} probes under load`);
      assert.ok(Math.max(...full) - Math.min(...full) < 40, `spread ${Math.min(...full)}..${Math.max(...full)}`);
      // wirefilter's buffer adds up to about twice its nominal length here (measured).
      const a = median(full) - idle;
      assert.ok(a > 0.8 * queueMs && a < 2.2 * queueMs, `added ${a} ms with a ${queueMs} ms buffer`);
      assert.ok(r.delivered < 2.2e6, `delivered ${r.delivered}`);
      added.push(a);
      await sleep(1500);  // drain
    }
    assert.ok(added[1] > added[0] + 150, `added ${added}`);
    link.queueMs = 300;
    await link.setBandwidth(2e6);
  });

  await t.test('random loss drops about that share of what arrives, and can be turned off', async () => {
    await link.setBandwidth(0);
    const cases = [{percent: 5, low: 0.035, high: 0.065}, {percent: 0, low: 0, high: 0}];
    try {
      for (const c of cases) {
        await link.setLoss(c.percent);
        const r = await measureStream(link, 8e6, 3000);
        const dropped = r.b.dropped.packets - r.a.dropped.packets;
        const delivered = r.b.delivered.packets - r.a.delivered.packets;
        const share = dropped / (dropped + delivered);
        assert.ok(delivered > 2000, `${delivered} delivered`);
        assert.ok(share >= c.low && share <= c.high, `lost ${share} at ${c.percent} %`);
      }
    } finally {
      await link.setLoss(0);
      await link.setBandwidth(2e6);
    }
  });
});
