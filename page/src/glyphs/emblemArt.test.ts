import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { EMBLEM_ART } from './emblemArt';
import { GLYPH_RAMP } from './ramps';

const GRID = 78;
const LENGTHS = [
  61, 62, 64, 66, 68, 69, 72, 73, 74, 75, 76, 77, 77, 77, 78, 78, 77, 76, 76, 75, 73, 76, 76, 75, 75, 74, 73, 73, 73,
  73, 72, 71, 71, 69, 68, 67, 66, 66, 65, 64, 63, 61, 61, 60, 58, 56, 55, 54, 52, 52, 52, 49, 48, 47, 44, 43, 42, 41,
  40,
];

const cellAt = (line: string, column: number) => (column < line.length ? line[column] : ' ');

describe('EMBLEM_ART', () => {
  it('has 59 lines of the listed lengths', () => {
    expect(EMBLEM_ART.map((line) => line.length)).toEqual(LENGTHS);
  });

  it('puts a line of length w after 78 - w blanks, with glyphs at both ends of its span', () => {
    EMBLEM_ART.forEach((line, row) => {
      const lead = GRID - line.length;
      expect(line.slice(0, lead), `row ${row}`).toBe(' '.repeat(lead));
      expect(line[lead], `row ${row}`).not.toBe(' ');
      expect(line[line.length - 1], `row ${row}`).not.toBe(' ');
    });
  });

  it('has a mirror-symmetric outline', () => {
    EMBLEM_ART.forEach((line, row) => {
      for (let column = 0; column < GRID; column++) {
        const blank = cellAt(line, column) === ' ';
        expect(blank, `row ${row}, column ${column}`).toBe(cellAt(line, GRID - 1 - column) === ' ');
      }
    });
  });

  it.each([
    ['*', 440],
    [':', 382],
    ['+', 382],
    ['@', 294],
    ['#', 242],
    ['.', 144],
  ])('holds %s exactly %i times', (glyph, count) => {
    const found = EMBLEM_ART.join('').split('').filter((ch) => ch === glyph).length;
    expect(found).toBe(count);
  });

  it('uses only the blank and the ramp glyphs, 1,884 glyph cells in all', () => {
    const cells = EMBLEM_ART.join('').split('');
    expect(cells.filter((ch) => ch !== ' ' && !GLYPH_RAMP.includes(ch))).toEqual([]);
    expect(cells.filter((ch) => ch !== ' ')).toHaveLength(1884);
  });

  it('is what the generator draws', () => {
    const drawn = execFileSync(process.execPath, ['tools/generate-emblem.mjs', '--print'], { encoding: 'utf8' });
    expect(drawn.trimEnd()).toBe(EMBLEM_ART.join('\n'));
  });
});
