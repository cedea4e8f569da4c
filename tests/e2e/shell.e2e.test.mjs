// The real program under Xvfb, driven through WebKitWebDriver: the window, the command channel,
// events, the refusal of foreign pages, the data folder and the exit code; and, without a driver,
// a page whose web process crashed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startProgram, windowsTitled, callBridge, pageLoaded, programFolders, running, until } from './driver.mjs';

let program;
let home;
let foreign;
let foreignUrl;

// A page of another origin that would report to its parent whether it got the bridge.
const FOREIGN_PAGE = `<!doctype html><script>
  parent.postMessage({ internals: typeof window.__CLIPWARDEN_INTERNALS__ }, '*');
</script>`;

before(async () => {
  foreign = createServer((request, response) => {
    response.writeHead(200, { 'content-type': 'text/html' });
    response.end(FOREIGN_PAGE);
  });
  await new Promise((resolve) => foreign.listen(0, '127.0.0.1', resolve));
  foreignUrl = `http://127.0.0.1:${foreign.address().port}/foreign.html`;
  home = mkdtempSync(join(tmpdir(), 'clw-shell-e2e-'));
  program = await startProgram({ home });
  await pageLoaded(program.driver);
});

after(async () => {
  await program?.stop();
  foreign?.close();
  // The program's WebKit processes may still be writing their caches for a moment after it ends.
  for (let waited = 0; program && program.exitCode() === null && waited < 10000; waited += 100) await sleep(100);
  if (home) rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
});

// WebKitWebDriver waits only 200 ms for the X server to confirm a resize and then reports whatever
// size the window has, so a loaded machine may answer with the size before. Poll until the window
// reaches `expected`; every size seen on the way must still respect the 740 by 560 minimum.
async function windowSettlesAt(expected, message = `the window at ${expected.join(' by ')}`) {
  const seen = [];
  for (const deadline = Date.now() + 10000; ;) {
    const { width, height } = await program.driver.manage().window().getRect();
    seen.push([width, height]);
    assert.ok(width >= 740 && height >= 560, `${message}: the window went down to ${width} by ${height}`);
    if (width === expected[0] && height === expected[1]) return;
    if (Date.now() > deadline) assert.fail(`${message}: sizes seen ${JSON.stringify(seen.slice(-5))}`);
    await sleep(50);
  }
}

test('the window is titled Clipwarden and opens at 860 by 680 on the embedded page', async () => {
  assert.equal(await program.driver.getCurrentUrl(), 'clipwarden://localhost/index.html');
  await windowSettlesAt([860, 680]);
  await program.driver.manage().window().setRect({ width: 500, height: 400 });
  await windowSettlesAt([740, 560], 'no smaller than 740 by 560');
  await program.driver.manage().window().setRect({ width: 1400, height: 1000 });
  await windowSettlesAt([1400, 1000], 'resizable without an upper limit');
  await program.driver.manage().window().setRect({ width: 860, height: 680 });
  await windowSettlesAt([860, 680], 'back to its opening size');
  assert.equal(windowsTitled('Clipwarden').length >= 1, true, 'an X11 window titled Clipwarden');
  const styled = await program.driver.executeScript(
    'return [...document.querySelectorAll("script[type=module]")].length > 0 && document.styleSheets.length > 0');
  assert.equal(styled, true, 'the page loaded its module script and style sheet');
});

test('the bridge answers built-in and application commands, with the shell\'s error texts', async () => {
  const cases = [
    ['plugin:app|version', {}, { ok: true, value: '1.0.0' }],
    ['plugin:app|name', {}, { ok: true, value: 'Clipwarden' }],
    ['plugin:app|identifier', {}, { ok: true, value: 'com.clipwarden.app' }],
    ['plugin:window|title', {}, { ok: true, value: 'Clipwarden' }],
    ['plugin:window|set_title', { value: 'x' }, { ok: false, value: 'Command plugin:window|set_title not allowed by ACL' }],
    ['plugin:fs|read_file', {}, { ok: false, value: 'Command plugin:fs|read_file not allowed by ACL' }],
    ['foo', {}, { ok: false, value: 'Command foo not found' }],
    ['Get_app_info', {}, { ok: false, value: 'Command Get_app_info not found' }],
    ['fetch_video_info', { url: 5 },
      { ok: false, value: 'invalid args `url` for command `fetch_video_info`: invalid type: number, expected a string' }],
    ['start_download', { url: 'u', quality: 'best', isAudio: 'true', format: 'mp4', outputDir: '/tmp' },
      { ok: false, value: 'invalid args `isAudio` for command `start_download`: invalid type: string, expected a boolean' }],
  ];
  for (const [command, args, expected] of cases) {
    assert.deepEqual(await callBridge(program.driver, command, args), expected, command);
  }
  const raw = await program.driver.executeAsyncScript(`const done = arguments[0];
    window.__CLIPWARDEN_INTERNALS__.invoke('fetch_video_info', new Uint8Array([1, 2])).then(done, (e) => done('rejected: ' + e));`);
  assert.match(raw, /^rejected: invalid args `url` for command `fetch_video_info`: the arguments were sent as raw bytes/);
  const title = windowsTitled('Clipwarden');
  assert.equal(title.length >= 1, true, 'the refused set_title left the title alone');
});

