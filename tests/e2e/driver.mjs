// Starts the real program under WebKitWebDriver: a WebDriver server on a free loopback port, a
// session whose browser is a wrapper that runs the program and records its exit code, and a
// private data folder. Everything started here is stopped by `stop`.
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, writeFileSync, chmodSync, readFileSync, readdirSync, readlinkSync, existsSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { WebDriver, Capabilities, error as webdriverError } from 'selenium-webdriver';
import { HttpClient, Executor } from 'selenium-webdriver/http/index.js';

// How long a wait for the program may take before it counts as a failure. These waits end as soon
// as what they wait for happens, so the bound only matters on a machine so busy that WebKit takes
// tens of seconds to start a web process; tests that measure speed keep bounds of their own.
const WAIT_MS = 60000;
// How long a process that the test ends may take to go before it is killed.
const STOP_GRACE_MS = 10000;
// How long making a session may take, and how many times it is tried: each try has a new
// WebKitWebDriver and new ports, so a port that another process took meanwhile fails one try.
const SESSION_MS = 60000;
const SESSION_TRIES = 3;

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

async function waitForServer(url, deadline) {
  while (Date.now() < deadline) {
    try {
      const response = await fetch(`${url}/status`);
      if (response.ok) return;
    } catch {}
    await sleep(100);
  }
  throw new Error(`WebKitWebDriver did not answer at ${url}`);
}

// The program's data, cache and configuration folders inside `work`, as environment entries.
export function programFolders(work) {
  return {
    XDG_DATA_HOME: join(work, 'data'),
    XDG_CACHE_HOME: join(work, 'cache'),
    XDG_CONFIG_HOME: join(work, 'config'),
    // No shader cache: a web process still writing it made removing the temporary home fail.
    MESA_SHADER_CACHE_DISABLE: 'true',
  };
}

