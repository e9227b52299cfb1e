'use strict';
// What the tests of PORTAL capture know of the Wayland desktop they run in
// (tests/support/wayland/wayland-desktop.sh) and how they run the program there.

const fs = require('fs');
const path = require('path');
const h = require(path.join(__dirname, '..', 'e2e', 'harness.js'));

function need(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run this inside wayland-desktop.sh`);
  return value;
}

const desktop = {
  output: () => need('SORVAN_WL_OUTPUT'),
  compositorPid: () => Number(need('SORVAN_WL_SWAY_PID')),
  tokenDir: () => path.join(need('XDG_STATE_HOME'), 'sorvan-native'),
  // How many times the portal has asked its chooser so far.
  chooserAsks() {
    const log = need('SORVAN_WL_CHOOSER_LOG');
    return fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean).length : 0;
  },
  setChooserCancels(cancels) {
    const file = need('SORVAN_WL_CHOOSER_CANCEL');
    if (cancels) fs.writeFileSync(file, '');
    else fs.rmSync(file, {force: true});
  },
  // While held, the chooser is open and does not answer, like a user who has not decided yet.
  setChooserHeld(held) {
    const file = need('SORVAN_WL_CHOOSER_HOLD');
    if (held) fs.writeFileSync(file, '');
    else fs.rmSync(file, {force: true});
  },
  forgetTokens() {
    fs.rmSync(desktop.tokenDir(), {recursive: true, force: true});
  },
  tokenFiles() {
    const dir = desktop.tokenDir();
    return fs.existsSync(dir) ? fs.readdirSync(dir).sort() : [];
  },
};

function benchmark(extra, options = {}) {
  return h.runProgram(['--benchmark-encode', '--monitor', '0', ...extra], {timeoutMs: 60000, ...options});
}

// The stderr lines that contain `text`.
function linesWith(stderr, text) {
  return stderr.split('\n').filter((line) => line.includes(text));
}

module.exports = {desktop, benchmark, linesWith, h};
