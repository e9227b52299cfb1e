'use strict';
// The control page on its own in Debian's Chromium: the embedded bytes, loaded from a file, with a
// window.ipc that records what the page posts and nothing behind it.
//   SORVAN_PAGE_DUMP=<control_page_dump> node --test control_page_browser_test.js

const test = require('node:test');
const assert = require('node:assert/strict');
const {execFileSync} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const playwright = require('playwright-core');

const CHROMIUM = process.env.SORVAN_CHROMIUM || '/usr/bin/chromium';
const dump = process.env.SORVAN_PAGE_DUMP;
if (!dump) throw new Error('SORVAN_PAGE_DUMP must name the control_page_dump program');

const origin = execFileSync(dump, ['--origin'], {encoding: 'utf8'});
const workDir = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvan-page-'));
const pageFile = path.join(workDir, 'control_page.html');
fs.writeFileSync(pageFile, execFileSync(dump));
const pageUrl = `file://${pageFile}`;

// The host's init script, with a recorder in place of the web view's channel.
const RECORDING_IPC = `
  Object.defineProperty(window, '__sent', { value: [] });
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({ postMessage: (s) => window.__sent.push(s) }),
  });`;

const MONITORS = [
  {adapter_name: 'Virtual GPU', height: 1080, hmonitor: 411, index: 0, is_primary: true, left: 0,
   name: 'DUMMY0', top: 0, width: 1920},
  {adapter_name: '', height: 1024, hmonitor: 412, index: 1, is_primary: false, left: 1920,
   name: 'DUMMY1', top: 0, width: 1280},
];
const WINDOWS = [
  {height: 600, hwnd: 2097154, pid: 4242, process_name: 'game', title: 'A'.repeat(34), width: 800},
  {height: 480, hwnd: 2097160, pid: 4242, process_name: 'game', title: 'B'.repeat(35), width: 640},
  // 17 characters outside the BMP are 34 code units; one more character makes 35.
  {height: 300, hwnd: 2097170, pid: 977, process_name: 'player', title: '🎵'.repeat(17) + 'x', width: 300},
];
const LOCKED_CONTROLS = ['modeWindow', 'modeMonitor', 'sourceSelect', 'audioSourceSelect', 'refreshBtn',
                         'roomSelect', 'audioToggle', 'bitrateSlider'];

let browser;
test.before(async () => {
  browser = await playwright.chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--disable-gpu', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync'],
  });
});
test.after(async () => {
  await browser?.close();
  fs.rmSync(workDir, {recursive: true, force: true});
});

async function openPage({ipc = true, clock = false, viewport = {width: 450, height: 580}} = {}) {
  const context = await browser.newContext({viewport});
  if (ipc) await context.addInitScript(RECORDING_IPC);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  if (clock) await page.clock.install();
  await page.goto(pageUrl);
  return {
    page,
    errors,
    requests,
    sent: () => page.evaluate(() => window.__sent.slice()),
    call: (name, arg) => page.evaluate(([n, a]) => window[n](a), [name, arg]),
    text: (id) => page.locator(`#${id}`).textContent(),
    prop: (id, p) => page.evaluate(([i, q]) => document.getElementById(i)[q], [id, p]),
    options: (id) => page.evaluate((i) => Array.from(document.getElementById(i).options,
        (o) => ({value: o.value, text: o.textContent, pid: o.dataset.pid, idx: o.dataset.idx})), id),
    toast: () => page.evaluate(() => {
      const t = document.getElementById('toast');
      return {text: t.textContent, shown: t.classList.contains('show')};
    }),
    // Sets the slider the way a drag does: a new value, then an input event.
    slide: (v) => page.evaluate((value) => {
      const s = document.getElementById('bitrateSlider');
      s.value = value;
      s.dispatchEvent(new Event('input', {bubbles: true}));
    }, String(v)),
    pct: () => page.evaluate(() => document.getElementById('bitrateSlider').style.getPropertyValue('--pct')),
    activePresets: () => page.evaluate(() =>
      Array.from(document.querySelectorAll('#bitratePills button.active'), (b) => b.dataset.mbps)),
    close: () => context.close(),
  };
}

function startMessage(fields) {
  const m = {cmd: 'start', mode: fields.mode, handle: fields.handle, pid: fields.pid, room: fields.room,
             width: 1920, height: 1080, fps: 60, bitrate: fields.bitrate, audio: fields.audio};
  return JSON.stringify(m);
}

