import { act, render } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { ConversationMode } from '../ConversationPanel/mode';
import { EMBLEM_ART } from '../glyphs';
import { useFakeClock } from '../test/fakeClock';
import { stubReducedMotion } from '../test/media';
import { seededRandom } from '../test/random';
import { type Leaving, leaveWindow, returnToWindow } from '../test/windowUse';
import { HeadAnimation } from './headAnimation';
import { HeadLogo } from './HeadLogo';

const FULL = EMBLEM_ART.join('\n');

/** Rows whose text differs from the figure's own. */
function changedRows(text: string): number[] {
  const rows = text.split('\n');
  return rows.flatMap((row, r) => (row === EMBLEM_ART[r] ? [] : [r]));
}

function changedPositions(text: string): number[] {
  return [...text].flatMap((ch, i) => (ch === FULL[i] ? [] : [i]));
}

describe('HeadAnimation', () => {
  // With every draw at 0.49 each glyph in the band is replaced, always by "+".
  it.each([
    [1, [0]],
    [3, [0, 1, 2]],
    [5, [0, 1, 2, 3, 4]],
    [6, [1, 2, 3, 4, 5]],
    [59, [54, 55, 56, 57, 58]],
    [60, [55, 56, 57, 58]],
    [63, [58]],
    [64, []],
    [65, [0]],
  ])('thinking tick %i covers rows %j', (ticks, rows) => {
    const head = new HeadAnimation(EMBLEM_ART);
    let text = FULL;
    for (let t = 0; t < ticks; t++) text = head.tick('thinking', () => 0.49);
    // Rows with no glyph other than "+" would not show a change; the figure has none.
    expect(changedRows(text)).toEqual(rows);
  });

  it('replaces about half of the band glyphs and never a blank', () => {
    const head = new HeadAnimation(EMBLEM_ART);
    const random = seededRandom(7);
    let replaced = 0;
    let glyphs = 0;
    for (let t = 0; t < 64; t++) {
      const text = head.tick('thinking', random);
      const [from, to] = head.bandRows;
      for (const i of changedPositions(text)) {
        expect(FULL[i]).not.toMatch(/[ \n]/);
        const row = FULL.slice(0, i).split('\n').length - 1;
        expect(row >= from && row < to).toBe(true);
      }
      for (let r = from; r < to; r++) glyphs += EMBLEM_ART[r].replace(/ /g, '').length;
      replaced += changedPositions(text).length;
    }
    // A replacement equals the old glyph one time in six, so about 0.5 x 5/6 of them show.
    expect(replaced / glyphs).toBeGreaterThan(0.36);
    expect(replaced / glyphs).toBeLessThan(0.47);
  });

  it('continues the sweep where it stopped when thinking resumes', () => {
    const head = new HeadAnimation(EMBLEM_ART);
    for (let t = 0; t < 10; t++) head.tick('thinking', () => 0.49);
    head.tick('speaking', () => 0.49);
    head.tick('idle', () => 0.49);
    expect(changedRows(head.tick('thinking', () => 0.49))).toEqual([6, 7, 8, 9, 10]);
  });

  it.each<[ConversationMode, number, number]>([
    ['idle', 0, 1],
    ['idle', 0.99, 2],
    ['speaking', 0, 6],
    ['speaking', 0.99, 9],
  ])('%s with draws at %f changes %i glyphs', (mode, value, k) => {
    const random = vi.fn(() => value);
    new HeadAnimation(EMBLEM_ART).tick(mode, random);
    // One draw for k, then a position and a glyph for each change.
    expect(random).toHaveBeenCalledTimes(1 + 2 * k);
  });

  it('changes only glyph cells and puts the figure back on the next tick', () => {
    const head = new HeadAnimation(EMBLEM_ART);
    const random = seededRandom(3);
    for (let t = 0; t < 200; t++) {
      const mode: ConversationMode = t % 2 ? 'speaking' : 'idle';
      const changed = changedPositions(head.tick(mode, random));
      expect(changed.length).toBeLessThanOrEqual(mode === 'speaking' ? 9 : 2);
      for (const i of changed) expect(FULL[i]).not.toMatch(/[ \n]/);
    }
  });
});

describe('HeadLogo', () => {
  beforeEach(() => {
    useFakeClock();
    stubReducedMotion(false);
  });

  it('breathes, ticks every 90 ms with the mode of the moment, and stops on removal', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.49);
    const { container, rerender, unmount } = render(<HeadLogo mode="idle" size="large" />);
    const pre = container.querySelector('pre')!;
    expect(pre.textContent).toBe(FULL);
    expect(pre.className).toBe('logo head head--large breathe');
    expect(pre.getAttribute('aria-hidden')).toBe('true');

    rerender(<HeadLogo mode="thinking" size="compact" />);
    expect(pre.className).toBe('logo head head--compact breathe head-thinking');
    act(() => vi.advanceTimersByTime(90));
    expect(changedRows(pre.textContent!)).toEqual([0]);
    act(() => vi.advanceTimersByTime(90));
    expect(changedRows(pre.textContent!)).toEqual([0, 1]);

    rerender(<HeadLogo mode="speaking" size="compact" />);
    expect(pre.className).toBe('logo head head--compact breathe');
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each<Leaving>(['blur', 'hidden'])('rests at idle while the window is left (%s), and ticks within one tick of coming back', (how) => {
    vi.spyOn(Math, 'random').mockImplementation(seededRandom(9));
    const { container } = render(<HeadLogo mode="idle" size="large" />);
    const pre = container.querySelector('pre')!;
    act(() => vi.advanceTimersByTime(90));
    const stood = pre.textContent;
    expect(stood).not.toBe(FULL);

    act(() => leaveWindow(how));
    expect(vi.getTimerCount()).toBe(0);
    act(() => vi.advanceTimersByTime(900));
    expect(pre.textContent).toBe(stood);
    expect(pre.className).toBe('logo head head--large breathe');

    act(() => returnToWindow());
    act(() => vi.advanceTimersByTime(90));
    expect(pre.textContent).not.toBe(stood);
  });

  it('keeps thinking and speaking going while the window is left, and rests once idle', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.49);
    const { container, rerender } = render(<HeadLogo mode="idle" size="compact" />);
    const pre = container.querySelector('pre')!;
    act(() => leaveWindow('blur'));
    rerender(<HeadLogo mode="thinking" size="compact" />);
    act(() => vi.advanceTimersByTime(270));
    expect(changedRows(pre.textContent!)).toEqual([0, 1, 2]);
    rerender(<HeadLogo mode="speaking" size="compact" />);
    act(() => vi.advanceTimersByTime(90));
    // The band is put back and one glyph flickers, the same one at every draw of 0.49.
    const [flickered, ...more] = changedRows(pre.textContent!);
    expect(more).toEqual([]);
    expect(flickered).toBeGreaterThan(2);
    rerender(<HeadLogo mode="idle" size="compact" />);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('stays a still white figure under reduced motion, and still changes size', () => {
    stubReducedMotion(true);
    const { container, rerender } = render(<HeadLogo mode="thinking" size="large" />);
    const pre = container.querySelector('pre')!;
    expect(pre.className).toBe('logo head head--large head-thinking');
    expect(vi.getTimerCount()).toBe(0);
    rerender(<HeadLogo mode="thinking" size="compact" />);
    expect(pre.className).toBe('logo head head--compact head-thinking');
    expect(pre.textContent).toBe(FULL);
  });
});
