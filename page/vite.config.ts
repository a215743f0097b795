import react from '@vitejs/plugin-react';
import { defineConfig } from 'vitest/config';

// The shell embeds every file of dist/ keyed by its root-absolute path, so the build must
// produce exactly the document, one script, one style sheet and the font files.
export default defineConfig({
  base: '/',
  publicDir: false,
  plugins: [react()],
  build: {
    // The shell's web views (WebKit) and the test browser all run modern syntax as it is.
    target: ['es2022', 'safari15', 'chrome100'],
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  server: { host: '127.0.0.1' },
  preview: { host: '127.0.0.1' },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
    unstubGlobals: true,
  },
});
