import { randomGlyph } from './ramps';

/**
 * The emblem's text as a character buffer that animations disturb for one tick at a time:
 * every change is remembered so the figure's own glyphs can be put back before the next one.
 */
export class GlyphText {
  readonly lines: readonly string[];
  /** Offset of each line's first character in the joined text (a line feed follows each line). */
  readonly lineStarts: readonly number[];
  /** Positions that hold a glyph, neither a blank nor a line feed. */
  readonly candidates: readonly number[];

  readonly #original: readonly string[];
  readonly #chars: string[];
  #changed: number[] = [];

  constructor(lines: readonly string[]) {
    this.lines = lines;
    this.#original = lines.join('\n').split('');
    this.#chars = [...this.#original];
    let start = 0;
    this.lineStarts = lines.map((line) => {
      const at = start;
      start += line.length + 1;
      return at;
    });
    this.candidates = this.#original.flatMap((ch, i) => (ch === ' ' || ch === '\n' ? [] : [i]));
  }

  isGlyph(position: number): boolean {
    const ch = this.#original[position];
    return ch !== ' ' && ch !== '\n';
  }

  restore(): void {
    for (const position of this.#changed) this.#chars[position] = this.#original[position];
    this.#changed = [];
  }

  replace(position: number, random: () => number): void {
    this.#chars[position] = randomGlyph(random);
    this.#changed.push(position);
  }

  /** Replaces k glyph cells drawn uniformly, repeats allowed. */
  flicker(k: number, random: () => number): void {
    if (this.candidates.length === 0) return;
    for (let n = 0; n < k; n++) {
      this.replace(this.candidates[Math.floor(random() * this.candidates.length)], random);
    }
  }

  toString(): string {
    return this.#chars.join('');
  }
}
