// The command channel of the real window under Xvfb, driven through WebKitWebDriver: it answers
// tens of thousands of calls without harm, refuses hostile messages quickly and clearly, keeps
// its key from page code that wraps the functions it uses, and never holds the window while a
// tool runs (a yt-dlp that takes three seconds for an inspection).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { By } from 'selenium-webdriver';
import { callBridge, waitForText } from './driver.mjs';
import { startWithSlowYtdlp } from './slow-ytdlp-program.mjs';
import { VIDEO } from './video-site.mjs';
import { largeCallBurst, windowThreadAtRest } from './large-calls.mjs';

const INSPECTION_SECONDS = 3;

let running;
let program;

before(async () => {
  running = await startWithSlowYtdlp('clw-e2e-channel-', INSPECTION_SECONDS, 120000);
  program = running.program;
});

after(async () => {
  program = null;
  await running?.stop();
});

// Runs `rounds` rounds of `perRound` calls at once, half `plugin:app|version`, half
// `check_files_exist`, and counts the answers that are right.
function callRounds(driver, rounds, perRound, version) {
  return driver.executeAsyncScript(`const [rounds, perRound, version, done] = arguments;
    const invoke = window.__CLIPWARDEN_INTERNALS__.invoke;
    (async () => {
      let right = 0;
      const wrong = [];
      for (let round = 0; round < rounds; round++) {
        const calls = [];
        for (let i = 0; i < perRound; i++) {
          calls.push(i % 2 ? invoke('plugin:app|version')
                           : invoke('check_files_exist', { paths: ['/', '/no/such/file/' + i] }));
        }
        const answers = await Promise.allSettled(calls);
        answers.forEach((answer, i) => {
          const expected = i % 2 ? JSON.stringify(version) : '[true,false]';
          if (answer.status === 'fulfilled' && JSON.stringify(answer.value) === expected) right++;
          else if (wrong.length < 5) wrong.push(String(answer.reason ?? JSON.stringify(answer.value)));
        });
      }
      done({ right, wrong });
    })().catch((error) => done({ right: -1, wrong: [String(error)] }));`, rounds, perRound, version);
}

test('72,000 calls in rounds of 1,200 at once are all answered and the program stays up', async () => {
  const { driver } = program;
  const version = await callBridge(driver, 'plugin:app|version');
  assert.equal(version.ok, true);
  assert.match(version.value, /^\d+\.\d+\.\d+/);

  const perRound = 1200;
  const roundsPerScript = 5;
  const started = Date.now();
  for (let done = 0; done < 60; done += roundsPerScript) {
    const { right, wrong } = await callRounds(driver, roundsPerScript, perRound, version.value);
    assert.deepEqual(wrong, [], `wrong answers after ${done} rounds`);
    assert.equal(right, roundsPerScript * perRound);
    assert.equal(program.exitCode(), null, 'the program is still running');
  }
  // Generous: on a quiet machine the whole run takes well under a minute.
  assert.ok(Date.now() - started < 240000, `took ${Date.now() - started} ms`);
});

test('a burst of eight 15 MB calls leaves the window\'s thread free, holds a bounded amount and gives it back', async (t) => {
  const { driver } = program;
  const version = (await callBridge(driver, 'plugin:app|version')).value;
  // The probe's longest round trip over a while at rest: on a busy machine, hundreds of
  // milliseconds of scheduling alone, and that changes from one minute to the next. Calls that
  // held the thread held it for seconds, so the bound is never below one second.
  const rest = Math.max(await windowThreadAtRest(driver, 20000), 50);
  const stallBound = Math.max(5 * rest, 1000);
  const burst = await largeCallBurst(program, { count: 8, megabytes: 15, settleMs: 15000 });
  t.diagnostic(`longest stall ${Math.round(burst.longestStall)} ms (at rest ${Math.round(rest)} ms), slowest ` +
    `${burst.slowest.join(', ')} ms; memory ${Math.round(burst.rssBefore)} MiB before, ${Math.round(burst.rssPeak)} ` +
    `at most, ${Math.round(burst.rssAfter)} after; answered in ${Math.round(burst.answeredMs)} ms`);
  assert.deepEqual(burst.answers, Array.from({ length: 8 }, (_, i) => (i % 2 ? '[true]' : JSON.stringify(version))));
  assert.ok(burst.longestStall < stallBound, `the window's thread stalled ${burst.longestStall} ms (at rest ${rest} ms)`);
  // Each call's value is about 8 bytes for each byte of its text (an array of small numbers), so
  // eight read at once would add well over a gigabyte; two at a time stay far below it.
  assert.ok(burst.rssPeak - burst.rssBefore < 900, `memory grew by ${burst.rssPeak - burst.rssBefore} MiB`);
  assert.ok(burst.rssAfter - burst.rssBefore < 120, `${burst.rssAfter - burst.rssBefore} MiB were kept after the answers`);
  assert.equal(program.exitCode(), null);
});