// Starts the program with its home in `work`, whose Downloads folder is `work/Downloads`, and
// `toolsDir` first on its search path; waits for the page. Answers the program and its vault.
export async function startProgramWithTools(work, toolsDir) {
  const downloads = join(work, 'Downloads');
  mkdirSync(join(work, 'config'), { recursive: true });
  writeFileSync(join(work, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  const program = await startProgram({ home: work, programEnv: { PATH: `${toolsDir}:${process.env.PATH}` } });
  await pageLoaded(program.driver);
  return { program, vault: join(downloads, 'Clipwarden') };
}

// `programEnv` is set for the program alone (not for WebKitWebDriver), e.g. its search path.
// With `stderrFile`, what the program writes to standard error goes to that file; with `cwd`, the
// program starts in that folder (find_binary looks in its "bin" first); with `launcher`, the
// program is started through it (the binary is its argument; it ends by running it with exec).
export async function startProgram({ binary = process.env.CLIPWARDEN_BINARY, home, programEnv = {}, stderrFile, cwd, launcher } = {}) {
  if (!binary) throw new Error('CLIPWARDEN_BINARY is not set');
  const work = home ?? mkdtempSync(join(tmpdir(), 'clw-e2e-'));
  const rcFile = join(work, 'exit-code');
  rmSync(rcFile, { force: true });
  const wrapper = join(work, 'clipwarden-under-test');
  const quote = (text) => `'${String(text).replaceAll("'", "'\\''")}'`;
  const exports = Object.entries(programEnv).map(([name, value]) => `export ${name}=${quote(value)}\n`).join('');
  const errors = stderrFile ? ` 2>>${quote(stderrFile)}` : '';
  const folder = cwd ? `cd ${quote(cwd)} || exit 1\n` : '';
  const through = launcher ? `${quote(launcher)} ` : '';
  writeFileSync(wrapper, `#!/bin/sh\n${exports}${folder}${through}"${binary}"${errors}\necho $? > "${rcFile}"\n`);
  chmodSync(wrapper, 0o755);

  const env = { ...process.env, CLIPWARDEN_AUTOMATION: '1', ...programFolders(work) };
  const dataHome = join(work, 'data');
  let driver;
  let server;
  for (let tries = 1; !driver; tries++) {
    try {
      ({ driver, server } = await makeSession(wrapper, env, () => programPid(binary, dataHome)));
    } catch (error) {
      // The program of the failed try goes, and the wrapper writes its exit code, before the next
      // try starts another for the same data folder (a second copy would hand over to the first).
      await endByPid(programPid(binary, dataHome));
      await endByPid(wrapperPid(wrapper), { ask: false });
      rmSync(rcFile, { force: true });
      if (tries === SESSION_TRIES) throw error;
      console.error(`# ${error.message}: trying the session again with a new WebKitWebDriver and port`);
    }
  }
  const stopServer = () => endProcess(server);

  return {
    driver,
    work,
    dataDir: join(dataHome, 'com.clipwarden.app'),
    // The program's process id: the process of the binary whose data folder is this run's own.
    pid: () => programPid(binary, dataHome),
    // The program's exit code once it has ended, or null.
    exitCode: () => (existsSync(rcFile) ? Number(readFileSync(rcFile, 'utf8').trim()) : null),
    async stop() {
      try {
        await driver.quit();
      } catch (error) {
        // The session was gone before the end: say whether the program had gone with it.
        const pid = programPid(binary, dataHome);
        const rc = existsSync(rcFile) ? readFileSync(rcFile, 'utf8').trim() : 'none';
        console.error(`# the session ended early (${error.name}); the program ${pid === null ? `had ended, exit code ${rc}` : `still ran as ${pid}`}`);
      }
      await stopServer();
      // A session that the web engine dropped (a page that crashed or stopped answering) can
      // leave the program running: end it as a user's session would, so that nothing waits on it.
      await endByPid(programPid(binary, dataHome));
      // The wrapper writes the exit code once the program has gone; on a busy machine that can
      // come after the program's end, and so after a caller began to remove the folder.
      await endByPid(wrapperPid(wrapper), { ask: false });
      // A folder made here goes with the program; one given by the caller stays.
      if (!home) rmSync(work, { recursive: true, force: true });
    },
  };
}

// Starts a WebKitWebDriver on a free port and makes a session whose browser is `wrapper`; answers
// both, or ends the WebKitWebDriver and fails when no session comes within SESSION_MS or the
// program (`programPid` finds it) cannot have one.
async function makeSession(wrapper, env, programPid) {
  const port = await freePort();
  const server = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: ['ignore', 'inherit', 'inherit'] });
  try {
    const url = `http://127.0.0.1:${port}`;
    await waitForServer(url, Date.now() + WAIT_MS);
    const capabilities = new Capabilities({ 'webkitgtk:browserOptions': { binary: wrapper, args: [] } });
    const driver = WebDriver.createSession(new Executor(new HttpClient(url)), capabilities);
    await sessionMade(driver, programPid, Date.now() + SESSION_MS);
    await driver.manage().setTimeouts({ script: WAIT_MS });
    return { driver, server };
  } catch (error) {
    await endProcess(server);
    throw error;
  }
}

// Waits for the driver's session until `deadline`. WebKitWebDriver names a port for the program's
// inspector and waits on it for good: when another process took that port first, the program
// cannot listen there and the wait fails at once.
async function sessionMade(driver, programPid, deadline) {
  let waiting = true;
  const watch = async () => {
    for (; waiting; await sleep(250)) {
      if (Date.now() > deadline) throw new Error(`no session within ${SESSION_MS / 1000} s`);
      const pid = programPid();
      const port = pid === null ? null : inspectorPortTaken(pid);
      if (port !== null) throw new Error(`no session: another process holds the inspector port ${port}`);
    }
  };
  try {
    await Promise.race([driver.getSession(), watch()]);
  } finally {
    waiting = false;
  }
}

