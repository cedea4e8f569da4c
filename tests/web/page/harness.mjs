// Runs the built page in Debian's Chromium through playwright-core: a static server on 127.0.0.1
// serves the build output, every other request is refused, and a fake of the shell's internal
// bridge object records every call and lets a test answer, reject and emit events.
import { chromium } from 'playwright-core';
import { after, before } from 'node:test';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');
export const distDir = resolve(process.env.CLIPWARDEN_DIST ?? join(repo, 'build', 'web-test-dist'));
export const artifactsDir = resolve(process.env.CLIPWARDEN_ARTIFACTS ?? join(repo, 'build', 'test-artifacts'));

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
};

export const BROWSER_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** Serves the build output; "/__blank" is an empty page of the same origin for seeding storage. */
function startServer() {
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (path === '/__blank') {
      res.writeHead(200, { 'content-type': CONTENT_TYPES['.html'] }).end('<!doctype html><title>blank</title>');
      return;
    }
    const file = normalize(join(distDir, path === '/' ? 'index.html' : path));
    try {
      if (!file.startsWith(distDir + sep) || !statSync(file).isFile()) throw new Error('not found');
      res.writeHead(200, { 'content-type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(readFileSync(file));
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((ready) => server.listen(0, '127.0.0.1', () => ready(server)));
}

/**
 * Starts the server and one browser for the test file; each test then opens its own page.
 * Returns an object whose fields are filled before the first test runs.
 */
export function usePageHarness() {
  const harness = { origin: '', context: null, requests: [] };
  let server;
  let profile;
  before(async () => {
    server = await startServer();
    harness.origin = `http://127.0.0.1:${server.address().port}`;
    profile = mkdtempSync(join(tmpdir(), 'clipwarden-page-'));
    harness.context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: BROWSER_FLAGS,
      viewport: { width: 860, height: 680 },
    });
    // Nothing leaves the machine: web fonts and everything else not ours are refused.
    await harness.context.route('**/*', (route) => {
      const url = new URL(route.request().url());
      harness.requests.push(url.href);
      return url.hostname === '127.0.0.1' ? route.continue() : route.abort();
    });
  });
  after(async () => {
    await harness.context?.close();
    await new Promise((done) => (server ? server.close(done) : done()));
    if (profile) rmSync(profile, { recursive: true, force: true });
  });
  harness.open = (t, options) => openPage(harness, t, options);
  return harness;
}

// Installed before the page's scripts: a recording stand-in for Web Audio, and a clipboard whose
// text or refusal the test sets.
function installPageFakes() {
  window.__sounds = [];
  const nameOf = (type, frequency) => {
    if (type === 'square') return frequency === 880 ? 'blip' : frequency === 440 ? 'insert' : `square:${frequency}`;
    if (type === 'sawtooth') return 'error';
    if (type === 'triangle') return `note:${frequency}`;
    return `${type}:${frequency}`;
  };
  const param = (tone, key) => ({
    setValueAtTime(value) {
      if (tone[key] === undefined) tone[key] = value;
    },
    exponentialRampToValueAtTime() {},
    linearRampToValueAtTime() {},
  });
  class RecordingAudioContext {
    constructor() {
      this.state = 'running';
      this.currentTime = 0;
      this.destination = {};
      window.__audioContexts = (window.__audioContexts ?? 0) + 1;
    }
    resume() {
      return Promise.resolve();
    }
    createOscillator() {
      const tone = {};
      return {
        frequency: param(tone, 'frequency'),
        set type(value) {
          tone.type = value;
        },
        connect() {},
        start() {
          window.__sounds.push(nameOf(tone.type, tone.frequency));
        },
        stop() {},
      };
    }
    createGain() {
      return { gain: param({}, 'gain'), connect() {} };
    }
  }
  window.AudioContext = RecordingAudioContext;
  window.webkitAudioContext = undefined;

  window.__clipboard = { text: '', denied: false };
  Object.defineProperty(navigator, 'clipboard', {
    configurable: true,
    value: {
      readText: () =>
        window.__clipboard.denied ? Promise.reject(new DOMException('denied', 'NotAllowedError')) : Promise.resolve(window.__clipboard.text),
    },
  });
}

// The shell's internal bridge object. `auto` answers commands at once ({ result }, { error }, or
// for check_files_exist { missing: [paths] }); every other call waits for the test.
function installFakeBridge(config) {
  const callbacks = new Map();
  const listeners = [];
  let nextCallback = 1;
  let nextEvent = 1;
  const clone = (value) => (value === undefined ? undefined : JSON.parse(JSON.stringify(value)));
  const fake = {
    calls: [],
    pending: [],
    auto: config.auto ?? {},
    invoke(cmd, args = {}, options) {
      fake.calls.push({ cmd, args: clone(args) });
      if (cmd === 'plugin:event|listen') {
        if (config.refuseListen) return Promise.reject('event listening refused');
        const eventId = nextEvent++;
        listeners.push({ event: args.event, handler: args.handler, eventId, target: args.target });
        return Promise.resolve(eventId);
      }
      const rule = fake.auto[cmd];
      if (rule && 'missing' in rule) return Promise.resolve(args.paths.map((p) => !rule.missing.includes(p)));
      if (rule && 'result' in rule) return Promise.resolve(clone(rule.result));
      if (rule && 'error' in rule) return Promise.reject(rule.error);
      return new Promise((resolve, reject) => fake.pending.push({ cmd, args, resolve, reject }));
    },
    transformCallback(callback, once = false) {
      const id = nextCallback++;
      callbacks.set(id, { callback, once });
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    // The first pending call of `cmd`, or with `args` the one made with exactly those arguments.
    settle(cmd, how, value, args) {
      const matches = (p) => p.cmd === cmd && (args === undefined || JSON.stringify(p.args) === JSON.stringify(args));
      const index = fake.pending.findIndex(matches);
      if (index === -1) throw new Error(`no pending call of ${cmd} ${args === undefined ? '' : JSON.stringify(args)}`);
      const [call] = fake.pending.splice(index, 1);
      call[how](value);
    },
    emit(event, payload) {
      for (const listener of listeners.filter((l) => l.event === event)) {
        const entry = callbacks.get(listener.handler);
        if (!entry) continue;
        if (entry.once) callbacks.delete(listener.handler);
        entry.callback({ event, id: listener.eventId, payload });
      }
    },
    listeners,
  };
  window.__CLIPWARDEN_INTERNALS__ = fake;
}

// The shell's global API object, as a page would see it when the bridge modules cannot load:
// grouped ({ core: { invoke }, event: { listen } }) or flat ({ invoke }). It forwards to the
// fake internal bridge object, so that the test sees and answers its calls as usual.
function installGlobalApi(form) {
  const internals = window.__CLIPWARDEN_INTERNALS__;
  const invoke = (cmd, args = {}) => internals.invoke(cmd, args);
  const listen = async (event, handler) => {
    const handlerId = internals.transformCallback(handler);
    await internals.invoke('plugin:event|listen', { event, target: { kind: 'Any' }, handler: handlerId });
    return () => {};
  };
  window.__CLIPWARDEN__ = form === 'grouped' ? { core: { invoke }, event: { listen } } : { invoke };
}

export const SAMPLE_APP_INFO = {
  ytdlp_ready: true,
  ytdlp_version: '2026.11.30',
  ytdlp_path: '/usr/bin/yt-dlp',
  ffmpeg_ready: true,
  ffmpeg_path: '/usr/bin/ffmpeg',
  default_download_dir: '/home/player/Downloads/Clipwarden',
};

/**
 * Opens the page in a new tab. Options: `shell` (install the fake bridge), `auto` (its automatic
 * answers; get_app_info answers SAMPLE_APP_INFO and check_files_exist finds every file unless
 * given), `storage` (local storage before the page loads), `refuseListen`, `waitReady`,
 * `blockBridgeModules` (the bridge modules fail to load), `blockPageScript` (the page as its mark-up
 * and style sheet alone make it), `globalApi` ("grouped" or "flat"), `userAgent` (the text the
 * page reads as navigator.userAgent), `viewport` ({ width, height }, 860 × 680 unless given),
 * `beforeLoad` (called with the page before the page itself is loaded).
 */
async function openPage(harness, t, options = {}) {
  const { shell = true, storage = {}, refuseListen = false, waitReady = true, globalApi = null } = options;
  const auto = {
    get_app_info: { result: SAMPLE_APP_INFO },
    check_files_exist: { missing: [] },
    ...options.auto,
  };
  const page = await harness.context.newPage();
  t.after(() => page.close());
  if (options.viewport) await page.setViewportSize(options.viewport);
  const consoleMessages = [];
  page.on('console', (message) => {
    const url = message.location().url;
    // Loads refused by the test itself (the web fonts) are expected; everything else counts.
    if (url && !url.startsWith(harness.origin)) return;
    consoleMessages.push({ type: message.type(), text: message.text(), url });
  });
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error));

  await page.goto(`${harness.origin}/__blank`);
  await page.evaluate((values) => {
    localStorage.clear();
    for (const [key, value] of Object.entries(values)) localStorage.setItem(key, value);
  }, storage);

  if (options.blockBridgeModules) {
    await page.route(/\/assets\/(core|event)-[0-9a-z]+\.js$/, (route) => route.abort());
  }
  if (options.blockPageScript) {
    await page.route(/\/assets\/index-[0-9a-z]+\.js$/, (route) => route.abort());
  }
  await page.addInitScript(installPageFakes);
  if (options.userAgent) {
    await page.addInitScript((text) => Object.defineProperty(navigator, 'userAgent', { configurable: true, get: () => text }), options.userAgent);
  }
  if (shell) await page.addInitScript(installFakeBridge, { auto, refuseListen });
  if (globalApi) await page.addInitScript(installGlobalApi, globalApi);
  await options.beforeLoad?.(page);
  await page.goto(`${harness.origin}/`);
  const view = pageView(page, consoleMessages, pageErrors);
  if (waitReady) await view.ready(shell);
  return view;
}

