import { FIELD_GLYPHS } from '../glyphs';

export const FIELD_DENSITY = 0.09;
export const FIELD_TICK_MS = 140;
export const FIELD_CHANGE_RATE = 0.004;
export const FALLBACK_CELL_WIDTH = 6.6;
export const FALLBACK_LINE_HEIGHT = 14;

/** Cells redrawn per tick: a small share of the field, at least one. */
export function changesPerTick(cells: number): number {
  return Math.max(1, Math.floor(cells * FIELD_CHANGE_RATE));
}

/** Columns and rows needed to cover a box with cells of the given size. */
export function fieldSize(width: number, height: number, cellWidth: number, lineHeight: number) {
  return { columns: Math.ceil(width / cellWidth), rows: Math.ceil(height / lineHeight) };
}

function drawCell(random: () => number): string {
  return random() < FIELD_DENSITY ? FIELD_GLYPHS[Math.floor(random() * FIELD_GLYPHS.length)] : ' ';
}

// A faint random field of glyphs; redrawn cells follow the same rule as new ones, so the
// density stays about the same over time.
export class FieldCells {
  columns = 0;
  rows = 0;
  #cells: string[] = [];

  constructor(private readonly random: () => number = Math.random) {}

  get size(): number {
    return this.#cells.length;
  }

  reset(columns: number, rows: number): void {
    this.columns = Math.max(0, columns);
    this.rows = Math.max(0, rows);
    this.#cells = Array.from({ length: this.columns * this.rows }, () => drawCell(this.random));
  }

  tick(): void {
    const cells = this.#cells;
    if (cells.length === 0) return;
    for (let n = changesPerTick(cells.length); n > 0; n--) {
      cells[Math.floor(this.random() * cells.length)] = drawCell(this.random);
    }
  }

  toString(): string {
    const rows: string[] = [];
    for (let r = 0; r < this.rows; r++) rows.push(this.#cells.slice(r * this.columns, (r + 1) * this.columns).join(''));
    return rows.join('\n');
  }
}
