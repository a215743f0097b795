import { act, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useFakeClock } from '../test/fakeClock';
import { SplashProgress } from './SplashProgress';

describe('SplashProgress', () => {
  beforeEach(useFakeClock);

  const fill = () => screen.getByRole('progressbar', { name: 'Loading' }).firstElementChild as HTMLElement;
  const value = () => screen.getByRole('progressbar').getAttribute('aria-valuenow');

  it('is drawn empty, then heads for each target over the duration given with it', () => {
    const { rerender } = render(<SplashProgress progress={0.6} durationMs={1600} />);
    expect(value()).toBe('0');
    expect(fill().style.transform).toBe('scaleX(0)');

    act(() => vi.advanceTimersByTime(29));
    expect(value()).toBe('0');
    act(() => vi.advanceTimersByTime(1));
    expect(value()).toBe('60');
    expect(fill().style.transform).toBe('scaleX(0.6)');
    expect(fill().style.transitionDuration).toBe('1600ms');

    rerender(<SplashProgress progress={1} durationMs={2200} />);
    expect(value()).toBe('100');
    expect(fill().style.transitionDuration).toBe('2200ms');
  });

  it.each([
    [1.5, '100', 'scaleX(1)'],
    [-0.2, '0', 'scaleX(0)'],
    [0.425, '43', 'scaleX(0.425)'],
  ])('shows progress %f as %s', (progress, now, transform) => {
    render(<SplashProgress progress={progress} durationMs={100} />);
    act(() => vi.advanceTimersByTime(30));
    expect(value()).toBe(now);
    expect(fill().style.transform).toBe(transform);
  });

  it('cancels its start when removed first', () => {
    const { unmount } = render(<SplashProgress progress={1} durationMs={100} />);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
