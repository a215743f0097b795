import { GlyphText, type LineWriter } from '../glyphs';

export const BREATHING_TICK_MS = 160;

// After the reveal the figure flickers one or two glyphs at a time. Returns the stop function.
export function startBreathing(
  writer: LineWriter,
  lines: readonly string[],
  random: () => number = Math.random,
): () => void {
  const text = new GlyphText(lines);
  const id = setInterval(() => {
    text.restore();
    text.flicker(1 + Math.floor(random() * 2), random);
    writer.write(text.toString());
  }, BREATHING_TICK_MS);
  return () => clearInterval(id);
}
