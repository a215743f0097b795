// The page's weight as the shell stores it: every file of dist/ compressed with Brotli at
// quality 11, against the reference release's asset table.
// Usage: npm run build && node bench/weight.mjs
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { brotliCompressSync, constants } from 'node:zlib';

const REFERENCE = { compressed: 172_058, decompressed: 369_815 };
const dist = fileURLToPath(new URL('../dist/', import.meta.url));

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? files(path) : [path];
  });
}

const rows = files(dist)
  .map((path) => {
    const data = readFileSync(path);
    const compressed = brotliCompressSync(data, {
      params: { [constants.BROTLI_PARAM_QUALITY]: 11 },
    });
    return { key: `/${relative(dist, path).split(sep).join('/')}`, compressed: compressed.length, decompressed: data.length };
  })
  .sort((a, b) => a.key.localeCompare(b.key));

const total = rows.reduce(
  (sum, row) => ({ compressed: sum.compressed + row.compressed, decompressed: sum.decompressed + row.decompressed }),
  { compressed: 0, decompressed: 0 },
);

const n = (value) => value.toLocaleString('en-US');
const width = Math.max(...rows.map((row) => row.key.length), 'asset key'.length);
console.log(`${'asset key'.padEnd(width)}  ${'compressed'.padStart(10)}  ${'decompressed'.padStart(12)}`);
for (const row of [...rows, { key: 'total', ...total }, { key: 'reference release', ...REFERENCE }]) {
  console.log(`${row.key.padEnd(width)}  ${n(row.compressed).padStart(10)}  ${n(row.decompressed).padStart(12)}`);
}
const ratio = (ours, theirs) => (ours / theirs).toFixed(3);
console.log(
  `ratio to the reference: compressed ${ratio(total.compressed, REFERENCE.compressed)}, ` +
    `decompressed ${ratio(total.decompressed, REFERENCE.decompressed)} (below 1 is lighter)`,
);
