'use strict';
// Figures from a watched push's samples (stage.watch): each sample has `t` (seconds since the
// viewer went live), the viewer's video stats, and the link's offered and delivered counters.

// The last sample at or before `t`, or the first one after it when none is.
function sampleAt(series, t) {
  let found = null;
  for (const s of series) {
    if (s.t <= t) found = s;
    else break;
  }
  return found || series[0] || null;
}

// Bits per second of `key` ('offered' or 'delivered') over each whole `step`-second window
// between `from` and `to`.
function windowRates(series, key, from, to, step = 1) {
  const out = [];
  for (let t = from; t + step <= to + 1e-9; t += step) {
    const a = sampleAt(series, t);
    const b = sampleAt(series, t + step);
    if (!a || !b || b.at <= a.at) continue;
    out.push({t, bps: ((b[key].bytes - a[key].bytes) * 8) / ((b.at - a.at) / 1000)});
  }
  return out;
}

function meanRate(series, key, from, to) {
  const a = sampleAt(series, from);
  const b = sampleAt(series, to);
  if (!a || !b || b.at <= a.at) return 0;
  return ((b[key].bytes - a[key].bytes) * 8) / ((b.at - a.at) / 1000);
}

// Frames decoded per second over each whole `step`-second window between `from` and `to`.
function decodePace(series, from, to, step = 1) {
  const out = [];
  for (let t = from; t + step <= to + 1e-9; t += step) {
    const a = sampleAt(series, t);
    const b = sampleAt(series, t + step);
    if (!a?.video || !b?.video || b.at <= a.at) continue;
    out.push({t, fps: (b.video.framesDecoded - a.video.framesDecoded) / ((b.at - a.at) / 1000)});
  }
  return out;
}

// Freezes the viewer counted between `from` and `to`: how many and for how long.
// The viewer's video figures as of `t`: from the last sample at or before it that has them.
function videoAt(series, t) {
  let found = null;
  for (const s of series) {
    if (s.t > t) break;
    if (s.video) found = s.video;
  }
  return found;
}

// Before the first decoded frame there is nothing to freeze: counts start from zero. Chromium
// adds a freeze's length when it ends; only the part after `from` counts, so that a freeze of
// the settling phase that ends just after it is not charged to the steady state.
function freezes(series, from, to) {
  const none = {freezeCount: 0, totalFreezesDuration: 0};
  const a = videoAt(series, from) || none;
  const b = videoAt(series, to) || none;
  // `longest`: the most frozen time that ended between two samples (one freeze, as a rule).
  let seconds = 0;
  let longest = 0;
  let previous = a;
  for (const s of series) {
    if (s.t <= from || s.t > to || !s.video) continue;
    const added = s.video.totalFreezesDuration - previous.totalFreezesDuration;
    if (added > 0) {
      const counted = Math.min(added, s.t - from);
      seconds += counted;
      longest = Math.max(longest, counted);
    }
    previous = s.video;
  }
  return {count: b.freezeCount - a.freezeCount, seconds, longest};
}

// One line of figures per `step` seconds: offered and delivered Mbit/s, frames decoded per
// second, freezes so far, and the probes' median added delay (ms) over `baseMs`.
function trace(series, rtts, baseMs, step = 1) {
  const end = series.length ? series[series.length - 1].t : 0;
  const lines = [];
  for (let t = 0; t + step <= end + 1e-9; t += step) {
    const d = addedDelay(rtts, baseMs, t, t + step);
    const pace = decodePace(series, t, t + step, step)[0];
    const v = videoAt(series, t + step);
    lines.push({t, offered: meanRate(series, 'offered', t, t + step) / 1e6,
      delivered: meanRate(series, 'delivered', t, t + step) / 1e6, fps: pace ? pace.fps : 0,
      freezes: v ? v.freezeCount : 0, added: d.median});
  }
  return lines;
}

function percentile(values, p) {
  const v = [...values].sort((x, y) => x - y);
  if (v.length === 0) return NaN;
  return v[Math.min(v.length - 1, Math.floor(p * v.length))];
}

// Probe round trips between `from` and `to` beyond the idle round trip of the link (twice its
// one-way delay): the queueing the sender causes at the bottleneck. {median, p95} in ms.
function addedDelay(rtts, baseMs, from, to) {
  const inside = rtts.filter((r) => r.t !== null && r.t >= from && r.t <= to).map((r) => r.rtt - baseMs);
  return {median: percentile(inside, 0.5), p95: percentile(inside, 0.95), count: inside.length};
}

// The link's idle round trip: the probes' median before the stream went live, or `fallback`.
function idleRoundTrip(rtts, fallback) {
  const idle = rtts.filter((r) => r.t !== null && r.t < 0).map((r) => r.rtt);
  return idle.length >= 5 ? percentile(idle, 0.5) : fallback;
}

// The first whole second from which every 1 s window up to `to` has an offered rate within
// [low, high] × `bps` and, given probe round trips, a median added delay under `maxAddedMs` (no
// standing queue); null when it never settles.
function settleTime(series, bps, to, {low = 0.5, high = 1.15, rtts = null, baseMs = 0, maxAddedMs = 100} = {}) {
  const w = windowRates(series, 'offered', 0, to);
  let settled = null;
  for (const x of w) {
    const queued = rtts ? addedDelay(rtts, baseMs, x.t, x.t + 1).median >= maxAddedMs : false;
    const inside = x.bps >= low * bps && x.bps <= high * bps && !queued;
    if (inside && settled === null) settled = x.t;
    if (!inside) settled = null;
  }
  return settled;
}

module.exports = {sampleAt, videoAt, windowRates, meanRate, decodePace, freezes, addedDelay, settleTime, percentile, trace, idleRoundTrip};
