import { defineConfig } from 'vite';
import { fileURLToPath } from 'node:url';

const here = (p) => fileURLToPath(new URL(p, import.meta.url));

// The program's build passes --outDir, a folder inside its own build folder, and compiles what is
// written there into its embedded file table. A build by hand writes the default build folder's.
export default defineConfig({
  root: here('.'),
  base: '/',
  publicDir: here('public'),
  build: {
    outDir: here('../build/web-dist'),
    emptyOutDir: true,
    assetsDir: 'assets',
    // Every font file stays a file of its own under /assets/, never a data URL in the style sheet.
    assetsInlineLimit: 0,
    // Browsers of today preload modules themselves; the loader still announces the bridge modules
    // (the command module as a dependency of the event module), without a polyfill script.
    modulePreload: { polyfill: false },
    rollupOptions: {
      // Content tags of eight letters and digits: index-XXXXXXXX.js
      output: { hashCharacters: 'base36' },
    },
  },
});
