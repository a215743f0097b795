import { act, render } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useFakeClock } from '../test/fakeClock';
import { stubReducedMotion } from '../test/media';
import { seededRandom } from '../test/random';
import { FakeResizeObserver } from '../test/resizeObserver';
import { type Leaving, leaveWindow, returnToWindow } from '../test/windowUse';
import { changesPerTick, FieldCells, fieldSize } from './fieldCells';
import { GlyphField } from './GlyphField';

describe('field geometry', () => {
  it.each([
    [974, 642, 148, 46, 6808, 27],
    [100, 100, 16, 8, 128, 1],
    [6.6, 14, 1, 1, 1, 1],
    [0, 0, 0, 0, 0, 1],
  ])('a %f x %f px panel has %i columns, %i rows, %i cells and %i changes a tick', (w, h, columns, rows, cells, k) => {
    expect(fieldSize(w, h, 6.6, 14)).toEqual({ columns, rows });
    expect(columns * rows).toBe(cells);
    expect(changesPerTick(cells)).toBe(k);
  });
});

describe('FieldCells', () => {
  it('fills about 9 % of the cells and keeps that density as it ticks', () => {
    const field = new FieldCells(seededRandom(11));
    field.reset(148, 46);
    const density = () => field.toString().replace(/[ \n]/g, '').length / field.size;
    expect(density()).toBeGreaterThan(0.08);
    expect(density()).toBeLessThan(0.1);
    for (let t = 0; t < 500; t++) field.tick();
    expect(density()).toBeGreaterThan(0.08);
    expect(density()).toBeLessThan(0.1);
  });

  it('renders rows of the field glyphs and redraws at most 27 cells of 6,808 a tick', () => {
    const field = new FieldCells(seededRandom(5));
    field.reset(148, 46);
    const before = field.toString();
    field.tick();
    const after = field.toString();
    expect(after.split('\n').map((row) => row.length)).toEqual(Array(46).fill(148));
    expect(after).toMatch(/^[.:+* \n]+$/);
    const changed = [...after].filter((ch, i) => ch !== before[i]).length;
    expect(changed).toBeGreaterThan(0);
    expect(changed).toBeLessThanOrEqual(27);
  });

  it('stays empty and quiet when no cell fits', () => {
    const field = new FieldCells();
    field.reset(0, 0);
    field.tick();
    expect(field.toString()).toBe('');
    expect(field.size).toBe(0);
  });
});

describe('GlyphField', () => {
  let size = { width: 974, height: 642 };

  beforeEach(() => {
    useFakeClock();
    stubReducedMotion(false);
    vi.spyOn(Math, 'random').mockImplementation(seededRandom(1));
    size = { width: 974, height: 642 };
  });

  function renderInPanel() {
    const result = render(
      <div className="panel">
        <GlyphField />
      </div>,
    );
    const parent = result.container.querySelector('.panel') as HTMLElement;
    vi.spyOn(parent, 'getBoundingClientRect').mockImplementation(() => ({ ...size }) as DOMRect);
    // The first report comes right after watching begins and measures with the real size.
    act(() => FakeResizeObserver.instances[0].report());
    return { ...result, pre: result.container.querySelector('pre')! };
  }

  const shape = (text: string) => text.split('\n').map((row) => row.length);

  it('covers its parent with the fallback cell size, redraws on resize and ticks every 140 ms', () => {
    const { pre, unmount } = renderInPanel();
    expect(pre.getAttribute('aria-hidden')).toBe('true');
    expect(shape(pre.textContent!)).toEqual(Array(46).fill(148));

    const before = pre.textContent;
    act(() => vi.advanceTimersByTime(140));
    expect(pre.textContent).not.toBe(before);
    expect(shape(pre.textContent!)).toEqual(Array(46).fill(148));

    size = { width: 66, height: 28 };
    act(() => FakeResizeObserver.instances[0].report());
    expect(shape(pre.textContent!)).toEqual([10, 10]);

    unmount();
    expect(FakeResizeObserver.instances[0].disconnected).toBe(true);
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each<Leaving>(['blur', 'hidden'])('rests while the window is left (%s), still follows a resize, and ticks again once back', (how) => {
    const { pre } = renderInPanel();
    act(() => leaveWindow(how));
    expect(vi.getTimerCount()).toBe(0);
    const stood = pre.textContent;
    act(() => vi.advanceTimersByTime(1400));
    expect(pre.textContent).toBe(stood);

    size = { width: 66, height: 28 };
    act(() => FakeResizeObserver.instances[0].report());
    expect(shape(pre.textContent!)).toEqual([10, 10]);

    size = { width: 974, height: 642 };
    act(() => FakeResizeObserver.instances[0].report());
    const resized = pre.textContent;
    act(() => returnToWindow());
    act(() => vi.advanceTimersByTime(140));
    expect(pre.textContent).not.toBe(resized);
  });

  it('stays still between resizes under reduced motion', () => {
    stubReducedMotion(true);
    const { pre, unmount } = renderInPanel();
    const still = pre.textContent;
    act(() => vi.advanceTimersByTime(1400));
    expect(pre.textContent).toBe(still);
    expect(vi.getTimerCount()).toBe(0);
    size = { width: 13.2, height: 14 };
    act(() => FakeResizeObserver.instances[0].report());
    expect(shape(pre.textContent!)).toEqual([2]);
    unmount();
    expect(FakeResizeObserver.instances[0].disconnected).toBe(true);
  });

  it('draws nothing in a panel too small for a cell, and ticks without failing', () => {
    size = { width: 0, height: 0 };
    const { pre } = renderInPanel();
    act(() => vi.advanceTimersByTime(280));
    expect(pre.textContent).toBe('');
  });
});
