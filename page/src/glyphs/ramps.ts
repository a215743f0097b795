// From the lightest glyph to the darkest.
export const GLYPH_RAMP = '.:+*#@';

export const FIELD_GLYPHS = '.:+*';

export function randomGlyph(random: () => number = Math.random): string {
  return GLYPH_RAMP[Math.floor(random() * GLYPH_RAMP.length)];
}
