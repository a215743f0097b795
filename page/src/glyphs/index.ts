export { EMBLEM_ART } from './emblemArt';
export { GlyphText } from './GlyphText';
export { FIELD_GLYPHS, GLYPH_RAMP, randomGlyph } from './ramps';
export { LineWriter } from './LineWriter';
