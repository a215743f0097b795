import { act, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useFakeClock } from '../test/fakeClock';
import { stubReducedMotion } from '../test/media';
import { SplashScreen } from './SplashScreen';

describe('SplashScreen', () => {
  beforeEach(useFakeClock);

  const progress = () => screen.getByRole('progressbar').getAttribute('aria-valuenow');

  it('completes once, 2200 ms after the reveal, with the bar in two stages', () => {
    stubReducedMotion(false);
    const onComplete = vi.fn();
    render(<SplashScreen onComplete={onComplete} />);

    act(() => vi.advanceTimersByTime(100));
    expect(progress()).toBe('60');
    // The reveal ends on the first frame at or after 1600 ms.
    act(() => vi.advanceTimersByTime(1520));
    expect(progress()).toBe('100');
    expect(document.querySelector('.splash__emblem')!.classList.contains('breathe')).toBe(true);

    act(() => vi.advanceTimersByTime(3700 - 1620));
    expect(onComplete).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(150));
    expect(onComplete).toHaveBeenCalledTimes(1);
    act(() => vi.advanceTimersByTime(10_000));
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('completes exactly 2200 ms after showing under reduced motion, skipping the first stage', () => {
    stubReducedMotion(true);
    const onComplete = vi.fn();
    render(<SplashScreen onComplete={onComplete} />);
    expect(screen.getByText('Kalvoren', { selector: '.decode-text__live' })).toBeTruthy();
    expect(screen.getByText('V1.0', { selector: '.decode-text__live' })).toBeTruthy();

    act(() => vi.advanceTimersByTime(30));
    expect(progress()).toBe('100');
    act(() => vi.advanceTimersByTime(2169));
    expect(onComplete).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(1));
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('ends every timer and frame when removed', () => {
    stubReducedMotion(false);
    const onComplete = vi.fn();
    const { unmount } = render(<SplashScreen onComplete={onComplete} />);
    act(() => vi.advanceTimersByTime(2500));
    unmount();
    expect(vi.getTimerCount()).toBe(0);
    expect(onComplete).not.toHaveBeenCalled();
  });
});
