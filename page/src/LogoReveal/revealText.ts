import { GLYPH_RAMP } from '../glyphs';
import { cellHash } from './cellHash';

export const REVEAL_FRAME_STEP_MS = 45;
/** Share of the reveal over which the rows' start is spread from top to bottom. */
export const ROW_SPREAD = 0.7;
/** Share of the reveal over which the cells of a row are spread by their hash. */
export const CELL_SPREAD = 0.3;
/** Share of the reveal during which a cell scrambles before it settles. */
export const SCRAMBLE_WINDOW = 0.18;

/** The figure at progress p in [0, 1]; frameIndex advances every reveal frame step. */
export function revealText(lines: readonly string[], p: number, frameIndex: number): string {
  const rows = lines.length;
  return lines
    .map((line, row) => {
      const rowDelay = (row / rows) * ROW_SPREAD;
      let out = '';
      for (let column = 0; column < line.length; column++) {
        const glyph = line[column];
        if (glyph === ' ') {
          out += ' ';
          continue;
        }
        const hash = cellHash(row, column);
        const settle = rowDelay + hash * CELL_SPREAD;
        if (p >= settle) out += glyph;
        else if (p >= settle - SCRAMBLE_WINDOW) {
          out += GLYPH_RAMP[(frameIndex + row + Math.floor(hash * GLYPH_RAMP.length)) % GLYPH_RAMP.length];
        } else out += ' ';
      }
      return out;
    })
    .join('\n');
}
