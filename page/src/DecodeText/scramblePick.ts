// Picks a letter from the alphabet by a fixed 32-bit mix of the seed, so a scrambling
// character changes with each decode frame without any stored randomness.
export function scramblePick(alphabet: string, seed: number): string {
  const mixed = Math.imul(seed ^ 2654435769, 2246822507) >>> 0;
  return alphabet[mixed % alphabet.length];
}
