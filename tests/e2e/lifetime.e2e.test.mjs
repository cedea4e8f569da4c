// The real program in its real window under Xvfb, with the real yt-dlp and ffmpeg on loopback,
// killed outright (SIGKILL, as the out-of-memory killer or a crash ends it) during a download
// and during a merge that a slow stand-in ffmpeg draws out: two seconds later no tool process
// of it runs. The hidden working folder that the killed run could not remove goes at the next
// start (the default vault) or at the next download into that vault.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { basename, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { By } from 'selenium-webdriver';
import { isHidden, pageLoaded, readText as text, startProgram, until } from './driver.mjs';

// How long the tools of a program killed outright may outlive it.
const TOOLS_GONE_WITHIN_MS = 2000;

let work;
let server;
let toolsDir;

// Every file of `media` at `/name`.
function startMediaServer(media) {
  server = createServer((request, response) => {
    const file = join(media, decodeURIComponent(new URL(request.url, 'http://x').pathname).slice(1));
    if (file.includes('..') || !existsSync(file)) return response.writeHead(404).end();
    const body = readFileSync(file);
    response.writeHead(200, { 'content-length': body.length }).end(body);
  });
  return new Promise((ready) => server.listen(0, '127.0.0.1', () => ready(`http://127.0.0.1:${server.address().port}`)));
}

before(async () => {
  work = mkdtempSync(join(tmpdir(), 'clw-e2e-lifetime-'));
  const media = join(work, 'media');
  mkdirSync(media);
  execFileSync('ffmpeg', ['-loglevel', 'error', '-nostdin', '-f', 'lavfi', '-i', 'testsrc=size=640x360:rate=25',
    '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100', '-t', '4', '-map', '0:v', '-map', '1:a',
    '-c:v', 'libx264', '-preset', 'ultrafast', '-c:a', 'aac', '-seg_duration', '1', '-f', 'dash',
    '-adaptation_sets', 'id=0,streams=v id=1,streams=a', join(media, 'Pixel Quest.mpd')]);
  const origin = await startMediaServer(media);

  // First on the program's search path: a yt-dlp that sends every YouTube link to the clip (a
  // "slow" one at 24 KiB/s) and marks every process of the tools with the program's own data
  // folder; an ffmpeg whose merges (two inputs) take ten minutes, and the real ffprobe.
  toolsDir = join(work, 'tools');
  mkdirSync(toolsDir);
  writeFileSync(join(toolsDir, 'yt-dlp'), `#!/bin/sh
export CLW_TOOL_MARK="$XDG_DATA_HOME"
rate=10M
for arg do
  shift
  case "$arg" in
    *youtube.com/*slow*) rate=24K; arg='${origin}/Pixel%20Quest.mpd' ;;
    *youtube.com/*) arg='${origin}/Pixel%20Quest.mpd' ;;
  esac
  set -- "$@" "$arg"
done
exec /usr/bin/yt-dlp --limit-rate $rate "$@"
`);
  writeFileSync(join(toolsDir, 'ffmpeg'), `#!/bin/sh
case " $* " in *" -i "*" -i "*) sleep 600 ;; esac
exec /usr/bin/ffmpeg "$@"
`);
  for (const tool of ['yt-dlp', 'ffmpeg']) chmodSync(join(toolsDir, tool), 0o755);
  symlinkSync('/usr/bin/ffprobe', join(toolsDir, 'ffprobe'));
});

after(async () => {
  server?.closeAllConnections();
  await new Promise((done) => (server ? server.close(done) : done()));
  if (work) rmSync(work, { recursive: true, force: true, maxRetries: 40, retryDelay: 250 });
});

// The running tool processes of the program whose home is `home`, as "pid: command".
function toolProcesses(home) {
  const mark = `CLW_TOOL_MARK=${join(home, 'data')}`;
  const found = [];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const state = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ').pop().split(' ')[0];
      if (state === 'Z' || !readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(mark)) continue;
      found.push(`${pid}: ${readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ')}`);
    } catch {}  // ended meanwhile
  }
  return found;
}

