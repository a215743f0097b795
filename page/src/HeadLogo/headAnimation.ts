import type { ConversationMode } from '../ConversationPanel/mode';
import { GlyphText } from '../glyphs';

export const HEAD_TICK_MS = 90;
export const BAND_HEIGHT = 5;
export const BAND_CHANCE = 0.5;

/**
 * One tick of the head's glyph changes, following the conversation: a band of rows sweeps
 * down the figure while thinking, a handful of glyphs flicker while speaking, one or two
 * while idle. The band keeps its place across modes, so a new thinking phase continues it.
 */
export class HeadAnimation {
  readonly #text: GlyphText;
  #band = 0;

  constructor(lines: readonly string[]) {
    this.#text = new GlyphText(lines);
  }

  /** The rows the band covers after the latest thinking tick, as [from, to). */
  get bandRows(): [number, number] {
    const rows = this.#text.lines.length;
    return [Math.max(0, this.#band - BAND_HEIGHT), Math.min(rows, this.#band)];
  }

  tick(mode: ConversationMode, random: () => number = Math.random): string {
    const text = this.#text;
    text.restore();
    if (mode === 'thinking') {
      this.#band = (this.#band + 1) % (text.lines.length + BAND_HEIGHT);
      const [from, to] = this.bandRows;
      for (let row = from; row < to; row++) {
        const start = text.lineStarts[row];
        for (let position = start; position < start + text.lines[row].length; position++) {
          if (text.isGlyph(position) && random() < BAND_CHANCE) text.replace(position, random);
        }
      }
    } else {
      const k = mode === 'speaking' ? 6 + Math.floor(random() * 4) : 1 + Math.floor(random() * 2);
      text.flicker(k, random);
    }
    return text.toString();
  }
}