test('loads as one document with its texts, asks for init once and fetches nothing', async () => {
  const p = await openPage();
  assert.equal(await p.page.title(), 'SorvanNative');
  assert.equal(await p.page.evaluate(() => document.documentElement.lang), 'zh-CN');
  assert.equal(await p.page.evaluate(() => document.characterSet), 'UTF-8');
  assert.deepEqual(p.requests, [pageUrl]);
  assert.equal(await p.page.evaluate(() => document.querySelectorAll('[src],link,iframe').length), 0);
  assert.deepEqual(await p.sent(), ['{"cmd":"init"}']);

  const texts = [
    ['refreshBtn', '刷新列表'], ['modeMonitor', '显示器捕获'], ['modeWindow', '窗口捕获'],
    ['copyBtn', '复制链接'], ['bitrateVal', '4.0 Mbps'], ['startBtn', '开始共享屏幕'],
    ['stateText', '就绪'], ['mFps', '0.0'], ['mMs', '0.0'], ['mMbps', '0.0'],
    ['viewerUrlPreview', '/?room=room1'],
  ];
  for (const [id, want] of texts) assert.equal(await p.text(id), want, id);
  const body = await p.page.evaluate(() => document.body.innerText);
  for (const want of ['捕获源', '观战房间号', '码率调整', '1080P 60FPS', '共享游戏声音', '声音来源', ' fps', 'GPU ', ' ms', ' M']) {
    assert.ok(body.includes(want), want);
  }
  assert.equal(await p.text('toast'), '');
  assert.deepEqual(await p.options('roomSelect'), [1, 2, 3, 4].map((n) =>
    ({value: `room${n}`, text: `房间 ${n}`, pid: undefined, idx: undefined})));
  assert.equal(await p.prop('roomSelect', 'value'), 'room1');
  assert.deepEqual(await p.page.evaluate(() => {
    const s = document.getElementById('bitrateSlider');
    return [s.min, s.max, s.step, s.value];
  }), ['2', '15', '0.5', '4']);
  assert.equal(await p.pct(), '15.38%');
  assert.deepEqual(await p.activePresets(), ['4']);
  assert.deepEqual(await p.page.evaluate(() =>
    Array.from(document.querySelectorAll('#bitratePills button'), (b) => [b.dataset.mbps, b.textContent])),
  [['4', '4M'], ['6', '6M'], ['8', '8M'], ['12', '12M']]);
  assert.equal(await p.prop('audioToggle', 'checked'), true);
  assert.equal(await p.prop('modeMonitor', 'className'), 'active');
  assert.equal(await p.prop('modeWindow', 'className'), '');
  assert.equal(await p.prop('startBtn', 'className'), 'cta');
  assert.equal(await p.prop('stateDot', 'className'), 'dot');
  assert.equal(await p.page.evaluate(() => document.querySelector('.badge').textContent), 'S');
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('style tokens and sizes', async () => {
  const p = await openPage();
  const tokens = {
    '--bg': '#0b0e14', '--surface': '#131823', '--surface-2': '#192130', '--border': '#263147',
    '--text': '#e8eef9', '--muted': '#8b9bb7', '--accent': '#3b82f6', '--accent-hover': '#2563eb',
    '--danger': '#ef4444', '--danger-hover': '#dc2626', '--ok': '#22c55e', '--warn': '#f59e0b',
  };
  const rootValues = await p.page.evaluate((names) => {
    const s = getComputedStyle(document.documentElement);
    return names.map((n) => s.getPropertyValue(n).trim());
  }, Object.keys(tokens));
  assert.deepEqual(rootValues, Object.values(tokens));

  // [selector, pseudo element, property, value], read from the computed style.
  const styles = [
    ['body', null, 'font-size', '13px'],
    ['body', null, 'font-family', '"Segoe UI", "Microsoft YaHei UI", system-ui, -apple-system, sans-serif'],
    ['body', null, 'user-select', 'none'],
    ['body', null, 'overflow-x', 'hidden'],
    ['body', null, 'background-color', 'rgb(11, 14, 20)'],
    ['.app', null, 'padding', '16px 18px 14px'],
    ['.app', null, 'row-gap', '12px'],
    ['.app', null, 'flex-direction', 'column'],
    ['.badge', null, 'width', '32px'],
    ['.badge', null, 'height', '32px'],
    ['.badge', null, 'border-radius', '9px'],
    ['.badge', null, 'background-image', 'linear-gradient(135deg, rgb(59, 130, 246), rgb(29, 78, 216))'],
    ['.badge', null, 'color', 'rgb(255, 255, 255)'],
    ['.badge', null, 'font-size', '15px'],
    ['.badge', null, 'font-weight', '700'],
    ['.title', null, 'font-size', '15px'],
    ['.title', null, 'font-weight', '700'],
    ['.card', null, 'border', '1px solid rgb(38, 49, 71)'],
    ['.card', null, 'border-radius', '12px'],
    ['.card', null, 'padding', '12px 14px'],
    ['.card', null, 'row-gap', '10px'],
    ['.card', null, 'background-color', 'rgb(19, 24, 35)'],
    ['#refreshBtn', null, 'padding', '3px 9px'],
    ['#refreshBtn', null, 'font-size', '11px'],
    ['.seg', null, 'background-color', 'rgb(11, 14, 20)'],
    ['#modeMonitor', null, 'background-color', 'rgb(59, 130, 246)'],
    ['#sourceSelect', null, 'border-radius', '8px'],
    ['#sourceSelect', null, 'padding', '8px 10px'],
    ['#sourceSelect', null, 'background-color', 'rgb(25, 33, 48)'],
    ['#viewerUrlPreview', null, 'font-size', '11px'],
    ['#viewerUrlPreview', null, 'color', 'rgb(100, 116, 139)'],
    ['#viewerUrlPreview', null, 'font-weight', '400'],
    ['#bitrateSlider', null, 'height', '6px'],
    ['#bitratePills', null, 'column-gap', '6px'],
    ['#bitratePills button.active', null, 'border-color', 'rgb(59, 130, 246)'],
    ['.switch', null, 'width', '42px'],
    ['.switch', null, 'height', '24px'],
    ['.switch .track', '::before', 'width', '18px'],
    ['.switch .track', '::before', 'height', '18px'],
    ['#startBtn', null, 'border-radius', '12px'],
    ['#startBtn', null, 'padding', '13px 16px'],
    ['#startBtn', null, 'font-size', '15px'],
    ['#startBtn', null, 'font-weight', '700'],
    ['#startBtn', null, 'color', 'rgb(255, 255, 255)'],
    ['#startBtn', null, 'background-image', 'linear-gradient(rgb(59, 130, 246), rgb(37, 99, 235))'],
    ['.status', null, 'background-color', 'rgb(15, 20, 30)'],
    ['.status', null, 'border-radius', '10px'],
    ['.status', null, 'padding', '9px 12px'],
    ['#stateDot', null, 'width', '8px'],
    ['#stateDot', null, 'height', '8px'],
    ['#stateDot', null, 'background-color', 'rgb(100, 116, 139)'],
    ['#toast', null, 'position', 'fixed'],
    ['#toast', null, 'bottom', '58px'],
    ['#toast', null, 'opacity', '0'],
    ['#toast', null, 'font-size', '12px'],
    ['#toast', null, 'padding', '7px 14px'],
    ['#toast', null, 'background-color', 'rgba(15, 23, 42, 0.96)'],
    ['#toast', null, 'border-color', 'rgb(59, 130, 246)'],
    ['#toast', null, 'transition', 'opacity 0.2s'],
  ];
  const got = await p.page.evaluate((rows) => rows.map(([sel, pseudo, prop]) =>
    getComputedStyle(document.querySelector(sel), pseudo).getPropertyValue(prop)), styles);
  styles.forEach(([sel, pseudo, prop, want], i) => assert.equal(got[i], want, `${sel}${pseudo || ''} ${prop}`));

  // The slider's thumb has no computed style of its own to read: its rule is read instead.
  const thumb = await p.page.evaluate(() => {
    for (const sheet of document.styleSheets) {
      for (const rule of sheet.cssRules) {
        if (rule.selectorText && rule.selectorText.includes('::-webkit-slider-thumb')) {
          return [rule.style.width, rule.style.height, rule.style.background, rule.style.border];
        }
      }
    }
    return null;
  });
  assert.deepEqual(thumb, ['16px', '16px', 'rgb(255, 255, 255)', '2.5px solid var(--accent)']);

  const columns = await p.page.evaluate(() =>
    getComputedStyle(document.getElementById('bitratePills')).gridTemplateColumns.split(' '));
  assert.equal(columns.length, 4);
  assert.equal(new Set(columns).size, 1, 'four equal preset columns');

  // Full-width lists and main button; the status bar sits at the very bottom.
  const boxes = await p.page.evaluate(() => {
    const r = (sel) => document.querySelector(sel).getBoundingClientRect();
    return {card: r('.card'), source: r('#sourceSelect'), start: r('#startBtn'), app: r('.app'),
            status: r('.status'), inner: innerHeight, toast: r('#toast'), width: innerWidth};
  });
  assert.equal(boxes.source.width, boxes.card.width - 2 * 14 - 2);
  assert.equal(boxes.start.width, boxes.app.width - 2 * 18);
  assert.equal(boxes.status.bottom, boxes.app.bottom - 14);
  assert.ok(boxes.app.height >= boxes.inner, 'the column is at least the full height');
  assert.equal(boxes.toast.bottom, boxes.inner - 58);
  assert.ok(Math.abs((boxes.toast.left + boxes.toast.right) / 2 - boxes.width / 2) < 1, 'toast centred');

  // The live and disabled looks of the main button and the error and live dots.
  await p.page.evaluate(() => {
    document.getElementById('startBtn').className = 'cta live';
    document.getElementById('stateDot').className = 'dot live';
  });
  assert.equal(await p.page.evaluate(() => getComputedStyle(document.getElementById('startBtn')).backgroundImage),
    'linear-gradient(rgb(239, 68, 68), rgb(220, 38, 38))');
  assert.equal(await p.page.evaluate(() => getComputedStyle(document.getElementById('stateDot')).backgroundColor),
    'rgb(34, 197, 94)');
  await p.page.evaluate(() => {
    document.getElementById('startBtn').disabled = true;
    document.getElementById('refreshBtn').disabled = true;
    document.getElementById('bitrateSlider').disabled = true;
    document.querySelector('#bitratePills button').disabled = true;
  });
  assert.deepEqual(await p.page.evaluate(() => {
    const s = (sel) => getComputedStyle(document.querySelector(sel));
    return [s('#startBtn').opacity, s('#startBtn').cursor, s('#refreshBtn').opacity,
            s('#bitrateSlider').opacity, s('#bitratePills button').opacity];
  }), ['0.6', 'wait', '0.45', '0.45', '0.45']);
  for (const [cls, colour] of [['dot connecting', 'rgb(245, 158, 11)'], ['dot error', 'rgb(239, 68, 68)']]) {
    await p.page.evaluate((c) => { document.getElementById('stateDot').className = c; }, cls);
    assert.equal(await p.page.evaluate(() => getComputedStyle(document.getElementById('stateDot')).backgroundColor), colour);
  }
  await p.close();
});

test('the column fits every window size from the minimum up, without horizontal scrolling', async () => {
  for (const viewport of [{width: 420, height: 520}, {width: 450, height: 580}, {width: 900, height: 1000}]) {
    const p = await openPage({viewport});
    await p.call('__onInit', {encoder_name: 'x', monitors: MONITORS, windows: WINDOWS});
    await p.page.click('#modeWindow');  // the longest option texts
    const box = await p.page.evaluate(() => {
      const r = (sel) => document.querySelector(sel).getBoundingClientRect();
      return {scrollWidth: document.documentElement.scrollWidth, clientWidth: document.documentElement.clientWidth,
              start: r('#startBtn'), source: r('#sourceSelect'), card: r('.card'), status: r('.status'),
              scrollHeight: document.documentElement.scrollHeight};
    });
    const where = JSON.stringify(viewport);
    assert.equal(box.scrollWidth, box.clientWidth, where);
    assert.equal(box.start.width, viewport.width - 36, where);
    assert.ok(box.source.right <= box.card.right, where);
    assert.ok(box.status.bottom <= Math.max(box.scrollHeight, viewport.height), where);
    if (box.scrollHeight <= viewport.height) assert.equal(box.status.bottom, viewport.height - 14, where);
    await p.close();
  }
});

test('window labels are cut after 34 UTF-16 units, with process names, sizes and pids', async () => {
  const p = await openPage();
  await p.call('__onInit', {encoder_name: 'libx264', monitors: [], windows: WINDOWS});
  // No monitors but windows: the first init switches to window mode.
  assert.equal(await p.prop('modeWindow', 'className'), 'active');
  assert.equal(await p.prop('modeMonitor', 'className'), '');
  assert.equal(await p.page.evaluate(() => getComputedStyle(document.getElementById('monitorAudioBox')).display), 'none');
  const labels = ['A'.repeat(34), 'B'.repeat(34) + '…', '🎵'.repeat(17) + '…'];
  assert.deepEqual(await p.options('sourceSelect'), [
    {value: '2097154', text: `[game] ${labels[0]} (800×600)`, pid: '4242', idx: undefined},
    {value: '2097160', text: `[game] ${labels[1]} (640×480)`, pid: '4242', idx: undefined},
    {value: '2097170', text: `[player] ${labels[2]} (300×300)`, pid: '977', idx: undefined},
  ]);
  assert.deepEqual((await p.options('audioSourceSelect')).map((o) => [o.value, o.text]), [
    ['0', '整个系统声音'], ['4242', `[game] ${labels[0]}`], ['4242', `[game] ${labels[1]}`],
    ['977', `[player] ${labels[2]}`],
  ]);
  assert.equal(await p.text('toast'), '', 'init shows no toast');
  await p.close();
});

test('init switches to window mode only when there are windows and no monitors; refresh never does', async () => {
  const cases = [
    {monitors: MONITORS, windows: WINDOWS, mode: 'monitor'},
    {monitors: [], windows: [], mode: 'monitor'},
    {monitors: [], windows: WINDOWS, mode: 'window'},
  ];
  for (const c of cases) {
    const p = await openPage();
    await p.call('__onInit', {encoder_name: 'x', monitors: c.monitors, windows: c.windows});
    assert.equal(await p.prop('modeWindow', 'className'), c.mode === 'window' ? 'active' : '', JSON.stringify(c));
    await p.close();
  }

  const p = await openPage();
  await p.call('__onInit', {encoder_name: 'x', monitors: MONITORS, windows: WINDOWS});
  await p.call('__onSources', {monitors: [], windows: WINDOWS});
  assert.equal(await p.prop('modeMonitor', 'className'), 'active');
  assert.deepEqual(await p.options('sourceSelect'), [], 'no monitors: the list stays empty');
  assert.deepEqual(await p.toast(), {text: '已刷新：3 个窗口 · 0 块显示器', shown: true});

  await p.page.click('#modeWindow');
  await p.call('__onSources', {monitors: MONITORS, windows: []});
  assert.equal(await p.prop('modeWindow', 'className'), 'active');
  assert.deepEqual(await p.options('sourceSelect'),
    [{value: '', text: '未检测到可捕获窗口（点击刷新）', pid: undefined, idx: undefined}]);
  assert.deepEqual(await p.toast(), {text: '已刷新：0 个窗口 · 2 块显示器', shown: true});
  await p.close();
});

test('monitor rows: primary and secondary tags, adapter name or device name', async () => {
  const p = await openPage();
  await p.call('__onInit', {encoder_name: 'x', monitors: MONITORS, windows: []});
  assert.deepEqual(await p.options('sourceSelect'), [
    {value: '411', text: '主屏 · 1920×1080 (Virtual GPU)', pid: undefined, idx: '0'},
    {value: '412', text: '副屏 2 · 1280×1024 (DUMMY1)', pid: undefined, idx: '1'},
  ]);
  assert.deepEqual(await p.page.evaluate(() => {
    const s = getComputedStyle(document.getElementById('monitorAudioBox'));
    return [s.display, s.flexDirection];
  }), ['flex', 'column']);
  // Window mode and back: the box hides and shows again.
  await p.page.click('#modeWindow');
  assert.equal(await p.page.evaluate(() => getComputedStyle(document.getElementById('monitorAudioBox')).display), 'none');
  await p.page.click('#modeMonitor');
  assert.equal(await p.page.evaluate(() => getComputedStyle(document.getElementById('monitorAudioBox')).display), 'flex');
  assert.equal(await p.prop('modeMonitor', 'className'), 'active');
  await p.close();
});

test('refreshing keeps the selected source and sound source while they are listed', async () => {
  const p = await openPage();
  await p.call('__onInit', {encoder_name: 'x', monitors: MONITORS, windows: WINDOWS});
  await p.page.selectOption('#sourceSelect', '412');
  await p.page.selectOption('#audioSourceSelect', '977');
  const newcomer = {height: 250, hwnd: 5, pid: 31, process_name: 'new', title: 'n', width: 250};
  await p.call('__onSources', {monitors: [MONITORS[1], MONITORS[0]], windows: [newcomer, ...WINDOWS].reverse()});
  assert.equal(await p.prop('sourceSelect', 'value'), '412');
  assert.equal(await p.prop('audioSourceSelect', 'value'), '977');
  // Both gone: the first option is selected.
  await p.call('__onSources', {monitors: [MONITORS[0]], windows: [WINDOWS[0]]});
  assert.equal(await p.prop('sourceSelect', 'value'), '411');
  assert.equal(await p.prop('audioSourceSelect', 'value'), '0');

  await p.page.click('#modeWindow');
  await p.call('__onSources', {monitors: MONITORS, windows: WINDOWS});
  await p.page.selectOption('#sourceSelect', '2097170');
  await p.call('__onSources', {monitors: MONITORS, windows: [WINDOWS[2], newcomer]});
  assert.equal(await p.prop('sourceSelect', 'value'), '2097170');
  await p.call('__onSources', {monitors: MONITORS, windows: [newcomer]});
  assert.equal(await p.prop('sourceSelect', 'value'), '5');
  await p.close();
});

test('slider and presets set the bitrate, its text, the active preset and --pct', async () => {
  const p = await openPage();
  await p.call('__onInit', {encoder_name: 'x', monitors: MONITORS, windows: WINDOWS});
  const steps = [
    [() => p.slide(2.5), '2.5 Mbps', '3.85%', []],
    [() => p.page.click('#bitratePills button[data-mbps="12"]'), '12.0 Mbps', '76.92%', ['12']],
    [() => p.slide(15), '15.0 Mbps', '100.00%', []],
    [() => p.slide(2), '2.0 Mbps', '0.00%', []],
    [() => p.slide(8), '8.0 Mbps', '46.15%', ['8']],
    [() => p.page.click('#bitratePills button[data-mbps="6"]'), '6.0 Mbps', '30.77%', ['6']],
    [() => p.page.click('#bitratePills button[data-mbps="12"]'), '12.0 Mbps', '76.92%', ['12']],
  ];
  for (const [act, text, pct, presets] of steps) {
    await act();
    assert.equal(await p.text('bitrateVal'), text);
    assert.equal(await p.pct(), pct, text);
    assert.deepEqual(await p.activePresets(), presets, text);
  }
  assert.equal(await p.prop('bitrateSlider', 'value'), '12');
  await p.page.click('#startBtn');
  const sent = await p.sent();
  assert.equal(JSON.parse(sent.at(-1)).bitrate, 12000000);
  await p.close();
});

test('the start command in monitor mode carries the monitor and the chosen sound source', async () => {
  const p = await openPage();
  await p.call('__onInit', {encoder_name: 'x', monitors: MONITORS, windows: WINDOWS});
  await p.page.selectOption('#sourceSelect', '412');
  await p.page.selectOption('#audioSourceSelect', '977');
  await p.page.selectOption('#roomSelect', 'room3');
  assert.equal(await p.text('viewerUrlPreview'), '/?room=room3');
  await p.slide(6.5);
  await p.page.click('#startBtn');
  assert.deepEqual(await p.sent(), ['{"cmd":"init"}',
    startMessage({mode: 'monitor', handle: 412, pid: 977, room: 'room3', bitrate: 6500000, audio: true})]);

  // Connecting: controls locked, the main button disabled; copy stays usable.
  for (const id of LOCKED_CONTROLS) assert.equal(await p.prop(id, 'disabled'), true, id);
  assert.deepEqual(await p.page.evaluate(() =>
    Array.from(document.querySelectorAll('#bitratePills button'), (b) => b.disabled)), [true, true, true, true]);
  assert.equal(await p.prop('copyBtn', 'disabled'), false);
  assert.equal(await p.prop('startBtn', 'disabled'), true);
  assert.equal(await p.text('startBtn'), '连接中…');
  assert.equal(await p.prop('stateDot', 'className'), 'dot connecting');
  assert.equal(await p.text('stateText'), '连接中…');
  // Idle-only handlers ignore events that still reach them.
  await p.slide(10);
  assert.equal(await p.text('bitrateVal'), '6.5 Mbps');
  await p.page.evaluate(() => document.getElementById('startBtn').click());
  assert.equal((await p.sent()).length, 2, 'a disabled main button sends nothing');
  await p.close();
});

test('the start command in window mode carries the window and its own pid', async () => {
  for (const audio of [true, false]) {
    const p = await openPage();
    await p.call('__onInit', {encoder_name: 'x', monitors: MONITORS, windows: WINDOWS});
    await p.page.click('#modeWindow');
    await p.page.selectOption('#sourceSelect', '2097160');
    // The hidden sound list does not count in window mode.
    await p.page.evaluate(() => { document.getElementById('audioSourceSelect').value = '977'; });
    if (!audio) await p.page.click('.switch');
    assert.equal(await p.prop('audioToggle', 'checked'), audio);
    await p.page.click('#startBtn');
    assert.equal((await p.sent()).at(-1),
      startMessage({mode: 'window', handle: 2097160, pid: 4242, room: 'room1', bitrate: 4000000, audio}));
    await p.close();
  }
});

test('window mode shows why it is unavailable when the session offers no window capture', async () => {
  const reason = 'this desktop\'s screen-sharing portal offers whole monitors only';
  const p = await openPage();
  await p.call('__onInit', {encoder_name: 'x', monitors: MONITORS, windows: [], window_mode_unavailable: reason});
  assert.equal(await p.prop('modeWindow', 'title'), `窗口捕获不可用：${reason}`);
  await p.page.click('#modeWindow');
  assert.deepEqual(await p.options('sourceSelect'),
    [{value: '', text: `窗口捕获不可用：${reason}`, pid: undefined, idx: undefined}]);
  await p.page.click('#startBtn');
  assert.deepEqual(await p.sent(), ['{"cmd":"init"}']);
  // A refresh in a session that captures windows lists them again.
  await p.call('__onSources', {monitors: MONITORS, windows: WINDOWS});
  assert.equal(await p.prop('modeWindow', 'title'), '');
  assert.equal((await p.options('sourceSelect')).length, WINDOWS.length);
  assert.deepEqual(p.errors, []);
  await p.close();
});

test('a start without a valid source only shows a toast', async () => {
  const cases = [
    {monitors: [], windows: [], window: false},
    {monitors: MONITORS, windows: [], window: true},
  ];
  for (const c of cases) {
    const p = await openPage();
    await p.call('__onInit', {encoder_name: 'x', monitors: c.monitors, windows: c.windows});
    if (c.window) await p.page.click('#modeWindow');
    await p.page.click('#startBtn');
    assert.deepEqual(await p.sent(), ['{"cmd":"init"}']);
    assert.deepEqual(await p.toast(), {text: '请先选择一个有效的窗口或显示器', shown: true});
    assert.equal(await p.prop('startBtn', 'disabled'), false);
    assert.equal(await p.text('stateText'), '就绪');
    assert.equal(await p.prop('modeWindow', 'disabled'), false);
    await p.close();
  }
});

test('telemetry drives the state table: connecting, live, stopping, stopped, error', async () => {
  const p = await openPage();
  await p.call('__onInit', {encoder_name: 'x', monitors: MONITORS, windows: WINDOWS});
  await p.page.click('#startBtn');

  for (const state of ['connecting', 'ice_connecting']) {
    await p.call('__onTelemetry', {state, fps: 0, avg_encode_ms: 0, bitrate_mbps: 0});
    assert.equal(await p.prop('stateDot', 'className'), 'dot connecting');
    assert.equal(await p.text('stateText'), '连接中…');
    assert.equal(await p.prop('startBtn', 'disabled'), true);
    assert.equal(await p.text('startBtn'), '连接中…');
  }

  await p.call('__onTelemetry', {state: 'live', room: 'room1', fps: 59.94, avg_encode_ms: 3.456, bitrate_mbps: 7.96});
  assert.deepEqual([await p.text('mFps'), await p.text('mMs'), await p.text('mMbps')], ['59.9', '3.46', '8.0']);
  assert.equal(await p.prop('stateDot', 'className'), 'dot live');
  assert.equal(await p.text('stateText'), '推流中');
  assert.equal(await p.prop('stateText', 'title'), 'room1');
  assert.equal(await p.prop('startBtn', 'disabled'), false);
  assert.equal(await p.prop('startBtn', 'className'), 'cta live');
  assert.equal(await p.text('startBtn'), '停止共享');
  for (const id of LOCKED_CONTROLS) assert.equal(await p.prop(id, 'disabled'), true, id);

  await p.page.click('#startBtn');
  assert.equal((await p.sent()).at(-1), '{"cmd":"stop"}');
  assert.equal(await p.prop('startBtn', 'disabled'), true);
  assert.equal(await p.text('startBtn'), '正在停止…');
  // A periodic record that was on its way stays a record of the session that is stopping.
  await p.call('__onTelemetry', {state: 'live', room: 'room1', fps: 60});
  assert.equal(await p.prop('startBtn', 'disabled'), true);
  assert.equal(await p.text('startBtn'), '正在停止…');
  await p.page.evaluate(() => document.getElementById('startBtn').click());
  assert.equal((await p.sent()).filter((m) => m === '{"cmd":"stop"}').length, 1);

  await p.call('__onTelemetry', {state: 'stopped', room: 'room1', fps: null});
  assert.deepEqual([await p.text('mFps'), await p.text('mMs'), await p.text('mMbps')], ['0.0', '0.00', '0.0']);
  assert.equal(await p.prop('stateDot', 'className'), 'dot');
  assert.equal(await p.text('stateText'), '就绪');
  assert.equal(await p.prop('stateText', 'title'), 'room1', 'the tooltip keeps the last live room');
  assert.equal(await p.prop('startBtn', 'disabled'), false);
  assert.equal(await p.prop('startBtn', 'className'), 'cta');
  assert.equal(await p.text('startBtn'), '开始共享屏幕');
  for (const id of LOCKED_CONTROLS) assert.equal(await p.prop(id, 'disabled'), false, id);

  // Connecting straight to an error, with and without a text.
  await p.page.click('#startBtn');
  await p.call('__onTelemetry', {state: 'error', last_error: 'WHIP POST failed: HTTP 404'});
  assert.equal(await p.prop('stateDot', 'className'), 'dot error');
  assert.equal(await p.text('stateText'), '连接异常');
  assert.equal(await p.prop('startBtn', 'disabled'), false);
  assert.equal(await p.prop('startBtn', 'className'), 'cta');
  assert.equal(await p.text('startBtn'), '开始共享屏幕');
  for (const id of LOCKED_CONTROLS) assert.equal(await p.prop(id, 'disabled'), false, id);
  assert.deepEqual(await p.toast(), {text: '推流失败：WHIP POST failed: HTTP 404', shown: true});
  await p.close();

  const q = await openPage();
  await q.call('__onInit', {encoder_name: 'x', monitors: MONITORS, windows: WINDOWS});
  await q.page.click('#startBtn');
  await q.call('__onTelemetry', {state: 'error', last_error: null});
  assert.equal(await q.text('stateText'), '连接异常');
  assert.deepEqual(await q.toast(), {text: '', shown: false});
  await q.page.click('#startBtn');
  await q.call('__onTelemetry', {state: 'idle'});
  assert.equal(await q.text('stateText'), '就绪');
  assert.equal(await q.prop('stateDot', 'className'), 'dot');
  await q.close();
});

test('copy sends the viewer link on the service origin; a second toast replaces the first for its full time', async () => {
  const p = await openPage({clock: true});
  await p.page.selectOption('#roomSelect', 'room2');
  await p.page.click('#copyBtn');
  const link = `${origin}/?room=room2`;
  assert.match(link, /^https:\/\/[^/]+\/\?room=room2$/);
  assert.deepEqual(await p.sent(), ['{"cmd":"init"}', JSON.stringify({cmd: 'copy_text', text: link})]);
  assert.deepEqual(await p.toast(), {text: `已复制观战链接：${link}`, shown: true});

  await p.page.clock.runFor(1500);
  await p.call('__onSources', {monitors: MONITORS, windows: []});
  assert.deepEqual(await p.toast(), {text: '已刷新：0 个窗口 · 2 块显示器', shown: true});
  await p.page.clock.runFor(2190);
  assert.equal((await p.toast()).shown, true, 'the second toast keeps its 2200 ms');
  await p.page.clock.runFor(20);
  assert.equal((await p.toast()).shown, false);
  await p.close();
});

test('without window.ipc the page sends nothing and keeps working', async () => {
  const p = await openPage({ipc: false});
  assert.equal(await p.page.evaluate(() => typeof window.ipc), 'undefined');
  await p.page.click('#refreshBtn');
  await p.page.click('#copyBtn');
  assert.equal((await p.toast()).text, `已复制观战链接：${origin}/?room=room1`);
  await p.page.click('#bitratePills button[data-mbps="8"]');
  assert.equal(await p.text('bitrateVal'), '8.0 Mbps');
  await p.page.click('#startBtn');
  assert.equal((await p.toast()).text, '请先选择一个有效的窗口或显示器');
  assert.deepEqual(p.errors, []);
  await p.close();
});

// The focused element, as the keyboard sees it.
function focusedControl(page) {
  return page.evaluate(() => {
    const e = document.activeElement;
    if (!e || e === document.body || e === document.documentElement) return {name: 'body'};
    return {name: e.id || `preset ${e.dataset.mbps}`, disabled: e.disabled === true,
            shown: e.getClientRects().length > 0};
  });
}

// Presses Tab until `name` has focus; the names reached on the way, in order.
async function tabTo(page, name, limit = 30) {
  const seen = [];
  for (let i = 0; i < limit; i++) {
    await page.keyboard.press('Tab');
    const f = await focusedControl(page);
    seen.push(f.name);
    if (f.name === name) return seen;
  }
  throw new Error(`${name} never got focus: ${seen.join(', ')}`);
}

async function expectFocusUsable(p, where) {
  const f = await focusedControl(p.page);
  assert.notEqual(f.name, 'body', `${where}: focus is lost`);
  assert.equal(f.disabled, false, `${where}: focus on the disabled ${f.name}`);
  assert.equal(f.shown, true, `${where}: focus on the hidden ${f.name}`);
  return f.name;
}

test('the keyboard alone starts, stops and starts again; focus never rests on a disabled control', async () => {
  const p = await openPage();
  await p.call('__onInit', {encoder_name: 'x', monitors: MONITORS, windows: WINDOWS});
  await tabTo(p.page, 'startBtn');
  await p.page.keyboard.press('Enter');
  assert.equal(JSON.parse((await p.sent()).at(-1)).cmd, 'start');
  assert.equal(await p.prop('startBtn', 'disabled'), true, 'connecting: the main button is disabled');
  assert.equal(await expectFocusUsable(p, 'connecting'), 'copyBtn', 'the next enabled control');
  // Tab goes on at once from there, never to a disabled control.
  for (let i = 0; i < 3; i++) {
    await p.page.keyboard.press('Tab');
    const f = await focusedControl(p.page);
    assert.ok(f.name === 'body' || f.disabled === false, `Tab ${i + 1} while connecting: ${JSON.stringify(f)}`);
  }
  await tabTo(p.page, 'copyBtn');

  // Live: the main button is enabled again and has focus back.
  await p.call('__onTelemetry', {state: 'live', room: 'room1'});
  assert.equal(await expectFocusUsable(p, 'live'), 'startBtn');
  await p.page.keyboard.press('Space');
  assert.equal((await p.sent()).at(-1), '{"cmd":"stop"}');
  assert.equal(await p.prop('startBtn', 'disabled'), true, 'stopping: the main button is disabled');
  assert.equal(await expectFocusUsable(p, 'stopping'), 'copyBtn');

  await p.call('__onTelemetry', {state: 'stopped', room: 'room1'});
  assert.equal(await expectFocusUsable(p, 'stopped'), 'startBtn');
  await p.page.keyboard.press('Enter');
  const starts = (await p.sent()).filter((m) => JSON.parse(m).cmd === 'start');
  assert.equal(starts.length, 2, 'started again');
  await expectFocusUsable(p, 'connecting again');

  // A failed start: the main button is back, with focus, and Shift+Tab walks back from it.
  await p.call('__onTelemetry', {state: 'error', last_error: 'WHIP POST failed: HTTP 404'});
  assert.equal(await expectFocusUsable(p, 'error'), 'startBtn');
  await p.page.keyboard.press('Shift+Tab');
  assert.equal(await expectFocusUsable(p, 'Shift+Tab after the error'), 'audioSourceSelect');

  assert.deepEqual(p.errors, []);
  await p.close();
});

const ACCENT_RING = {style: 'solid', width: '2px', color: 'rgb(59, 130, 246)'};

test('every control reached by the keyboard shows a focus ring in the accent colour', async () => {
  const p = await openPage();
  await p.call('__onInit', {encoder_name: 'x', monitors: MONITORS, windows: WINDOWS});
  // The switch's own box is invisible: its track carries the ring.
  const ringOf = () => p.page.evaluate(() => {
    const e = document.activeElement;
    const box = e.type === 'checkbox' ? e.nextElementSibling : e;
    const s = getComputedStyle(box);
    return {style: s.outlineStyle, width: s.outlineWidth, color: s.outlineColor};
  });
  const rings = {};
  for (let i = 0; i < 20; i++) {
    await p.page.keyboard.press('Tab');
    const f = await focusedControl(p.page);
    if (f.name === 'body' || f.name in rings) break;
    rings[f.name] = await ringOf();
  }
  const controls = ['refreshBtn', 'modeMonitor', 'modeWindow', 'sourceSelect', 'roomSelect', 'copyBtn',
                    'bitrateSlider', 'preset 4', 'preset 6', 'preset 8', 'preset 12', 'audioToggle',
                    'audioSourceSelect', 'startBtn', 'advancedSummary'];
  assert.deepEqual(Object.keys(rings), controls, 'the keyboard reaches every control, in page order');
  for (const name of controls) assert.deepEqual(rings[name], ACCENT_RING, name);
  // Only where focus is.
  await p.page.evaluate(() => document.activeElement.blur());
  assert.deepEqual(await p.page.evaluate(() =>
    ['#startBtn', '#bitrateSlider', '.switch .track', '#sourceSelect'].map((sel) =>
      getComputedStyle(document.querySelector(sel)).outlineStyle)), ['none', 'none', 'none', 'none']);
  await p.close();
});

const LONG_WINDOWS = [
  {height: 720, hwnd: 31, pid: 51, process_name: 'wide-process-name', title: 'W'.repeat(40), width: 1280},
  {height: 720, hwnd: 32, pid: 52, process_name: '播放器', title: '这是一个很长的中文窗口标题，用来检查截断是否正确工作', width: 1280},
  {height: 100, hwnd: 33, pid: 53, process_name: 'a', title: 'b', width: 100},
];

// The closed list's label against the list: [label box, list box, needs cutting, its text].
function closedLabel(page, id) {
  return page.evaluate((i) => {
    const select = document.getElementById(i);
    const label = select.parentElement.querySelector('.pick-label');
    const s = getComputedStyle(label);
    return {
      text: label.textContent, option: select.selectedOptions[0].textContent,
      label: label.getBoundingClientRect().toJSON(), list: select.getBoundingClientRect().toJSON(),
      cut: label.scrollWidth > label.clientWidth, overflow: s.overflow, textOverflow: s.textOverflow,
      whiteSpace: s.whiteSpace, listColour: getComputedStyle(select).color, labelColour: s.color,
      opacity: s.opacity,
    };
  }, id);
}

test('at the minimum width a long choice is cut with an ellipsis left of the arrow; a short one is whole', async () => {
  const p = await openPage({viewport: {width: 420, height: 520}});
  await p.call('__onInit', {encoder_name: 'x', monitors: MONITORS, windows: LONG_WINDOWS});
  await p.page.click('#modeWindow');
  for (const [hwnd, cut] of [['31', true], ['32', true], ['33', false]]) {
    await p.page.selectOption('#sourceSelect', hwnd);
    const c = await closedLabel(p.page, 'sourceSelect');
    assert.equal(c.text, c.option, hwnd);
    assert.equal(c.cut, cut, hwnd);
    assert.equal(c.label.left, c.list.left + 11, 'the list\'s own padding');
    assert.ok(c.label.right <= c.list.right - 20, `clear of the arrow: ${JSON.stringify(c)}`);
    assert.deepEqual([c.overflow, c.textOverflow, c.whiteSpace], ['hidden', 'ellipsis', 'nowrap']);
    // Only the label shows the text.
    assert.equal(c.listColour, 'rgba(0, 0, 0, 0)');
    assert.equal(c.labelColour, 'rgb(232, 238, 249)');
  }
  // The sound list the same way; a keyboard change shows at once.
  await p.page.click('#modeMonitor');
  await p.page.selectOption('#audioSourceSelect', '52');
  assert.equal((await closedLabel(p.page, 'audioSourceSelect')).cut, true);
  await p.page.focus('#audioSourceSelect');
  await p.page.keyboard.press('ArrowDown');
  const next = await closedLabel(p.page, 'audioSourceSelect');
  assert.equal(next.text, '[a] b');
  assert.equal(next.cut, false);
  // Locked lists dim their label with them.
  await p.page.click('#startBtn');
  assert.equal((await closedLabel(p.page, 'sourceSelect')).opacity, '0.45');
  await p.close();
});

test('the lists keep one height for Latin and Chinese labels, and open in the page\'s dark colours', async () => {
  const p = await openPage({viewport: {width: 420, height: 520}});
  await p.call('__onInit', {encoder_name: 'x', monitors: MONITORS, windows: LONG_WINDOWS});
  await p.page.click('#modeWindow');
  const heights = [];
  for (const hwnd of ['31', '32']) {
    await p.page.selectOption('#sourceSelect', hwnd);
    heights.push(await p.page.evaluate(() => {
      const s = document.getElementById('sourceSelect');
      return [s.getBoundingClientRect().height, s.parentElement.querySelector('.pick-label').getBoundingClientRect().height,
              document.getElementById('startBtn').getBoundingClientRect().top];
    }));
  }
  assert.deepEqual(heights[0], heights[1], 'nothing below moves');
  assert.equal(heights[0][0], 34);
  assert.deepEqual(await p.page.evaluate(() => {
    const s = getComputedStyle(document.getElementById('sourceSelect'));
    const o = getComputedStyle(document.querySelector('#sourceSelect option'));
    return [s.colorScheme, o.backgroundColor, o.color, s.lineHeight];
  }), ['dark', 'rgb(25, 33, 48)', 'rgb(232, 238, 249)', '16px']);
  await p.close();
});

test('the advanced settings go into the start command only when set; secrets are password fields', async () => {
  const p = await openPage();
  await p.call('__onInit', {encoder_name: 'x', monitors: MONITORS, windows: WINDOWS});
  assert.equal(await p.prop('advanced', 'open'), false);
  assert.equal(await p.prop('turnPass', 'type'), 'password');
  assert.equal(await p.prop('whipToken', 'type'), 'password');
  await p.page.click('#advanced summary');
  await p.page.fill('#turnUrl', ' turns:turn.example:443 ');
  await p.page.fill('#turnUser', 'alice');
  await p.page.fill('#turnPass', 'pw-1');
  await p.page.click('#advanced .switch');
  await p.page.fill('#whipToken', 'tok-2');
  await p.page.click('#startBtn');
  const sent = JSON.parse((await p.sent()).at(-1));
  assert.deepEqual(sent, {...JSON.parse(startMessage({mode: 'monitor', handle: 411, pid: 0, room: 'room1',
    bitrate: 4000000, audio: true})), turn: 'turns:turn.example:443', turn_user: 'alice', turn_pass: 'pw-1',
  token: 'tok-2', relay_only: true});
  for (const id of ['turnUrl', 'turnUser', 'turnPass', 'relayOnly', 'whipUrl', 'whipToken']) {
    assert.equal(await p.prop(id, 'disabled'), true, id);
  }
  // How the session got through shows while it is live.
  await p.call('__onTelemetry', {state: 'live', candidate_type: 'relay', relay_transport: 'tls'});
  assert.equal(await p.text('routeText'), '· 中继 tls');
  await p.call('__onTelemetry', {state: 'live', candidate_type: 'host', relay_transport: null});
  assert.equal(await p.text('routeText'), '· 直连');
  await p.call('__onTelemetry', {state: 'stopped'});
  assert.equal(await p.text('routeText'), '');
  assert.deepEqual(p.errors, []);
  await p.close();
});