// A program whose home is `name` in the test's folder (made on the first start) and whose
// default vault is that home's Downloads/Clipwarden.
async function startIn(name) {
  const home = join(work, name);
  mkdirSync(join(home, 'config'), { recursive: true });
  writeFileSync(join(home, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${join(home, 'Downloads')}"\n`);
  const program = await startProgram({ home, programEnv: { PATH: `${toolsDir}:${process.env.PATH}` } });
  await pageLoaded(program.driver);
  return { program, home, defaultVault: join(home, 'Downloads', 'Clipwarden') };
}

async function useVault(driver, vault) {
  await driver.executeScript('localStorage.setItem("clw_download_dir", arguments[0])', vault);
  await driver.navigate().refresh();
  await pageLoaded(driver);
  await until('the page to take the vault', async () =>
    (await driver.executeScript('return document.querySelector("#save-path-input")?.value')) === vault);
}

async function startDownload(driver, link, chip) {
  await driver.findElement(By.id('url-input')).sendKeys(link);
  await driver.findElement(By.id('btn-fetch')).click();
  await until('the card to show', async () => !(await isHidden(driver, '#bounty-card')));
  await driver.findElement(By.css(`#format-chips ${chip}`)).click();
  await driver.findElement(By.id('btn-download')).click();
}

function workingFolders(vault) {
  return existsSync(vault) ? readdirSync(vault).filter((name) => name.startsWith('.clipwarden-')) : [];
}

// The processes of the program whose home is `home` that go by the program's name, as killall and
// pkill (with or without -f) find them.
function namedLikeTheProgram(home) {
  const name = basename(process.env.CLIPWARDEN_BINARY);
  const mark = `XDG_DATA_HOME=${join(home, 'data')}`;
  return readdirSync('/proc').filter((pid) => {
    try {
      const program = basename(readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0')[0]);
      const shortName = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      return (program === name || shortName === name) && readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(mark);
    } catch {
      return false;  // not a process, or ended meanwhile
    }
  }).map(Number);
}

// Kills the program outright (`kill` does, by default SIGKILL to the program alone) and gives
// its tools two seconds to be gone. Whatever fails, the program's session is ended, so that
// nothing of it is left to hold up the tests after it.
async function killOutright(program, home, kill = () => process.kill(program.pid(), 'SIGKILL')) {
  try {
    kill();
    const killed = Date.now();
    while (toolProcesses(home).length > 0 && Date.now() - killed < TOOLS_GONE_WITHIN_MS) await sleep(20);
    assert.deepEqual(toolProcesses(home), [], `tool processes ${TOOLS_GONE_WITHIN_MS} ms after the program was killed`);
    await until('the program to have ended', () => program.exitCode() !== null, 30000);
    assert.equal(program.exitCode(), 128 + 9);
  } finally {
    await program.stop();
  }
}

test('killed during a download: no tool runs 2 s later, and the next start removes the working folder', async () => {
  const { program, home, defaultVault } = await startIn('killed-mid-download');
  await startDownload(program.driver, 'https://www.youtube.com/watch?v=slow0000001', '[data-quality="720"]');
  await until('the download to be under way', () => toolProcesses(home).length > 0 &&
    workingFolders(defaultVault).some((folder) => readdirSync(join(defaultVault, folder)).some((f) => f.endsWith('.part'))));

  await killOutright(program, home);
  assert.equal(workingFolders(defaultVault).length, 1, 'the killed run could not remove its working folder');

  const again = await startIn('killed-mid-download');
  try {
    await until('the next start to remove the working folder', () => workingFolders(defaultVault).length === 0, 30000);
    assert.deepEqual(readdirSync(defaultVault), []);
  } finally {
    await again.program.stop();
  }
});

test('killed during a merge: no tool runs 2 s later, and the next download into that vault removes the working folder', async () => {
  const { program, home } = await startIn('killed-mid-merge');
  const vault = join(home, 'Picked Vault');
  await useVault(program.driver, vault);
  await startDownload(program.driver, 'https://www.youtube.com/watch?v=merge000001', '[data-quality="720"]');
  await until('the merge to be under way', () => toolProcesses(home).some((p) => / -i .* -i /.test(p) && p.includes('/ffmpeg ')));
  await until('the page to show the merge', async () =>
    (await text(program.driver, '#quest-status-text')) === 'FFMPEG: MERGING & ENCODING AUDIO...');

  await killOutright(program, home);
  assert.equal(workingFolders(vault).length, 1, 'the killed run could not remove its working folder');

  const again = await startIn('killed-mid-merge');
  try {
    // The same vault (what the page stored just before the kill may be lost); an MP3 needs no merge.
    await useVault(again.program.driver, vault);
    await startDownload(again.program.driver, 'https://www.youtube.com/watch?v=merge000002', '[data-format="mp3"]');
    const outcome = await until('the download to end', async () => {
      const toast = await text(again.program.driver, '#toast-message');
      return /^QUEST (COMPLETE|FAILED)/.test(toast ?? '') && toast;
    }, 60000);
    assert.equal(outcome, 'QUEST COMPLETE! ITEM ACQUIRED!');
    assert.deepEqual(readdirSync(vault), ['Pixel Quest.mp3']);
  } finally {
    await again.program.stop();
  }
});

test('every process of the program\'s name killed during a merge, in either order: no tool runs 2 s later', async () => {
  for (const programFirst of [true, false]) {
    const { program, home } = await startIn(`all-killed-${programFirst ? 'program-first' : 'program-last'}`);
    await startDownload(program.driver, 'https://www.youtube.com/watch?v=merge000003', '[data-quality="720"]');
    await until('the merge to be under way', () => toolProcesses(home).some((p) => / -i .* -i /.test(p) && p.includes('/ffmpeg ')));
    await killOutright(program, home, () => {
      const others = namedLikeTheProgram(home).filter((pid) => pid !== program.pid());
      const victims = programFirst ? [program.pid(), ...others] : [...others, program.pid()];
      for (const pid of victims) process.kill(pid, 'SIGKILL');
    });
  }
});
