import { act, render } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { EMBLEM_ART } from '../glyphs';
import { useFakeClock } from '../test/fakeClock';
import { stubReducedMotion } from '../test/media';
import { cellHash } from './cellHash';
import { LogoReveal } from './LogoReveal';
import { revealText } from './revealText';

describe('cellHash', () => {
  it.each([
    [0, 0, 0.0184763],
    [0, 1, 0.2248643],
    [1, 0, 0.3312539],
  ])('cellHash(%i, %i) is about %f', (row, column, expected) => {
    expect(cellHash(row, column)).toBeCloseTo(expected, 6);
  });

  it('stays in [0, 1) over the whole figure', () => {
    for (let row = 0; row < 59; row++) {
      for (let column = 0; column < 78; column++) {
        const h = cellHash(row, column);
        expect(h >= 0 && h < 1).toBe(true);
      }
    }
  });
});

describe('revealText', () => {
  // Two rows, one glyph each. Row 0 settles at 0.3 x 0.0184763 = 0.0055429; row 1 at
  // 0.35 + 0.3 x 0.3312539 = 0.4493762 and scrambles from 0.2693762, with phase floor(h x 6) = 1.
  const lines = ['@', '#'];

  it.each([
    [0, 0, '.\n '],
    [0.0055, 3, '*\n '],
    [0.0056, 0, '@\n '],
    [0.2693, 0, '@\n '],
    [0.2694, 0, '@\n+'],
    [0.2694, 4, '@\n.'],
    [0.4493, 1, '@\n*'],
    [0.4494, 0, '@\n#'],
    [1, 0, '@\n#'],
  ])('at p = %f and frame %i shows %j', (p, frame, expected) => {
    expect(revealText(lines, p, frame)).toBe(expected);
  });

  it('keeps blanks blank and shows the whole figure at the end', () => {
    const blanks = (text: string) => text.split('').map((ch) => ch === ' ' || ch === '\n');
    const full = EMBLEM_ART.join('\n');
    const middle = revealText(EMBLEM_ART, 0.5, 7);
    middle.split('').forEach((ch, i) => {
      if (blanks(full)[i]) expect(ch).toBe(full[i]);
    });
    expect(revealText(EMBLEM_ART, 1, 0)).toBe(full);
  });
});

describe('LogoReveal', () => {
  const lines = ['@@  @@', ' #::# '];
  const full = lines.join('\n');

  beforeEach(() => {
    useFakeClock();
    stubReducedMotion(false);
  });

  it('reveals over the duration, then breathes one or two glyphs at a time', () => {
    const onDone = vi.fn();
    const { container, unmount } = render(<LogoReveal lines={lines} durationMs={1600} onDone={onDone} />);
    const pre = container.querySelector('pre')!;

    act(() => vi.advanceTimersByTime(1580));
    expect(onDone).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(40));
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(pre.textContent).toBe(full);
    expect(pre.className).toBe('logo breathe');

    vi.spyOn(Math, 'random').mockReturnValue(0.99);
    act(() => vi.advanceTimersByTime(160));
    const changed = [...pre.textContent!].filter((ch, i) => ch !== full[i]);
    expect(changed.length).toBeLessThanOrEqual(2);
    expect([...pre.textContent!].every((ch, i) => (full[i] === ' ' || full[i] === '\n' ? ch === full[i] : true))).toBe(
      true,
    );

    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('calls the latest done callback without restarting', () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = render(<LogoReveal lines={lines} durationMs={1600} onDone={first} />);
    act(() => vi.advanceTimersByTime(800));
    rerender(<LogoReveal lines={lines} durationMs={1600} onDone={second} />);
    act(() => vi.advanceTimersByTime(820));
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
  });

  it('stops its frames when removed mid-reveal', () => {
    const onDone = vi.fn();
    const { unmount } = render(<LogoReveal lines={lines} durationMs={1600} onDone={onDone} />);
    act(() => vi.advanceTimersByTime(500));
    unmount();
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(2000);
    expect(onDone).not.toHaveBeenCalled();
  });

  it('shows the whole figure at once under reduced motion, without breathing', () => {
    stubReducedMotion(true);
    const onDone = vi.fn();
    const { container } = render(<LogoReveal lines={lines} durationMs={1600} onDone={onDone} />);
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(container.querySelector('pre')!.textContent).toBe(full);
    expect(container.querySelector('pre')!.className).toBe('logo');
    expect(vi.getTimerCount()).toBe(0);
  });
});
