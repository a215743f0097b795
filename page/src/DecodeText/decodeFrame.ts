import { scramblePick } from './scramblePick';

/** A character scrambles for this long before its own reveal time. */
export const SCRAMBLE_LEAD_MS = 300;
export const DECODE_FRAME_STEP_MS = 50;

const LOWER = 'abcdefghijklmnopqrstuvwxyz';
const UPPER = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';
const DIGITS = '0123456789';

export interface DecodeTiming {
  startMs: number;
  durationMs: number;
}

function alphabetOf(ch: string): string | undefined {
  if (ch >= 'a' && ch <= 'z') return LOWER;
  if (ch >= 'A' && ch <= 'Z') return UPPER;
  if (ch >= '0' && ch <= '9') return DIGITS;
  return undefined;
}

/** The moment, from the start of the decode, at which character i of n shows itself. */
export function revealTime(i: number, n: number, { startMs, durationMs }: DecodeTiming): number {
  return startMs + ((i + 1) / n) * durationMs;
}

/**
 * What the decode shows `elapsed` ms after it started: revealed characters, then those in
 * their scramble window as letters of their own class; nothing after the first character
 * whose window has not opened.
 */
export function decodeFrame(
  chars: readonly string[],
  elapsed: number,
  frameIndex: number,
  timing: DecodeTiming,
): { text: string; revealed: number } {
  let text = '';
  let revealed = 0;
  for (let i = 0; i < chars.length; i++) {
    const at = revealTime(i, chars.length, timing);
    if (elapsed >= at) {
      text += chars[i];
      revealed++;
    } else if (elapsed >= at - SCRAMBLE_LEAD_MS) {
      const alphabet = alphabetOf(chars[i]);
      text += alphabet ? scramblePick(alphabet, frameIndex * 31 + i * 7) : chars[i];
    } else break;
  }
  return { text, revealed };
}