// The port WebKitWebDriver gave process `pid` for its inspector (WEBKIT_INSPECTOR_SERVER in its
// environment), or null.
export function inspectorPort(pid) {
  const entry = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').find((line) => line.startsWith('WEBKIT_INSPECTOR_SERVER='));
  return entry ? Number(entry.slice(entry.lastIndexOf(':') + 1)) : null;
}

// The port of the program's inspector (WEBKIT_INSPECTOR_SERVER in its environment) when a socket
// of another process holds it and none of the program's listens there; otherwise null. The
// sockets are listed before the program's own, so that a socket it opens meanwhile counts as its.
function inspectorPortTaken(pid) {
  const sockets = tcpSockets();
  let port;
  let own;
  try {
    port = inspectorPort(pid);
    if (port === null) return null;
    own = new Set(readdirSync(`/proc/${pid}/fd`).map((fd) => {
      try {
        return readlinkSync(`/proc/${pid}/fd/${fd}`);
      } catch {
        return '';  // closed meanwhile
      }
    }));
  } catch {
    return null;  // the program ended meanwhile
  }
  const held = sockets.filter((socket) => socket.port === port && socket.inode !== '0');
  const isOwn = (socket) => own.has(`socket:[${socket.inode}]`);
  return !held.some((socket) => socket.listening && isOwn(socket)) && held.some((socket) => !isOwn(socket)) ? port : null;
}

// Every TCP socket of the system: its local port, whether it listens, and its inode ("0" for one
// no process holds, as in TIME_WAIT).
function tcpSockets() {
  const sockets = [];
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let lines = [];
    try {
      lines = readFileSync(table, 'utf8').trim().split('\n').slice(1);
    } catch {}  // no IPv6
    for (const line of lines) {
      const fields = line.trim().split(/\s+/);
      sockets.push({ port: parseInt(fields[1].split(':')[1], 16), listening: fields[3] === '0A', inode: fields[9] });
    }
  }
  return sockets;
}

// Ends a child process of the test: SIGTERM, and SIGKILL when it is still there after a while.
async function endProcess(child) {
  const ended = () => child.exitCode !== null || child.signalCode !== null;
  if (ended()) return;
  const exit = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  // The grace period holds no test up once the process has gone.
  if (await Promise.race([exit.then(() => true), sleep(STOP_GRACE_MS, undefined, { ref: false }).then(() => false)])) return;
  child.kill('SIGKILL');
  await exit;
}

// Ends a process by its id, the same way, when it is still running. Without `ask`, it
// is given the time to end on its own before it is killed.
async function endByPid(pid, { ask = true } = {}) {
  if (pid === null) return;
  const alive = () => {
    try {
      process.kill(pid, 0);
      return true;
    } catch {
      return false;
    }
  };
  try {
    if (ask) process.kill(pid, 'SIGTERM');
  } catch {
    return;
  }
  const deadline = Date.now() + STOP_GRACE_MS;
  while (alive() && Date.now() < deadline) await sleep(100);
  if (alive()) process.kill(pid, 'SIGKILL');
}

// The shell that runs the program for WebKitWebDriver and records its exit code.
function wrapperPid(wrapper) {
  return findProcess((command) => command.includes(wrapper));
}

// The program, not one of the copies of itself that it forks to guard its tools: those have its
// command line and environment too, but their parent is the program.
function programPid(binary, dataHome) {
  const copies = findProcesses((command, environment) => command[0] === binary && environment.includes(`XDG_DATA_HOME=${dataHome}`));
  return copies.find((pid) => {
    try {
      return !copies.includes(parentOf(pid));
    } catch {
      return false;  // ended meanwhile
    }
  }) ?? null;
}

// The first process whose command line (its arguments) and environment (its lines) match.
function findProcess(matches) {
  return findProcesses(matches)[0] ?? null;
}

