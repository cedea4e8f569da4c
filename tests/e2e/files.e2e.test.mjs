// The quest log's and the drawer's file actions in the real window (WebKitWebDriver under Xvfb,
// on a private session bus), against a desktop of the test's own: default applications that
// record what they were handed, and a stand-in file manager on the bus when a test starts one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, chmodSync, readFileSync, existsSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { setTimeout as sleep } from 'node:timers/promises';
import { By } from 'selenium-webdriver';
import { startProgram, windowsTitled, callBridge, pageLoaded, until, waitForText } from './driver.mjs';

const work = mkdtempSync(join(tmpdir(), 'clw-e2e-files-'));
const vault = join(work, 'Vault Ä 東');
const clip = join(vault, 'clip one.mp4');
const gone = join(vault, 'gone soon.mp4');
const orphan = join(vault, 'notes.orphan'); // a type that no application handles
const defaultVault = join(work, 'Downloads', 'Clipwarden');
const handedOnFile = join(work, 'handed-on');
const binary = '\u0000\u0001\u0002 clip'; // not sniffed as text or as an empty file

let program;

// Default applications "player" (video/mp4) and "file-manager" (folders) record each argument.
function writeTestDesktop() {
  const recorder = join(work, 'record-handed-on');
  writeFileSync(recorder, `#!/bin/sh\nname=$1; shift\nfor a in "$@"; do printf '%s\\t%s\\n' "$name" "$a" >> '${handedOnFile}'; done\n`);
  chmodSync(recorder, 0o755);
  const applications = join(work, 'data', 'applications');
  mkdirSync(applications, { recursive: true });
  for (const [name, types] of [['player', 'video/mp4;'], ['file-manager', 'inode/directory;']]) {
    writeFileSync(join(applications, `clw-test-${name}.desktop`),
      `[Desktop Entry]\nType=Application\nName=${name}\nExec=${recorder} ${name} %f\nMimeType=${types}\n`);
  }
  mkdirSync(join(work, 'data', 'mime'), { recursive: true });
  writeFileSync(join(work, 'data', 'mime', 'globs2'), '50:video/mp4:*.mp4\n50:application/x-clw-orphan:*.orphan\n');
  mkdirSync(join(work, 'config'), { recursive: true });
  writeFileSync(join(work, 'config', 'mimeapps.list'),
    '[Default Applications]\nvideo/mp4=clw-test-player.desktop\ninode/directory=clw-test-file-manager.desktop\n');
  writeFileSync(join(work, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${join(work, 'Downloads')}"\n`);
}

function handedOn() {
  if (!existsSync(handedOnFile)) return [];
  return readFileSync(handedOnFile, 'utf8').split('\n').filter(Boolean).map((line) => line.split('\t'));
}

async function waitForHandedOn(expected) {
  await until(`${expected.join(' ')} to be handed on`, () => handedOn().length >= 1);
  await sleep(300); // anything else would show up by now
  assert.deepEqual(handedOn(), [expected]);
  rmSync(handedOnFile, { force: true });
}

// The toast's text whether or not it is still showing (a busy machine may be slower than it).
const waitForToast = (text) => waitForText(program.driver, '#toast-message', text);
const rows = () => program.driver.findElements(By.css('#quest-log-list .log-item'));
// The quest log's rows as read in one moment: the list re-renders as a whole, so elements found
// earlier can be gone by the time they are read.
const rowStates = () => program.driver.executeScript(`return [...document.querySelectorAll('#quest-log-list .log-item')]
  .map((row) => ({ className: row.className, play: row.querySelector('.btn-play-item').innerText }));`);

// Clicks, after clearing the toast so that only this action's toast can match.
async function click(element) {
  await program.driver.executeScript('document.getElementById("toast-message").textContent = "";');
  await element.click();
}

// Clicks a button in a row, finding the row again if the list re-rendered under the click.
async function clickInRow(index, selector) {
  await until(`${selector} in row ${index}`, async () => {
    const row = (await rows())[index];
    await click(await row.findElement(By.css(selector)));
    return true;
  });
}

// The stand-in file manager owns org.freedesktop.FileManager1 until `stop`.
async function startFakeFileManager() {
  const calls = join(work, `show-items-${Date.now()}`);
  const service = spawn(process.env.CLW_FAKE_FILE_MANAGER, [calls], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    service.stdout.on('data', (chunk) => String(chunk).includes('ready') && resolve());
    service.once('exit', () => reject(new Error('the stand-in file manager ended')));
  });
  return {
    calls: () => (existsSync(calls) ? readFileSync(calls, 'utf8').split('\n').filter(Boolean) : []),
    stop: () => new Promise((resolve) => { service.once('exit', resolve); service.kill('SIGTERM'); }),
  };
}

before(async () => {
  writeTestDesktop();
  mkdirSync(vault, { recursive: true });
  for (const file of [clip, gone, orphan]) writeFileSync(file, binary);
  program = await startProgram({ home: work });
  const { driver } = program;
  await pageLoaded(driver);
  const entries = [clip, gone, orphan].map((filePath, i) => ({ title: `Loot ${i}`, format: 'mp4', filePath, date: '' }));
  await driver.executeScript(`localStorage.setItem('clw_quest_log', arguments[0]);
    localStorage.setItem('clw_sfx', 'false');`, JSON.stringify(entries));
  await driver.navigate().refresh();
  await until('three quest-log rows', async () => (await rowStates()).length === 3);
});

after(async () => {
  await program?.stop();
  // The program ends on its own once its window is gone; only then is its data folder quiet.
  await until('the program to end', () => program.exitCode() !== null).catch(() => {});
  rmSync(work, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
});

test('PLAY hands the file to its default application; a failure reaches the toast as the opener\'s text', async () => {
  await clickInRow(0, '.btn-play-item');
  await waitForToast('PLAYING: clip one.mp4');
  await waitForHandedOn(['player', clip]);

  await clickInRow(2, '.btn-play-item');
  await waitForToast('No application is registered as handling this file');
});

test('LOCATE shows the file selected by the file manager, or opens its folder when none answers', async () => {
  // On Linux the page speaks of the desktop's file manager, not of Explorer.
  assert.equal(await program.driver.executeScript('return document.querySelector(".btn-locate-item").title'), 'Reveal in file manager');
  const fileManager = await startFakeFileManager();
  try {
    await clickInRow(0, '.btn-locate-item');
    await waitForToast('REVEALED IN FILE MANAGER');
    assert.deepEqual(fileManager.calls(), [`\t${pathToFileURL(clip).href}`]);
  } finally {
    await fileManager.stop();
  }
  await clickInRow(0, '.btn-locate-item');
  await waitForToast('REVEALED IN FILE MANAGER');
  await waitForHandedOn(['file-manager', vault]);
});

test('a file deleted outside the program shows as GONE after CHECK and goes with PURGE MISSING', async () => {
  rmSync(gone);
  await click(await program.driver.findElement(By.id('btn-refresh-log')));
  const checked = await until('the gone row', async () => {
    const states = await rowStates();
    return states[1]?.className.includes('item-missing') && states;
  });
  assert.equal(checked[1].play, '⚠️ GONE');
  assert.equal(checked[0].className, 'log-item');

  await click(await program.driver.findElement(By.id('btn-purge-missing')));
  await waitForToast('PURGED 1 DELETED QUEST(S)!');
  await until('two rows left', async () => (await rowStates()).length === 2);
  const stored = JSON.parse(await program.driver.executeScript('return localStorage.getItem("clw_quest_log")'));
  assert.deepEqual(stored.map((entry) => entry.filePath), [clip, orphan]);
});

test('OPEN creates the missing default vault and opens it in the file manager', async () => {
  const { driver } = program;
  await driver.findElement(By.id('btn-settings-toggle')).click();
  await until('the vault in the drawer',
    async () => (await driver.findElement(By.id('save-path-input')).getAttribute('value')) === defaultVault);
  assert.equal(existsSync(defaultVault), false);
  await driver.findElement(By.id('btn-open-folder')).click();
  await waitForHandedOn(['file-manager', defaultVault]);
  assert.equal(existsSync(defaultVault), true);
});

test('BROWSE opens the vault folder dialog while the window keeps answering', async () => {
  await program.driver.findElement(By.id('btn-browse-folder')).click();
  await until('the folder dialog', () => windowsTitled('Select Clipwarden Vault Folder').length === 1);
  assert.deepEqual(await callBridge(program.driver, 'check_files_exist', { paths: [clip, gone] }),
    { ok: true, value: [true, false] });
});
