import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

// The page in real Chromium, served from dist/ on the loopback address.
export default defineConfig({
  root: fileURLToPath(new URL('..', import.meta.url)),
  test: {
    include: ['e2e/**/*.test.ts'],
    environment: 'node',
    globalSetup: ['e2e/serveDist.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