test('an emitted event reaches the page listener with its name, id and payload, in order', async () => {
  const received = await program.driver.executeAsyncScript(`const done = arguments[0];
    const bridge = window.__CLIPWARDEN_INTERNALS__;
    const seen = [];
    const handler = bridge.transformCallback((event) => {
      seen.push(event);
      if (seen.length === 3) done({ seen, eventId });
    });
    let eventId;
    bridge.invoke('plugin:event|listen', { event: 'e2e-ping', target: { kind: 'Any' }, handler })
      .then(async (id) => {
        eventId = id;
        for (const n of [1, 2, 3]) await bridge.invoke('plugin:event|emit', { event: 'e2e-ping', payload: { n } });
      })
      .catch((error) => done({ error: String(error) }));`);
  assert.equal(received.error, undefined, received.error);
  assert.equal(typeof received.eventId, 'number');
  assert.deepEqual(received.seen, [1, 2, 3].map((n) => ({ event: 'e2e-ping', id: received.eventId, payload: { n } })));

  const unlisten = await callBridge(program.driver, 'plugin:event|unlisten', { event: 'e2e-ping', eventId: received.eventId });
  assert.deepEqual(unlisten, { ok: true, value: null });
});

test('a page of another origin is not loaded, and the channel refuses messages without the key', async () => {
  const report = await program.driver.executeAsyncScript(`const [url, done] = arguments;
    window.addEventListener('message', (event) => done(event.data), { once: true });
    const frame = document.createElement('iframe');
    frame.src = url;
    document.body.appendChild(frame);
    setTimeout(() => done({ notLoaded: true }), 3000);`, foreignUrl);
  assert.deepEqual(report, { notLoaded: true }, 'a frame of another origin never ran');

  // What a script without this run's key can do with the channel: nothing.
  const attempts = await program.driver.executeAsyncScript(`const done = arguments[0];
    const handler = window.webkit.messageHandlers.clipwarden;
    const tries = [
      JSON.stringify({ key: '0'.repeat(64), cmd: 'plugin:app|version', args: {} }),
      JSON.stringify({ cmd: 'plugin:app|version', args: {} }),
      'not json',
      { key: 'x', cmd: 'plugin:app|version' },
    ];
    Promise.all(tries.map((message) => handler.postMessage(message).then((v) => 'answered ' + v, (e) => 'refused ' + e.message)))
      .then(done);`);
  assert.deepEqual(attempts, Array(4).fill('refused the command channel refused the message'));
  assert.deepEqual(await callBridge(program.driver, 'plugin:app|version'), { ok: true, value: '1.0.0' });
});

test('navigation away from the own origin and new windows are refused', async () => {
  await program.driver.executeScript('window.location.href = arguments[0];', foreignUrl);
  await sleep(1500);
  assert.equal(await program.driver.getCurrentUrl(), 'clipwarden://localhost/index.html');
  const opened = await program.driver.executeScript('return window.open(arguments[0]) === null;', foreignUrl);
  assert.equal(opened, true);
  assert.equal((await program.driver.getAllWindowHandles()).length, 1);
  assert.deepEqual(await callBridge(program.driver, 'plugin:app|version'), { ok: true, value: '1.0.0' });
});

test('the embedded files are served with their content types; unknown paths are not found', async () => {
  const statuses = await program.driver.executeAsyncScript(`const done = arguments[0];
    const paths = ['/index.html', '/assets/logo.png', '/nothing.js', '/', '/INDEX.HTML'];
    Promise.all(paths.map((p) => fetch(p).then((r) => [p, r.status, r.headers.get('content-type')])))
      .then(done, (e) => done(String(e)));`);
  assert.deepEqual(statuses.map(([p, status]) => [p, status]), [
    ['/index.html', 200], ['/assets/logo.png', 200], ['/nothing.js', 404], ['/', 404], ['/INDEX.HTML', 404],
  ]);
  assert.match(statuses[0][2], /^text\/html/);
  assert.match(statuses[1][2], /^image\/png/);
});

