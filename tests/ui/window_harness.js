'use strict';
// The real program's window on a private Xvfb, seen and driven from outside the way a user does:
// X tools find the window, screenshots show what is on it, XTEST clicks press its buttons.

const {spawn, execFile} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const {promisify} = require('util');

const e2e = require('../e2e/harness.js');

const execFileAsync = promisify(execFile);

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A condition that throws counts as not met yet: a screenshot taken while the window changes
// size may fail once.
async function waitFor(condition, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  let lastError = null;
  for (;;) {
    try {
      const value = await condition();
      if (value) return value;
    } catch (err) {
      lastError = err;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${what}${lastError ? ` (last error: ${lastError.message})` : ''}`);
    }
    await sleep(150);
  }
}

// The e2e harness's private Xvfb, at the window tests' screen size.
function startXvfb(width = 1920, height = 1200) {
  return e2e.startXvfb(width, height);
}

// The program with its window; its own data folders live in a temporary directory.
function startProgram(program, xvfb, extraEnv = {}, args = []) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'sorvan-window-'));
  const env = {...xvfb.env, HOME: home, XDG_CACHE_HOME: path.join(home, 'cache'),
               XDG_DATA_HOME: path.join(home, 'data'), XDG_CONFIG_HOME: path.join(home, 'config'),
               ...extraEnv};
  const proc = spawn(program, args, {env, stdio: ['ignore', 'pipe', 'pipe']});
  const app = {proc, stdout: '', stderr: '', exit: null};
  proc.stdout.on('data', (d) => { app.stdout += d; });
  proc.stderr.on('data', (d) => { app.stderr += d; });
  app.exited = new Promise((resolve) => proc.on('exit', (code, signal) => {
    app.exit = {code, signal};
    resolve(app.exit);
  }));
  app.stop = async () => {
    if (app.exit === null) proc.kill('SIGKILL');
    await app.exited;
    // The web view's helper processes can outlive the program by a moment and still write their
    // shader cache: retry the removal, and a folder left in /tmp is no test failure.
    try {
      fs.rmSync(home, {recursive: true, force: true, maxRetries: 20, retryDelay: 100});
    } catch (e) {
      process.stderr.write(`window harness: ${home} left behind: ${e.message}\n`);
    }
  };
  return app;
}

async function run(xvfb, command, args, options = {}) {
  const {stdout} = await execFileAsync(command, args, {env: xvfb.env, encoding: options.encoding ?? 'utf8',
                                                      maxBuffer: 64 * 1024 * 1024, timeout: 20000});
  return stdout;
}

// The mapped top-level window of that title (GDK's hidden leader window has it too).
async function findWindow(xvfb, title, timeoutMs = 30000) {
  return waitFor(async () => {
    try {
      const out = await run(xvfb, 'xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]);
      const ids = out.split('\n').filter((l) => l.trim() !== '');
      return ids.length === 1 ? Number(ids[0]) : null;
    } catch {
      return null;  // xdotool exits 1 while nothing matches
    }
  }, timeoutMs, `a visible window titled ${title}`);
}

async function windowInfo(xvfb, id) {
  const info = await run(xvfb, 'xwininfo', ['-id', String(id)]);
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info)[1]);
  const props = await run(xvfb, 'xprop', ['-id', String(id), 'WM_NAME', '_NET_WM_NAME', 'WM_NORMAL_HINTS']);
  return {
    x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'),
    width: field('Width'), height: field('Height'), props,
  };
}

// A screenshot of the window as RGB pixels (ImageMagick's import reads it from the X server).
async function grab(xvfb, id) {
  const data = await run(xvfb, 'import', ['-window', String(id), '-depth', '8', 'ppm:-'], {encoding: 'buffer'});
  return parsePpm(data);
}

async function savePng(xvfb, id, file) {
  fs.mkdirSync(path.dirname(file), {recursive: true});
  await run(xvfb, 'import', ['-window', String(id), file]);
  return file;
}

function parsePpm(buffer) {
  let at = 0;
  const token = () => {
    for (;;) {
      while (at < buffer.length && /\s/.test(String.fromCharCode(buffer[at]))) at++;
      if (buffer[at] === 0x23) {  // '#' comment to the end of the line
        while (at < buffer.length && buffer[at] !== 0x0a) at++;
        continue;
      }
      break;
    }
    const start = at;
    while (at < buffer.length && !/\s/.test(String.fromCharCode(buffer[at]))) at++;
    return buffer.toString('latin1', start, at);
  };
  if (token() !== 'P6') throw new Error('not a binary PPM');
  const width = Number(token());
  const height = Number(token());
  const max = Number(token());
  if (max !== 255) throw new Error(`unexpected PPM depth ${max}`);
  at++;  // the one white space after the header
  const pixels = buffer.subarray(at, at + width * height * 3);
  if (pixels.length !== width * height * 3) throw new Error('short PPM');
  return {
    width, height,
    at: (x, y) => {
      const i = (y * width + x) * 3;
      return [pixels[i], pixels[i + 1], pixels[i + 2]];
    },
  };
}

const near = (a, b, tolerance = 6) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

// Runs of consecutive rows in column x whose pixel satisfies `test`, top to bottom.
function columnRuns(image, x, test, minHeight = 1) {
  const runs = [];
  let start = -1;
  for (let y = 0; y <= image.height; y++) {
    const hit = y < image.height && test(image.at(x, y));
    if (hit && start < 0) start = y;
    if (!hit && start >= 0) {
      if (y - start >= minHeight) runs.push({top: start, bottom: y, height: y - start});
      start = -1;
    }
  }
  return runs;
}

// The main button's look, from a column left of its centred text. The segmented control's
// active half is the only other blue there, and it is much lower than the button.
const BUTTON_LOOKS = {
  blue: (p) => p[2] > 200 && p[0] < 90 && p[1] > 80 && p[1] < 150,
  red: (p) => p[0] > 200 && p[1] < 90 && p[2] < 90,
  // Opacity 0.6 over the page's #0b0e14.
  blueDisabled: (p) => p[2] > 130 && p[2] < 170 && p[0] < 60 && p[1] > 50 && p[1] < 100,
  redDisabled: (p) => p[0] > 120 && p[0] < 160 && p[1] < 60 && p[2] < 60,
};

function mainButton(image) {
  const x = Math.round(image.width * 0.12);
  let best = null;
  for (const [look, test] of Object.entries(BUTTON_LOOKS)) {
    for (const r of columnRuns(image, x, test, 30)) {
      if (!best || r.height > best.height) best = {...r, look, x};
    }
  }
  return best;
}

async function click(xvfb, id, x, y) {
  await run(xvfb, 'xdotool', ['mousemove', '--window', String(id), String(x), String(y), 'click', '1']);
}

async function clipboard(xvfb) {
  return run(xvfb, 'xclip', ['-o', '-selection', 'clipboard']);
}

module.exports = {
  startXvfb, startProgram, findWindow, windowInfo, grab, savePng, columnRuns, mainButton, near, click,
  clipboard, run, waitFor, sleep,
};
