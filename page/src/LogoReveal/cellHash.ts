// A cheap, stable per-cell hash in [0, 1) on 32-bit words, so every cell of the figure gets
// its own settling moment and scramble phase without any stored randomness.
export function cellHash(row: number, column: number): number {
  let a = Math.imul(row + 1, 73856093) ^ Math.imul(column + 1, 19349663);
  a = Math.imul(a ^ (a >>> 13), 1540483477);
  return ((a ^ (a >>> 15)) >>> 0) / 4294967296;
}