test('closing the window ends the program with code 0, and local storage survives a restart', async () => {
  await program.driver.executeScript('localStorage.setItem("clw_e2e", "kept");');
  await program.driver.close();
  const deadline = Date.now() + 15000;
  while (program.exitCode() === null && Date.now() < deadline) await sleep(100);
  assert.equal(program.exitCode(), 0);
  assert.equal(existsSync(program.dataDir), true, `${program.dataDir} exists`);
  await program.stop();

  program = await startProgram({ home });
  assert.equal(await program.driver.executeScript('return localStorage.getItem("clw_e2e");'), 'kept');
});

test('what the page stored right before the window closed survives a restart on a busy disk, round after round', async () => {
  // Every sync of the program and its web engine waits, as on a disk that other writers keep busy.
  // The engine commits the page's latest writes only as it ends; the program must outlast that.
  const busyDisk = { LD_PRELOAD: process.env.CLW_SLOW_SYNC, CLW_SYNC_DELAY_MS: '1000' };
  for (let round = 1; round <= 3; round++) {
    await program.stop();
    program = await startProgram({ home, programEnv: busyDisk });
    await pageLoaded(program.driver);
    await program.driver.executeScript(`localStorage.setItem("clw_e2e", "round ${round}");`);
    const engine = engineProcessesOf(program.pid());
    assert.ok(engine.length > 0, 'the web engine runs');
    await program.driver.close();
    await until('the program to end', () => program.exitCode() !== null);
    assert.equal(program.exitCode(), 0);
    assert.deepEqual(engine.filter(running), [], 'the web engine had ended before the program did');
    await program.stop();
    program = await startProgram({ home });
    assert.equal(await program.driver.executeScript('return localStorage.getItem("clw_e2e");'), `round ${round}`);
  }
});

// The web engine's processes (WebKit's programs) whose parent is `pid`; only its web processes
// with `webOnly`.
function engineProcessesOf(pid, { webOnly = false } = {}) {
  return readdirSync('/proc').filter((entry) => /^\d+$/.test(entry)).filter((entry) => {
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const [state, parent] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      return Number(parent) === pid && state !== 'Z' && readFileSync(`/proc/${entry}/cmdline`, 'utf8').includes(webOnly ? 'WebKitWebProcess' : 'WebKit');
    } catch {
      return false;  // a process that ended meanwhile
    }
  }).map(Number);
}

test('a page whose web process crashed is loaded again, but not again within seconds', async () => {
  // No WebDriver here: WebKit ends an automation session with its page's process. A yt-dlp
  // stand-in records its calls instead: the page asks for its version each time it loads.
  const work = mkdtempSync(join(tmpdir(), 'clw-page-crash-'));
  const bin = join(work, 'bin');
  const calls = join(work, 'calls');
  mkdirSync(bin);
  writeFileSync(join(bin, 'yt-dlp'), `#!/bin/sh\necho "$*" >> '${calls}'\necho 2026.01.01\n`);
  chmodSync(join(bin, 'yt-dlp'), 0o755);
  const versionQueries = () => (existsSync(calls) ? readFileSync(calls, 'utf8').split('\n').filter((line) => line.split(' ')[0] === '--version').length : 0);
  const child = spawn(process.env.CLIPWARDEN_BINARY, [], {
    env: { ...process.env, PATH: `${bin}:${process.env.PATH}`, ...programFolders(work) },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let errors = '';
  child.stderr.on('data', (data) => { errors += data; });
  const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  try {
    await until('the page to ask for the tools', () => versionQueries() > 0);
    const loads = versionQueries();
    const [first] = engineProcessesOf(child.pid, { webOnly: true });
    process.kill(first, 'SIGKILL');
    // A busy machine: the new web process is held up for longer than the program's ten seconds
    // before it shows the page. The page's run is counted from when it is shown.
    const starting = await until('a new web process', () => engineProcessesOf(child.pid, { webOnly: true }).find((pid) => pid !== first));
    process.kill(starting, 'SIGSTOP');
    await sleep(11000);
    process.kill(starting, 'SIGCONT');
    await until('the page to load again', () => versionQueries() > loads);
    assert.match(errors, /the page's web process crashed; loading the page again/);
    const [second] = engineProcessesOf(child.pid, { webOnly: true });
    assert.ok(second && second !== first, 'a new web process shows the page');

    process.kill(second, 'SIGKILL');
    await until('the second crash to be reported', () => /crashed again; the page is not loaded again/.test(errors));
    assert.equal(versionQueries(), loads + 1, 'the page was not loaded a third time');
    assert.equal(child.exitCode, null, 'the program runs on');
    child.kill('SIGTERM');
    assert.equal(await exited, 0);
  } finally {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGKILL');
      await exited;
    }
    rmSync(work, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
  }
});
