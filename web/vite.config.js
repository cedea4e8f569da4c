import { defineConfig } from 'vite';
import { fileURLToPath } from 'node:url';

const here = (p) => fileURLToPath(new URL(p, import.meta.url));

// The build writes ../dist, which the program's build compiles into its embedded file table.
export default defineConfig({
  root: here('.'),
  base: '/',
  publicDir: here('public'),
  build: {
    outDir: here('../dist'),
    emptyOutDir: true,
    assetsDir: 'assets',
    // Browsers of today preload modules themselves; the loader still announces the bridge modules
    // (the command module as a dependency of the event module), without a polyfill script.
    modulePreload: { polyfill: false },
    rollupOptions: {
      // Content tags of eight letters and digits: index-XXXXXXXX.js
      output: { hashCharacters: 'base36' },
    },
  },
});
