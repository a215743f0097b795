import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useFakeClock } from '../test/fakeClock';
import { stubReducedMotion } from '../test/media';
import { AppRoot } from './AppRoot';

// Under reduced motion the splash completes exactly 2200 ms after it first shows.
const SPLASH_MS = 2200;

const overlay = () => document.querySelector('.splash-overlay');
const panelMounted = () => screen.queryByText('engine offline') !== null;

describe('AppRoot', () => {
  beforeEach(() => {
    useFakeClock();
    stubReducedMotion(true);
  });

  it('moves from splash to leaving to ready, with the title bar throughout', () => {
    render(<AppRoot />);
    expect(panelMounted()).toBe(false);
    expect(overlay()!.className).toBe('splash-overlay');

    act(() => vi.advanceTimersByTime(SPLASH_MS));
    expect(panelMounted()).toBe(true);
    expect(overlay()!.className).toBe('splash-overlay splash-overlay--leaving');

    // No transition-end event: the fallback ends the fade.
    act(() => vi.advanceTimersByTime(599));
    expect(overlay()).not.toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(overlay()).toBeNull();
    expect(panelMounted()).toBe(true);
    expect(screen.getByText('KALVOREN', { selector: '.title-bar__label' })).toBeTruthy();
  });

  it('ignores transition ends during the splash', () => {
    render(<AppRoot />);
    act(() => {
      fireEvent.transitionEnd(overlay()!);
      fireEvent.transitionEnd(document.querySelector('.splash-progress__fill')!);
    });
    expect(overlay()!.className).toBe('splash-overlay');
    expect(panelMounted()).toBe(false);
  });

  it.each([
    ['the overlay itself', () => overlay()!],
    ['the progress bar inside it', () => document.querySelector('.splash-progress__fill')!],
  ])('ends the fade at once on a transition end from %s while leaving', (_, target) => {
    render(<AppRoot />);
    act(() => vi.advanceTimersByTime(SPLASH_MS));
    act(() => {
      fireEvent.transitionEnd(target());
    });
    expect(overlay()).toBeNull();
    // The fallback timer went with the phase change; under reduced motion the panel runs none.
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('start of the script', () => {
  it('fails without a root element', async () => {
    await expect(import('../main')).rejects.toThrow('Missing #root element');
  });
});
