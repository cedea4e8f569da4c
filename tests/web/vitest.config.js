import { defineConfig } from 'vitest/config';
import { fileURLToPath } from 'node:url';

// Unit tests of the page's pure functions; they run in Node and need no browser.
export default defineConfig({
  root: fileURLToPath(new URL('../..', import.meta.url)),
  test: {
    include: ['tests/web/unit/**/*.test.js'],
    environment: 'node',
    watch: false,
  },
});
