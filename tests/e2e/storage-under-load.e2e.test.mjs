// What the page stored right before its window closed is there after a restart while the disk and
// every core are busy: four writers syncing to the disk and one busy loop per core run the whole
// time, round after round.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { availableParallelism, tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { startProgram, pageLoaded, until } from './driver.mjs';

const ROUNDS = 6;
let load;
let loadFolder;

before(() => {
  loadFolder = mkdtempSync(join(tmpdir(), 'clw-disk-load-'));
  const writers = [1, 2, 3, 4]
    .map((n) => `(while :; do dd if=/dev/zero of='${loadFolder}/f${n}' bs=1M count=32 conv=fsync status=none; done) &`)
    .join('\n');
  const spinners = `for i in $(seq ${availableParallelism()}); do (while :; do :; done) & done`;
  // Its own process group, so that the end of the test ends all of it.
  load = spawn('sh', ['-c', `${writers}\n${spinners}\nwait`], { detached: true, stdio: 'ignore' });
});

after(async () => {
  try {
    process.kill(-load.pid, 'SIGKILL');
  } catch {}
  await sleep(200);
  rmSync(loadFolder, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
});

test('a value stored right before the window closes is there after a restart, with the disk and every core busy', async () => {
  const home = mkdtempSync(join(tmpdir(), 'clw-storage-load-'));
  let program = await startProgram({ home });
  try {
    for (let round = 1; round <= ROUNDS; round++) {
      await pageLoaded(program.driver);
      await program.driver.executeScript(`localStorage.setItem("clw_quest_log_e2e", "entry ${round}");`);
      await program.driver.close();
      await until('the program to end', () => program.exitCode() !== null);
      assert.equal(program.exitCode(), 0);
      await program.stop();
      program = await startProgram({ home });
      assert.equal(await program.driver.executeScript('return localStorage.getItem("clw_quest_log_e2e");'), `entry ${round}`, `round ${round}`);
    }
  } finally {
    await program.stop();
    rmSync(home, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
  }
});