// Runs one hostile call in the page, then a built-in call at once; times both in the page.
function hostileCall(driver, build) {
  return driver.executeAsyncScript(`const [build, done] = arguments;
    const invoke = window.__CLIPWARDEN_INTERNALS__.invoke;
    const call = new Function('invoke', build)(invoke);
    (async () => {
      const settle = async (promise) => {
        const started = performance.now();
        const answer = await promise.then((value) => ({ ok: true, value }), (value) => ({ ok: false, value: value instanceof Error ? value.message : String(value) }));
        return { ...answer, ms: performance.now() - started };
      };
      const hostile = await settle(call());
      const after = await settle(invoke('plugin:app|version'));
      // Long answers (a refused event name) are cut for the report.
      if (typeof hostile.value === 'string') hostile.value = hostile.value.slice(0, 300);
      done({ hostile, after });
    })().catch((error) => done({ hostile: { ok: false, value: 'the test script failed: ' + error, ms: 0 } }));`, build);
}

test('hostile messages get their clear error or answer within a second, and the next call answers at once', async (t) => {
  const { driver } = program;
  const version = (await callBridge(driver, 'plugin:app|version')).value;
  const tooLarge = 'the command channel refused the message: it is larger than 16 MiB';
  const tooDeep = 'the command channel refused the message: it is nested deeper than 512 levels';
  const refused = 'the command channel refused the message';
  const longName = 'invalid args `event` for command `plugin:event|listen`: Event name must be at most 1024 characters long.';
  const cases = [
    { name: 'a 17 MiB argument', build: `const pad = 'x'.repeat(17 << 20);
        return () => invoke('plugin:app|version', { pad });`,
      ok: false, value: tooLarge },
    { name: 'a keyless message of 17 MiB', build: `const text = '"' + 'x'.repeat(17 << 20) + '"';
        return () => window.webkit.messageHandlers.clipwarden.postMessage(text);`,
      // WebKit itself copies the 17 MiB from the page's process into the program before the
      // channel sees it (hundreds of milliseconds on a loaded machine); the refusal costs nothing.
      ok: false, value: tooLarge, within: 3000 },
    { name: 'arguments nested 10,000 deep', build: `let deep = 0;
        for (let i = 0; i < 10000; i++) deep = [deep];
        return () => invoke('plugin:event|emit', { event: 'deep', payload: deep });`,
      ok: false, value: tooDeep },
    { name: 'a payload nested 512 deep (514 levels with the message and its arguments)', build: `let deep = 0;
        for (let i = 0; i < 512; i++) deep = [deep];
        return () => invoke('plugin:event|emit', { event: 'deep', payload: deep });`,
      ok: false, value: tooDeep },
    { name: 'a payload nested 500 deep is delivered', build: `let deep = 0;
        for (let i = 0; i < 500; i++) deep = [deep];
        return () => invoke('plugin:event|emit', { event: 'deep', payload: deep });`,
      ok: true, value: null },
    { name: '100,000 members in the arguments', build: `const args = {};
        for (let i = 0; i < 100000; i++) args['m' + i] = i;
        return () => invoke('plugin:app|version', args);`,
      ok: true, value: version },
    { name: '100,000 members in the arguments of an application command', build: `const args = { paths: ['/'] };
        for (let i = 0; i < 100000; i++) args['m' + i] = i;
        return () => invoke('check_files_exist', args);`,
      ok: true, value: [true] },
    { name: 'a keyless message of 100,000 members', build: `const members = [];
        for (let i = 0; i < 100000; i++) members.push('"m' + i + '":' + i);
        const text = '{' + members.join(',') + ',"cmd":"plugin:app|version"}';
        return () => window.webkit.messageHandlers.clipwarden.postMessage(text);`,
      ok: false, value: refused },
    // Messages of many megabytes: WebKit's own copy between its processes dominates, so these
    // get more time on a loaded machine.
    { name: 'a keyless message of 10 MB', build: `const text = '[' + '1,'.repeat(5 << 20) + '1]';
        return () => window.webkit.messageHandlers.clipwarden.postMessage(text);`,
      ok: false, value: refused, within: 3000 },
    { name: 'an event name of 10 MB', build: `const event = 'e'.repeat(10 << 20);
        return () => invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: 1 });`,
      ok: false, value: longName, within: 3000 },
    { name: 'an event name of 1 MiB', build: `const event = 'e'.repeat(1 << 20);
        return () => invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: 1 });`,
      ok: false, value: longName },
    { name: 'an event name of 1,024 characters', build: `const event = 'e'.repeat(1024);
        return () => invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: 1 });`,
      ok: true },
  ];
  for (const c of cases) {
    const { hostile, after } = await hostileCall(driver, c.build);
    t.diagnostic(`${c.name}: ${Math.round(hostile.ms)} ms, the next call ${Math.round(after?.ms)} ms`);
    assert.equal(hostile.ok, c.ok, `${c.name}: ${hostile.value}`);
    if ('value' in c) assert.deepEqual(hostile.value, c.value, c.name);
    assert.ok(hostile.ms < (c.within ?? 1000), `${c.name}: answered after ${hostile.ms} ms`);
    assert.deepEqual([after.ok, after.value], [true, version], `${c.name}: the next call`);
    assert.ok(after.ms < 500, `${c.name}: the next call answered after ${after.ms} ms`);
  }
  assert.equal(program.exitCode(), null, 'the program is still running');
});

