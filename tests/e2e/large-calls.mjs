// A burst of large calls through the page's own bridge, and how the window's thread and the
// program's memory fare meanwhile. The window's thread is probed from outside the page: WebDriver's
// "get window handle" is answered by the program's UI thread alone, so its round trip grows
// with every stall there, and not with the page's own script work (which builds the calls). The
// page reports its answers to a loopback server of the test's own, so that nothing but the probe
// goes through the program while the burst runs.
import { createServer } from 'node:http';
import { setTimeout as sleep } from 'node:timers/promises';
import { residentMiB } from './driver.mjs';

// Round trips of the probe, back to back, until `until()` turns true.
async function probeWindowThread(driver, until) {
  const trips = [];
  while (!until()) {
    const before = performance.now();
    await driver.getWindowHandle();
    trips.push(performance.now() - before);
  }
  return trips;
}

// A loopback server that receives one report of the page: `report` resolves to its body.
async function reportServer() {
  let deliver;
  const report = new Promise((resolve) => { deliver = resolve; });
  const server = createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => {
      response.writeHead(204, { 'Access-Control-Allow-Origin': '*' });
      response.end();
      deliver(body);
    });
  });
  await new Promise((listening) => server.listen(0, '127.0.0.1', listening));
  return { url: `http://127.0.0.1:${server.address().port}/report`, report, close: () => server.close() };
}

// The longest round trip of the probe while the program is at rest for `ms`.
export async function windowThreadAtRest(driver, ms) {
  const started = Date.now();
  const trips = await probeWindowThread(driver, () => Date.now() - started >= ms);
  return Math.max(...trips);
}

// Starts `count` calls at once, each with about `megabytes` MB of arguments (an array of numbers,
// which makes the largest value per byte), alternating a built-in command and an application
// command, and waits for their answers (null when they do not all come within `timeoutMs`) while
// probing the window's thread and sampling memory.
// The memory after is the least seen within `settleMs` after the answers: the web engine frees its
// own copies of the messages a few seconds later.
export async function largeCallBurst(program, { count = 8, megabytes = 15, settleMs = 6000, timeoutMs = 300000 } = {}) {
  const { driver } = program;
  const pid = program.pid();
  const rssBefore = residentMiB(pid);
  let rssPeak = rssBefore;
  const sampler = setInterval(() => { rssPeak = Math.max(rssPeak, residentMiB(pid)); }, 20);
  const server = await reportServer();
  let reported = null;
  server.report.then((body) => { reported = JSON.parse(body); });
  const started = performance.now();
  let trips;
  try {
    await driver.executeScript(`const [count, megabytes, reportUrl] = arguments;
      const invoke = window.__CLIPWARDEN_INTERNALS__.invoke;
      setTimeout(() => {
        const numbers = new Array(Math.floor(megabytes * 1e6 / 2)).fill(1);
        const calls = [];
        for (let i = 0; i < count; i++) {
          const call = i % 2 ? invoke('check_files_exist', { paths: ['/'], numbers })
                             : invoke('plugin:app|version', { numbers });
          calls.push(call.then((value) => JSON.stringify(value), (error) => 'failed: ' + error));
        }
        Promise.all(calls).then((answers) => fetch(reportUrl, { method: 'POST', body: JSON.stringify(answers) }));
      }, 0);`, count, megabytes, server.url);
    trips = await probeWindowThread(driver, () => reported !== null || performance.now() - started > timeoutMs);
  } finally {
    server.close();
  }
  const answeredMs = performance.now() - started;
  const answers = reported;
  clearInterval(sampler);
  let rssAfter = residentMiB(pid);
  for (const settled = Date.now() + settleMs; Date.now() < settled;) {
    await sleep(250);
    rssAfter = Math.min(rssAfter, residentMiB(pid));
  }
  return {
    answers,
    answeredMs,
    longestStall: Math.max(...trips),
    slowest: [...trips].sort((a, b) => b - a).slice(0, 12).map(Math.round),
    probes: trips.length,
    rssBefore,
    rssPeak,
    rssAfter,
  };
}