// Every process whose command line (its arguments) and environment (its lines) match. The order
// is not the processes' age: the listing of /proc comes sorted as text ("10126" before "9591").
export function findProcesses(matches) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const command = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      const environment = readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0');
      if (matches(command, environment)) found.push(Number(entry));
    } catch {}  // a process that ended meanwhile
  }
  return found;
}

function parentOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
}

// Whether process `pid` runs: it exists and is not a zombie waiting for its parent.
export function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) !== 'Z';
  } catch {
    return false;
  }
}

// Process `root` and every process below it (the program's WebKit processes).
export function descendants(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const ppid = parentOf(entry);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {}  // a process that ended meanwhile
  }
  const all = [root];
  for (let i = 0; i < all.length; i++) all.push(...(children.get(all[i]) ?? []));
  return all;
}

// The running children of process `parentPid`: id, name and command line of each.
export function childProcesses(parentPid) {
  const children = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      // "pid (name) state ppid ...": the name may hold spaces, the part after it does not.
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const [state, parent] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(parent) !== parentPid || state === 'Z') continue;
      const command = readFileSync(`/proc/${entry}/cmdline`, 'utf8').replaceAll('\0', ' ');
      children.push({ pid: Number(entry), name: stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')), command });
    } catch {}  // a process that ended meanwhile
  }
  return children;
}

// The page's web process: the program's child that WebKit runs the page in, or null.
export function webProcessPid(programPid) {
  return childProcesses(programPid).find((child) => child.name.startsWith('WebKitWebProces'))?.pid ?? null;
}

// The resident memory of process `pid` in MiB.
export function residentMiB(pid) {
  return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;
}

// Polls `check` until it returns a truthy value and returns that value. An element that the page
// replaced between finding and reading it (a list that re-renders) counts as "not yet".
export async function until(what, check, timeout = WAIT_MS) {
  const deadline = Date.now() + timeout;
  for (;;) {
    try {
      const value = await check();
      if (value) return value;
    } catch (error) {
      if (!(error instanceof webdriverError.StaleElementReferenceError)) throw error;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// Waits until the page in the window has loaded.
export function pageLoaded(driver, timeout = WAIT_MS) {
  return until('the page to load', () => driver.executeScript('return document.readyState === "complete"'), timeout);
}

// Marks the document the window shows, so that newPageShown can tell a new one from it.
export function markPage(driver) {
  return driver.executeScript('window.__oldPage = true');
}

// Whether the window shows a document loaded since markPage marked the last one.
export async function newPageShown(driver) {
  try {
    return await driver.executeScript('return !window.__oldPage && document.readyState === "complete"');
  } catch {
    return false;  // the document is being replaced
  }
}

// The text of the first element that matches `selector`, or null when there is none.
export function readText(driver, selector) {
  return driver.executeScript('return document.querySelector(arguments[0])?.textContent ?? null', selector);
}

// Waits until the first element that matches `selector` reads `expected`; on a timeout the error
// also tells what it read last.
export async function waitForText(driver, selector, expected, timeout = WAIT_MS) {
  try {
    await until(`${selector} to read "${expected}"`, async () => (await readText(driver, selector)) === expected, timeout);
  } catch (error) {
    error.message += ` (it reads "${await readText(driver, selector)}")`;
    throw error;
  }
}

// Whether the first element that matches `selector` has the class "hidden".
export function isHidden(driver, selector) {
  return driver.executeScript('return document.querySelector(arguments[0]).classList.contains("hidden")', selector);
}

// The X11 windows named `title` (their ids), as xwininfo lists them.

export function windowsTitled(title) {
  const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
  return tree.split('\n').filter((line) => line.includes(`"${title}"`));
}

// Calls the bridge inside the page and returns {ok, value}.
export function callBridge(driver, command, args = {}) {
  return driver.executeAsyncScript(
    `const [command, args, done] = arguments;
     window.__CLIPWARDEN_INTERNALS__.invoke(command, args).then(
       (value) => done({ ok: true, value }),
       (value) => done({ ok: false, value }));`,
    command, args);
}
