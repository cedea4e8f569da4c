// A burst of large calls through the page's own bridge, and how the window's thread and the
// program's memory fare meanwhile. The window's thread is probed from outside the page: WebDriver's
// "get window handle" is answered by the program's UI thread alone, so its round trip grows
// with every stall there, and not with the page's own script work (which builds the calls).
import { setTimeout as sleep } from 'node:timers/promises';
import { residentMiB } from './driver.mjs';

// Round trips of the probe, back to back, until `until()` turns true (checked every `checkMs`).
async function probeWindowThread(driver, until, checkMs = 500) {
  const trips = [];
  let checked = Date.now();
  for (;;) {
    const before = performance.now();
    await driver.getWindowHandle();
    trips.push(performance.now() - before);
    if (Date.now() - checked >= checkMs) {
      if (await until()) return trips;
      checked = Date.now();
    }
  }
}

// The longest round trip of the probe while the program is at rest for `ms`.
export async function windowThreadAtRest(driver, ms) {
  const started = Date.now();
  const trips = await probeWindowThread(driver, async () => Date.now() - started >= ms, 50);
  return Math.max(...trips);
}

// Starts `count` calls at once, each with about `megabytes` MB of arguments (an array of numbers,
// which makes the largest value per byte), alternating a built-in command and an application
// command, and waits for their answers while probing the window's thread and sampling memory.
// The memory after is read `settleMs` after the answers: the web engine frees its own copies of
// the messages a few seconds later.
export async function largeCallBurst(program, { count = 8, megabytes = 15, settleMs = 6000 } = {}) {
  const { driver } = program;
  const pid = program.pid();
  const rssBefore = residentMiB(pid);
  let rssPeak = rssBefore;
  const sampler = setInterval(() => { rssPeak = Math.max(rssPeak, residentMiB(pid)); }, 20);
  const started = performance.now();
  await driver.executeScript(`const [count, megabytes] = arguments;
    const invoke = window.__CLIPWARDEN_INTERNALS__.invoke;
    window.__largeBurst = { answers: [], done: false };
    setTimeout(() => {
      const numbers = new Array(Math.floor(megabytes * 1e6 / 2)).fill(1);
      const calls = [];
      for (let i = 0; i < count; i++) {
        const call = i % 2 ? invoke('check_files_exist', { paths: ['/'], numbers })
                           : invoke('plugin:app|version', { numbers });
        calls.push(call.then((value) => JSON.stringify(value), (error) => 'failed: ' + error));
      }
      Promise.all(calls).then((answers) => { window.__largeBurst = { answers, done: true }; });
    }, 0);`, count, megabytes);
  const trips = await probeWindowThread(driver, () => driver.executeScript('return window.__largeBurst.done'));
  const answeredMs = performance.now() - started;
  const { answers } = await driver.executeScript('return window.__largeBurst');
  await sleep(settleMs);
  clearInterval(sampler);
  return {
    answers,
    answeredMs,
    longestStall: Math.max(...trips),
    slowest: [...trips].sort((a, b) => b - a).slice(0, 12).map(Math.round),
    probes: trips.length,
    rssBefore,
    rssPeak,
    rssAfter: residentMiB(pid),
  };
}
