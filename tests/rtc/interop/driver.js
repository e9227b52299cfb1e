'use strict';
// Runs the publish driver and speaks its JSON-lines protocol.

const {spawn} = require('child_process');
const readline = require('readline');

function startDriver(path, args = []) {
  const child = spawn(path, args, {stdio: ['pipe', 'pipe', 'inherit']});
  const lines = [];
  const waiters = [];
  let exited = null;
  readline.createInterface({input: child.stdout}).on('line', (text) => {
    let message;
    try {
      message = JSON.parse(text);
    } catch (err) {
      console.log(`driver said: ${text}`);
      return;
    }
    if (message.type !== 'stats') console.log(`driver: ${text.slice(0, 300)}`);
    lines.push(message);
    for (const w of waiters.splice(0)) w();
  });
  const exitedPromise = new Promise((resolve) => child.on('exit', (code) => {
    exited = code;
    for (const w of waiters.splice(0)) w();
    resolve(code);
  }));
  return {
    lines,
    // The first message of that type (seen already or to come).
    async next(type, timeoutMs = 20000) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const found = lines.find((m) => m.type === type);
        if (found) return found;
        const error = lines.find((m) => m.type === 'error');
        if (error) throw new Error(`driver failed: ${error.error}`);
        if (exited !== null) throw new Error(`driver exited (${exited}) before "${type}"`);
        if (Date.now() > deadline) throw new Error(`timed out waiting for "${type}" from the driver`);
        await new Promise((r) => {
          waiters.push(r);
          setTimeout(r, 200);
        });
      }
    },
    last(type) {
      return lines.filter((m) => m.type === type).pop();
    },
    send(message) {
      child.stdin.write(JSON.stringify(message) + '\n');
    },
    async stop() {
      if (exited === null) child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      const code = await exitedPromise;
      clearTimeout(timer);
      return code;
    },
  };
}

async function waitUntil(condition, timeoutMs, what) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await condition();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 250));
  }
}

module.exports = {startDriver, waitUntil};
