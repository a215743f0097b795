import { act, render } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { NAME_TIMING, VERSION_TIMING } from '../SplashScreen/timing';
import { useFakeClock } from '../test/fakeClock';
import { stubReducedMotion } from '../test/media';
import { decodeFrame } from './decodeFrame';
import { DecodeText } from './DecodeText';
import { scramblePick } from './scramblePick';

const LOWER = 'abcdefghijklmnopqrstuvwxyz';

describe('scramblePick', () => {
  it.each([
    [0, 'f'],
    [1, 'y'],
    [7, 'a'],
  ])('seed %i picks %s', (seed, letter) => {
    expect(scramblePick(LOWER, seed)).toBe(letter);
  });
});

describe('decodeFrame', () => {
  const name = Array.from('Kalvoren');
  const version = Array.from('V1.0');

  it.each([
    [name, NAME_TIMING, [1175, 1250, 1325, 1400, 1475, 1550, 1625, 1700]],
    [version, VERSION_TIMING, [1625, 1700, 1775, 1850]],
  ])('reveals %j character by character at the listed times', (chars, timing, times) => {
    times.forEach((at, i) => {
      expect(decodeFrame(chars, at - 1, 0, timing).revealed).toBe(i);
      expect(decodeFrame(chars, at, 0, timing).revealed).toBe(i + 1);
    });
    expect(decodeFrame(chars, times[times.length - 1], 0, timing).text).toBe(chars.join(''));
  });

  it.each([
    [name, NAME_TIMING, 875],
    [version, VERSION_TIMING, 1325],
  ])('shows nothing of %j before its scrambling starts at %i ms', (chars, timing, start) => {
    expect(decodeFrame(chars, start - 1, 0, timing).text).toBe('');
    expect(decodeFrame(chars, start, 0, timing).text).toHaveLength(1);
  });

  it('scrambles each character within its own class, and a point as itself', () => {
    // At 1700 ms "V" and "1" are final while "." and "0" are in their scramble windows.
    for (let frame = 0; frame < 40; frame++) {
      const { text } = decodeFrame(version, 1700, frame, VERSION_TIMING);
      expect(text).toMatch(/^V1\.[0-9]$/);
    }
    // At 1175 ms "K" is final and "alvo" scramble as lower-case letters.
    expect(decodeFrame(name, 1175, 3, NAME_TIMING).text).toMatch(/^K[a-z]{4}$/);
    // At 1000 ms only "K" and "a" have begun: an upper-case and a lower-case letter.
    expect(decodeFrame(name, 1000, 3, NAME_TIMING).text).toMatch(/^[A-Z][a-z]$/);
  });
});

describe('DecodeText', () => {
  beforeEach(() => {
    useFakeClock();
    stubReducedMotion(false);
  });

  const live = (container: HTMLElement) => container.querySelector('.decode-text__live')!;

  it('keeps the final size from the start and ends on the text', () => {
    const { container, unmount } = render(<DecodeText text="Kalvoren" {...NAME_TIMING} className="name" />);
    const sizer = container.querySelector('.decode-text__sizer')!;
    expect(sizer.textContent).toBe('Kalvoren');
    expect(sizer.getAttribute('aria-hidden')).toBe('true');
    expect(container.querySelector('p')!.className).toBe('decode-text name');

    act(() => vi.advanceTimersByTime(800));
    expect(live(container).textContent).toBe('');
    act(() => vi.advanceTimersByTime(950));
    expect(live(container).textContent).toBe('Kalvoren');
    expect(vi.getTimerCount()).toBe(0);
    unmount();
  });

  it('restarts when the text changes and stops its frames on removal', () => {
    const { container, rerender, unmount } = render(<DecodeText text="V1.0" {...VERSION_TIMING} />);
    act(() => vi.advanceTimersByTime(1900));
    expect(live(container).textContent).toBe('V1.0');
    rerender(<DecodeText text="V2.0" {...VERSION_TIMING} />);
    expect(live(container).textContent).toBe('');
    act(() => vi.advanceTimersByTime(1000));
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('writes the final text at once under reduced motion', () => {
    stubReducedMotion(true);
    const { container } = render(<DecodeText text="V1.0" {...VERSION_TIMING} />);
    expect(live(container).textContent).toBe('V1.0');
    expect(vi.getTimerCount()).toBe(0);
  });
});
