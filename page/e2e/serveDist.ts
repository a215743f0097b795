import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import type { GlobalSetupContext } from 'vitest/node';
// @ts-expect-error: a plain JavaScript helper shared with the benchmarks
import { serveStatic } from '../tools/static-server.mjs';

declare module 'vitest' {
  export interface ProvidedContext {
    baseUrl: string;
  }
}

export default async function setup({ provide }: GlobalSetupContext) {
  // The native build writes the page elsewhere and names it in PAGE_DIST; the tests then look at
  // exactly what goes into the executable.
  const dist = process.env.PAGE_DIST ?? fileURLToPath(new URL('../dist/', import.meta.url));
  if (!existsSync(`${dist}/index.html`)) throw new Error(`${dist} is missing: run \`npm run build\` first`);
  const server = await serveStatic(dist);
  provide('baseUrl', server.url);
  return () => server.close();
}
