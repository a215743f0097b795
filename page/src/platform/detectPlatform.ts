export type Platform = 'macos' | 'windows' | 'linux' | 'unknown';

// Order matters: some agents mention several systems, and a Mac must win.
const RULES: ReadonlyArray<[RegExp, Platform]> = [
  [/mac/i, 'macos'],
  [/win/i, 'windows'],
  [/linux|x11/i, 'linux'],
];

export function detectPlatform(nav: Pick<Navigator, 'platform' | 'userAgent'> = navigator): Platform {
  const text = `${nav.platform} ${nav.userAgent}`;
  return RULES.find(([pattern]) => pattern.test(text))?.[1] ?? 'unknown';
}
