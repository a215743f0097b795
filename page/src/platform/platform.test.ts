import { describe, expect, it, vi } from 'vitest';
import { stubReducedMotion } from '../test/media';
import { detectPlatform } from './detectPlatform';
import { prefersReducedMotion } from './prefersReducedMotion';

describe('detectPlatform', () => {
  it.each([
    ['MacIntel', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15', 'macos'],
    ['Win32', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36', 'windows'],
    ['Linux x86_64', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', 'linux'],
    ['', 'Mozilla/5.0 (X11; FreeBSD amd64)', 'linux'],
    ['MacIntel', 'Mozilla/5.0 (Windows NT 10.0)', 'macos'],
    ['macintel', '', 'macos'],
    ['', 'Mozilla/5.0 (compatible; Haiku)', 'unknown'],
  ] as const)('platform %j with agent %j is %s', (platform, userAgent, expected) => {
    expect(detectPlatform({ platform, userAgent })).toBe(expected);
  });

  it('reads the navigator by default', () => {
    vi.spyOn(navigator, 'platform', 'get').mockReturnValue('MacIntel');
    expect(detectPlatform()).toBe('macos');
  });
});

describe('prefersReducedMotion', () => {
  it.each([true, false])('follows the media query when it reports %s', (reduce) => {
    stubReducedMotion(reduce);
    expect(prefersReducedMotion()).toBe(reduce);
  });

  it('is false where media queries cannot be asked', () => {
    vi.stubGlobal('matchMedia', undefined);
    expect(prefersReducedMotion()).toBe(false);
  });
});
