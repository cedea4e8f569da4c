// The page's settings and quest log outlive what the web engine does to its storage database: a
// start on a data disk with no room left (a small file system of the test's own, tmpfs, which
// needs root, filled to the last byte while the program is not running), and the database deleted
// between two runs, as the engine deletes it whenever it cannot open it at the end of a run.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startProgram, pageLoaded, until } from './driver.mjs';

const STORED = {
  clw_sfx: 'false',
  clw_crt: 'false',
  clw_download_dir: '/srv/vault',
  clw_quest_log: JSON.stringify([
    { title: 'Level 2 <boss> & more', format: 'mp3', filePath: '/srv/vault/boss.mp3', date: '1/2/2026' },
    { title: 'Intro', format: 'mp4', filePath: '/srv/vault/intro.mp4', date: '' },
  ]),
};

// A tmpfs of its own at `folder`, or why this machine does not let the test mount one.
function mountSmallDisk(folder) {
  mkdirSync(folder, { recursive: true });
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', 'size=16m', 'tmpfs', folder], { stdio: 'pipe' });
    return { folder };
  } catch (error) {
    return { reason: String(error.stderr || error.message).trim() };
  }
}

function unmount(folder) {
  try {
    execFileSync('umount', [folder], { stdio: 'pipe' });
  } catch {
    execFileSync('umount', ['-l', folder], { stdio: 'pipe' });  // still busy: detach it now
  }
}

// Writes to `file` until the file system refuses; tmpfs keeps nothing back for root.
function fillDisk(file) {
  try {
    execFileSync('dd', ['if=/dev/zero', `of=${file}`, 'bs=64k', 'status=none'], { stdio: 'pipe' });
  } catch {}  // "No space left on device" is the point
  assert.throws(() => writeFileSync(`${file}-probe`, 'x'), { code: 'ENOSPC' }, 'the data disk is full');
}

// The engine's storage databases in the data folder `dataDir`: each file's name and inode.
function storageDatabases(dataDir) {
  const folder = join(dataDir, 'localstorage');
  return readdirSync(folder).filter((name) => name.endsWith('.localstorage'))
    .map((name) => `${name} ${statSync(join(folder, name)).ino}`);
}

// Runs `steps` with a `start` that starts the program on the home folder `work` (stopping the one
// before) and answers it once its page has loaded; stops the last one whatever happens.
async function withStarts(work, steps) {
  let program;
  const start = async () => {
    await program?.stop();
    program = await startProgram({ home: work });
    await pageLoaded(program.driver);
    return program;
  };
  try {
    await steps(start);
  } finally {
    await program?.stop();
  }
}

// Closes the window as a user does and expects the program to end well.
async function closeWindow(program) {
  await program.driver.close();
  await until('the program to end', () => program.exitCode() !== null);
  assert.equal(program.exitCode(), 0);
}

function storeAll(program) {
  return program.driver.executeScript(
    'for (const [key, value] of Object.entries(arguments[0])) localStorage.setItem(key, value);', STORED);
}

function readStored(program) {
  return program.driver.executeScript(
    'return Object.fromEntries(arguments[0].map((key) => [key, localStorage.getItem(key)]));',
    Object.keys(STORED));
}

const diskWork = mkdtempSync(join(tmpdir(), 'clw-full-disk-'));
const disk = mountSmallDisk(join(diskWork, 'data'));
if (!disk.folder) rmSync(diskWork, { recursive: true, force: true });

test('what the page stored is there again once space is freed after a start on a full data disk',
  { skip: disk.folder ? false : `cannot mount a tmpfs for the data folder (${disk.reason})` }, async () => {
    const filler = join(disk.folder, 'filler');
    try {
      await withStarts(diskWork, async (start) => {
        let program = await start();
        await storeAll(program);
        await closeWindow(program);
        const databases = storageDatabases(program.dataDir);

        fillDisk(filler);
        program = await start();
        await readStored(program);
        await closeWindow(program);
        assert.deepEqual(storageDatabases(program.dataDir), databases, 'the engine left its database alone');

        rmSync(filler, { force: true });
        program = await start();
        assert.deepEqual(await readStored(program), STORED);
        await closeWindow(program);
      });
    } finally {
      unmount(disk.folder);
      rmSync(diskWork, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
    }
  });

test('what the page stored is there again at the next start after the engine deleted its database at the end of a run', async () => {
  const work = mkdtempSync(join(tmpdir(), 'clw-deleted-storage-'));
  try {
    await withStarts(work, async (start) => {
      let program = await start();
      await storeAll(program);
      await closeWindow(program);
      // A later run, at whose end the engine deletes the database.
      program = await start();
      await closeWindow(program);

      const folder = join(program.dataDir, 'localstorage');
      const deleted = readdirSync(folder).filter((name) => /\.localstorage(-wal|-shm)?$/.test(name));
      assert.ok(deleted.length > 0, 'the engine stored the page\'s values');
      for (const name of deleted) rmSync(join(folder, name));

      program = await start();
      assert.deepEqual(await readStored(program), STORED);
      await closeWindow(program);
    });
  } finally {
    rmSync(work, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
  }
});
