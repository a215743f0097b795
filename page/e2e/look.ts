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

// Channel difference (ImageMagick's fuzz) above which a pixel counts as changed, and the share of
// changed pixels allowed: glyph edges may be antialiased a little differently.
const FUZZ = '12%';
const MAX_CHANGED = 0.004;

/** Number of pixels that differ between two PNG files of one size, or -1 if their sizes differ. */
function changedPixels(a: string, b: string): number {
  try {
    execFileSync('compare', ['-metric', 'AE', '-fuzz', FUZZ, a, b, 'null:'], { stdio: 'pipe' });
    return 0;
  } catch (error) {
    const text = String((error as { stderr?: Buffer }).stderr ?? '');
    const count = Number(text.trim().split(/\s+/)[0]);
    return Number.isFinite(count) ? count : -1;
  }
}

function pixels(file: string): number {
  const [w, h] = execFileSync('identify', ['-format', '%w %h', file], { encoding: 'utf8' }).split(' ').map(Number);
  return w * h;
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
  const changed = changedPixels(reference, actual);
  const allowed = Math.floor(pixels(reference) * MAX_CHANGED);
  if (changed < 0) return `${name}: size differs from the reference (see ${actual})`;
  return changed > allowed ? `${name}: ${changed} pixels differ, at most ${allowed} allowed (see ${actual})` : null;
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
