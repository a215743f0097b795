// A tiny static server for a built page on the loopback address. Like the shell's asset
// store, a path that names no file is answered with the document.
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, normalize, resolve, sep } from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
};

async function answer(base, url) {
  const path = normalize(decodeURIComponent(new URL(url, 'http://127.0.0.1').pathname));
  const file = join(base, path);
  if (file.startsWith(base + sep) && !path.endsWith('/')) {
    try {
      return { type: TYPES[extname(file)] ?? 'application/octet-stream', body: await readFile(file) };
    } catch {
      // Not a file: fall through to the document.
    }
  }
  return { type: TYPES['.html'], body: await readFile(join(base, 'index.html')) };
}

/** Serves the folder `root` on 127.0.0.1 at a free port; resolves to { url, close }. */
export function serveStatic(root) {
  const base = resolve(root);
  const server = createServer((request, response) => {
    answer(base, request.url ?? '/').then(
      ({ type, body }) => {
        response.writeHead(200, { 'content-type': type });
        response.end(body);
      },
      (error) => {
        response.writeHead(500, { 'content-type': 'text/plain' });
        response.end(String(error));
      },
    );
  });
  return new Promise((resolveServer, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolveServer({
        url: `http://127.0.0.1:${port}`,
        close: () => new Promise((done) => server.close(() => done())),
      });
    });
  });
}
