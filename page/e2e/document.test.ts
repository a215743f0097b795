import { readdirSync, readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import { describe, expect, it } from 'vitest';

// The folder that the native build embeds (PAGE_DIST), or the page's own build.
const dist = process.env.PAGE_DIST ? pathToFileURL(`${process.env.PAGE_DIST}/`) : new URL('../dist/', import.meta.url);

// The shell embeds every file of dist/ under its root-absolute path; nothing else may be there.
describe('the built page', () => {
  const assets = readdirSync(new URL('assets/', dist));

  it('is the document, one script, one style sheet and the font files', () => {
    expect(readdirSync(dist).sort()).toEqual(['assets', 'index.html']);
    expect(assets.filter((f) => f.endsWith('.js'))).toEqual([expect.stringMatching(/^index-[\w-]+\.js$/)]);
    expect(assets.filter((f) => f.endsWith('.css'))).toEqual([expect.stringMatching(/^index-[\w-]+\.css$/)]);
    expect(assets.filter((f) => !/\.(js|css|woff2?)$/.test(f))).toEqual([]);
  });

  it('has the head in its fixed order and one empty root in the body', () => {
    const html = readFileSync(new URL('index.html', dist), 'utf8');
    const script = assets.find((f) => f.endsWith('.js'));
    const style = assets.find((f) => f.endsWith('.css'));
    const tags = html.match(/<[^>]+>/g);
    expect(tags).toEqual([
      '<!doctype html>',
      '<html lang="en">',
      '<head>',
      '<meta charset="UTF-8" />',
      '<meta name="viewport" content="width=device-width, initial-scale=1.0" />',
      '<meta name="color-scheme" content="dark" />',
      '<title>',
      '</title>',
      `<script type="module" crossorigin src="/assets/${script}">`,
      '</script>',
      `<link rel="stylesheet" crossorigin href="/assets/${style}">`,
      '</head>',
      '<body>',
      '<div id="root">',
      '</div>',
      '</body>',
      '</html>',
    ]);
    expect(html).toContain('<title>Kalvoren</title>');
    expect(html).toContain('<div id="root"></div>');
  });

  it('refers to its fonts by root-absolute paths that exist', () => {
    const style = assets.find((f) => f.endsWith('.css'))!;
    const urls = [...readFileSync(new URL(`assets/${style}`, dist), 'utf8').matchAll(/url\(([^)]+)\)/g)].map((m) =>
      m[1].replace(/["']/g, ''),
    );
    expect(urls.length).toBeGreaterThanOrEqual(5);
    for (const url of urls) {
      expect(url).toMatch(/^\/assets\/[\w.-]+\.woff2?$/);
      expect(assets).toContain(url.slice('/assets/'.length));
    }
  });
});
