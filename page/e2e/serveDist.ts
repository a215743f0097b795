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
  const dist = new URL('../dist/', import.meta.url);
  if (!existsSync(new URL('index.html', dist))) throw new Error('dist/ is missing: run `npm run build` first');
  const server = await serveStatic(fileURLToPath(dist));
  provide('baseUrl', server.url);
  return () => server.close();
}
