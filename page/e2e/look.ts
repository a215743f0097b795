import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

/**
 * Pictures and texts of the head and the field, compared with the committed ones in look/ (made
 * from the rendering that they pin down). UPDATE_LOOK=1 writes them afresh instead.
 */
export const LOOK = fileURLToPath(new URL('./look/', import.meta.url));
const ARTIFACTS = fileURLToPath(new URL('./.artifacts/look/', import.meta.url));
const updating = process.env.UPDATE_LOOK === '1';

// Chromium rasterises a layer that its compositor moves at whole pixels, so glyphs in such a layer
// may land up to half a pixel from where the same glyphs painted in place would be, and thin
// glyphs then differ pixel by pixel. The pictures are compared by the mean brightness of blocks
// of 16 x 16 pixels instead: such a shift moves a block's mean by about 2 levels of 255, while a
// sheen held at another phase, a glyph drawn differently or a tick more or less moves some block
// by 6 or more.
const BLOCK = 16;
const MAX_BLOCK_DIFFERENCE = 3.5;

interface Gray {
  width: number;
  height: number;
  data: Buffer;
}

function gray(file: string): Gray {
  const [width, height] = execFileSync('identify', ['-format', '%w %h', file], { encoding: 'utf8' }).split(' ').map(Number);
  return { width, height, data: execFileSync('convert', [file, '-colorspace', 'gray', '-depth', '8', 'gray:-']) };
}

/** The largest difference of mean brightness between corresponding blocks of two pictures. */
function blockDifference(a: Gray, b: Gray): number {
  let worst = 0;
  for (let top = 0; top < a.height; top += BLOCK) {
    for (let left = 0; left < a.width; left += BLOCK) {
      let sum = 0;
      let count = 0;
      for (let y = top; y < Math.min(a.height, top + BLOCK); y++) {
        for (let x = left; x < Math.min(a.width, left + BLOCK); x++) {
          sum += a.data[y * a.width + x] - b.data[y * a.width + x];
          count++;
        }
      }
      worst = Math.max(worst, Math.abs(sum) / count);
    }
  }
  return worst;
}

/** Compares a picture with its committed reference; returns a failure text or null. */
export function comparePicture(name: string, png: Buffer): string | null {
  const reference = `${LOOK}${name}`;
  if (updating) {
    mkdirSync(LOOK, { recursive: true });
    writeFileSync(reference, png);
    return null;
  }
  mkdirSync(ARTIFACTS, { recursive: true });
  const actual = `${ARTIFACTS}${name}`;
  writeFileSync(actual, png);
  if (!existsSync(reference)) return `${name}: no reference picture`;
  const [expected, seen] = [gray(reference), gray(actual)];
  if (expected.width !== seen.width || expected.height !== seen.height)
    return `${name}: ${seen.width} x ${seen.height} px, the reference is ${expected.width} x ${expected.height} (see ${actual})`;
  const difference = blockDifference(expected, seen);
  return difference > MAX_BLOCK_DIFFERENCE
    ? `${name}: a block differs by ${difference.toFixed(2)} levels, at most ${MAX_BLOCK_DIFFERENCE} allowed (see ${actual})`
    : null;
}

/** The committed texts, or (when updating) the store that will be written. */
export function referenceTexts(file: string) {
  const path = `${LOOK}${file}`;
  const texts: Record<string, string> = updating || !existsSync(path) ? {} : JSON.parse(readFileSync(path, 'utf8'));
  return {
    texts,
    record(name: string, text: string): string | undefined {
      if (updating) texts[name] = text;
      return texts[name];
    },
    save() {
      if (!updating) return;
      mkdirSync(LOOK, { recursive: true });
      writeFileSync(path, `${JSON.stringify(texts, null, 1)}\n`);
    },
  };
}