test('calls keep their order when a large one is read away from the window', async () => {
  const { driver } = program;
  const got = await driver.executeAsyncScript(`const done = arguments[0];
    const internals = window.__CLIPWARDEN_INTERNALS__;
    const got = [];
    const handler = internals.transformCallback((event) => got.push(event.payload));
    const args = { event: 'order-check', target: { kind: 'Any' }, handler };
    for (let i = 0; i < 100000; i++) args['m' + i] = i;
    // Not awaited: the small emit is sent while the large listen is still being read.
    const listening = internals.invoke('plugin:event|listen', args);
    const emitted = internals.invoke('plugin:event|emit', { event: 'order-check', payload: 7 });
    Promise.all([listening, emitted]).then(async () => {
      for (let waited = 0; got.length === 0 && waited < 5000; waited += 50) await new Promise((next) => setTimeout(next, 50));
      done(got);
    }, (error) => done(String(error)));`);
  assert.deepEqual(got, [7]);
});

test('page code that wraps JSON, Promise and the channel after start-up never sees the key', async () => {
  const { driver } = program;
  const seen = await driver.executeAsyncScript(`const done = arguments[0];
    const seen = [];
    const original = { stringify: JSON.stringify, parse: JSON.parse, then: Promise.prototype.then,
                       post: window.webkit.messageHandlers.clipwarden.postMessage };
    const note = (what) => { try { seen.push(typeof what === 'string' ? what : original.stringify(what)); } catch {} };
    JSON.stringify = function (...args) { const text = original.stringify.apply(this, args); note(text); return text; };
    JSON.parse = function (...args) { note(args[0]); return original.parse.apply(this, args); };
    Promise.prototype.then = function (...args) { note(this); return original.then.apply(this, args); };
    window.webkit.messageHandlers.clipwarden.postMessage = function (...args) { note(args[0]); return original.post.apply(this, args); };
    Object.defineProperty(Object.prototype, 'toJSON', { configurable: true, value() { note(String(this.key)); return this; } });
    const restore = () => {
      JSON.stringify = original.stringify;
      JSON.parse = original.parse;
      Promise.prototype.then = original.then;
      window.webkit.messageHandlers.clipwarden.postMessage = original.post;
      delete Object.prototype.toJSON;
    };
    window.__CLIPWARDEN_INTERNALS__.invoke('check_files_exist', { paths: ['/'] }).then(
      (value) => { restore(); done({ value, seen }); },
      (error) => { restore(); done({ error: String(error), seen }); });`);
  assert.deepEqual(seen.value, [true], seen.error);
  assert.ok(seen.seen.length > 0, 'the wrappers were called (by the page\'s own arguments)');
  for (const text of seen.seen) assert.doesNotMatch(String(text), /[0-9a-f]{64}/, 'a wrapper saw the key');
});

test('a built-in call answers at once while an inspection of three seconds runs, and SCANNING shows', async () => {
  const { driver } = program;
  const field = await driver.findElement(By.id('url-input'));
  await field.clear();
  await field.sendKeys('https://www.youtube.com/watch?v=Xk3vPixel01');
  const samples = await driver.executeAsyncScript(`const done = arguments[0];
    const invoke = window.__CLIPWARDEN_INTERNALS__.invoke;
    const button = document.getElementById('btn-fetch');
    (async () => {
      button.click();
      const samples = [];
      const started = performance.now();
      while (performance.now() - started < 2000) {
        const before = performance.now();
        await invoke('plugin:app|version');
        samples.push({ ms: performance.now() - before, label: button.textContent, shown: button.offsetParent !== null });
        await new Promise((next) => setTimeout(next, 100));
      }
      done(samples);
    })().catch((error) => done(String(error)));`);
  assert.ok(Array.isArray(samples), String(samples));
  assert.ok(samples.length >= 5, `only ${samples.length} calls in two seconds`);
  for (const sample of samples) {
    assert.equal(sample.label, '⌛ SCANNING...');
    assert.equal(sample.shown, true);
    // Held by the tool, a call would wait the three seconds out; a busy machine may add a little.
    assert.ok(sample.ms < 1000, `a built-in call took ${sample.ms} ms during the inspection`);
  }
  const times = samples.map((sample) => sample.ms).sort((x, y) => x - y);
  assert.ok(times[Math.floor(times.length / 2)] < 100, `built-in calls took ${times.join(', ')} ms during the inspection`);
  // And the inspection ends as it always did.
  await waitForText(driver, '#meta-title', VIDEO.title);
  await waitForText(driver, '#btn-fetch', '🔍 INSPECT');
  assert.equal(program.exitCode(), null);
});
