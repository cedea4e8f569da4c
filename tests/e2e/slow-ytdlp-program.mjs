// The program beside the loopback video site, with a yt-dlp that takes `seconds` for each
// inspection and update, and a script timeout of `scriptMs` for the page's asynchronous scripts.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pageLoaded, startProgram } from './driver.mjs';
import { startVideoSite, writeSlowYtdlp } from './video-site.mjs';

export async function startWithSlowYtdlp(folderPrefix, seconds, scriptMs) {
  const site = await startVideoSite();
  const work = mkdtempSync(join(tmpdir(), folderPrefix));
  const slowDir = join(work, 'slow-bin');
  writeSlowYtdlp(slowDir, site, seconds);
  const program = await startProgram({ home: work, programEnv: { PATH: `${slowDir}:${process.env.PATH}` } });
  await pageLoaded(program.driver);
  await program.driver.manage().setTimeouts({ script: scriptMs });
  return {
    program,
    async stop() {
      await program.stop();
      await site.close();
      // The web engine's helper processes end shortly after the program and may still write caches.
      rmSync(work, { recursive: true, force: true, maxRetries: 40, retryDelay: 250 });
    },
  };
}