function pageView(page, consoleMessages, pageErrors) {
  const fake = (fn, arg) => page.evaluate(fn, arg);
  return {
    page,
    consoleMessages,
    pageErrors,
    /** Waits until start-up has ended: in the shell, the progress subscription is the last step. */
    async ready(shell = true) {
      if (shell) {
        await page.waitForFunction(() => window.__CLIPWARDEN_INTERNALS__.calls.some((c) => c.cmd === 'plugin:event|listen'));
      } else {
        await page.waitForFunction(() => document.getElementById('save-path-input').value !== '');
      }
    },
    calls: (cmd) => fake((name) => window.__CLIPWARDEN_INTERNALS__.calls.filter((c) => !name || c.cmd === name), cmd),
    commandNames: () => fake(() => window.__CLIPWARDEN_INTERNALS__.calls.map((c) => c.cmd)),
    waitForCall: (cmd, count = 1) =>
      page.waitForFunction(
        ([name, n]) => window.__CLIPWARDEN_INTERNALS__.pending.filter((c) => c.cmd === name).length >= n,
        [cmd, count],
      ),
    /** Resolves the first pending call of `cmd`, or with `args` the one made with those arguments. */
    answer: (cmd, value, args) => fake(([name, v, a]) => window.__CLIPWARDEN_INTERNALS__.settle(name, 'resolve', v, a ?? undefined), [cmd, value, args ?? null]),
    reject: (cmd, error, args) => fake(([name, e, a]) => window.__CLIPWARDEN_INTERNALS__.settle(name, 'reject', e, a ?? undefined), [cmd, error, args ?? null]),
    setAuto: (cmd, rule) => fake(([name, r]) => (window.__CLIPWARDEN_INTERNALS__.auto[name] = r), [cmd, rule]),
    emitProgress: (payload) => fake((p) => window.__CLIPWARDEN_INTERNALS__.emit('download-progress', p), payload),
    sounds: () => fake(() => window.__sounds.slice()),
    clearSounds: () => fake(() => (window.__sounds.length = 0)),
    /** Waits until at least `count` sounds have played (the jingle's notes come from timers). */
    waitSounds: (count) => page.waitForFunction((n) => window.__sounds.length >= n, count),
    setClipboard: (clipboard) => fake((c) => (window.__clipboard = c), clipboard),
    text: (selector) => page.locator(selector).textContent(),
    hasClass: (selector, name) => page.locator(selector).evaluate((el, n) => el.classList.contains(n), name),
    storage: (key) => fake((k) => localStorage.getItem(k), key),
    toast: () =>
      page.evaluate(() => ({
        icon: document.getElementById('toast-icon').textContent,
        message: document.getElementById('toast-message').textContent,
        hidden: document.getElementById('pixel-toast').classList.contains('hidden'),
      })),
    /**
     * Waits until the toast shows this message, then returns icon and message as read in that same
     * moment (a second read could already find the toast gone on a busy machine).
     */
    async waitToast(message) {
      const shown = await page.waitForFunction((m) => {
        const toast = {
          icon: document.getElementById('toast-icon').textContent,
          message: document.getElementById('toast-message').textContent,
          hidden: document.getElementById('pixel-toast').classList.contains('hidden'),
        };
        return toast.message === m && !toast.hidden && toast;
      }, message);
      return shown.jsonValue();
    },
    /**
     * Starts recording every state the element takes (text, class names, disabled, and when, by
     * the page's clock), so that a test can check a sequence of states that timers move on from
     * faster than a busy machine lets the test look.
     */
    record: (selector) =>
      page.evaluate((s) => {
        const element = document.querySelector(s);
        const states = [];
        const snapshot = () => {
          const state = { text: element.textContent, className: element.className, disabled: element.disabled ?? null };
          const last = states.at(-1);
          if (!last || last.text !== state.text || last.className !== state.className || last.disabled !== state.disabled) {
            states.push({ ...state, at: performance.now() });
          }
        };
        snapshot();
        new MutationObserver(snapshot).observe(element, { subtree: true, childList: true, characterData: true, attributes: true });
        (window.__recorded ??= {})[s] = states;
      }, selector),
    /**
     * The states recorded for `selector` so far, the one at the start of recording first: each
     * with the given fields and `at`, and a state that repeats the one before in those fields left out.
     */
    async recorded(selector, fields = ['text', 'className', 'disabled']) {
      const states = await fake((s) => window.__recorded[s].slice(), selector);
      const picked = states.map((state) => ({ ...Object.fromEntries(fields.map((f) => [f, state[f]])), at: state.at }));
      const same = (a, b) => fields.every((f) => a[f] === b[f]);
      return picked.filter((state, i) => i === 0 || !same(state, picked[i - 1]));
    },
    /** The recorded texts of `selector`, each once in a row. */
    async recordedTexts(selector) {
      return (await this.recorded(selector, ['text'])).map((state) => state.text);
    },
    /**
     * Page-clock milliseconds from the toast's showing `message` to its hiding, from the states
     * of '#pixel-toast' recorded since `record('#pixel-toast')`; null while it still shows.
     */
    async toastShownFor(message) {
      const states = await this.recorded('#pixel-toast', ['text', 'className']);
      const hidden = (state) => /\bhidden\b/.test(state.className);
      const shown = states.findLastIndex((state) => state.text.includes(message) && !hidden(state));
      if (shown === -1) throw new Error(`the toast never showed "${message}"`);
      const end = states.slice(shown).find(hidden);
      return end ? end.at - states[shown].at : null;
    },
    /** A picture of the whole page, or with `{ fullPage: false }` of what the window shows. */
    async screenshot(name, { fullPage = true } = {}) {
      mkdirSync(artifactsDir, { recursive: true });
      // Finite animations and transitions are shown at their end, so a state is not caught mid-fade.
      await page.screenshot({ path: join(artifactsDir, `${name}.png`), fullPage, animations: 'disabled' });
    },
  };
}

/** A download-progress payload with every key, as the backend writes it. */
export function progress(fields) {
  return {
    status: 'downloading',
    percent: 0,
    speed: '',
    eta: '',
    totalBytes: '',
    filename: '',
    filePath: null,
    errorMsg: null,
    ...fields,
  };
}

/** A stored quest-log entry. */
export function entry(i, fields = {}) {
  return { title: `Quest ${i}`, format: 'mp4', filePath: `/vault/Quest ${i}.mp4`, date: '1/2/2026', ...fields };
}
