import { vi } from 'vitest';

export type Leaving = 'blur' | 'hidden';

/** The window stops being in use as the web view reports it: it loses the focus, or is hidden. */
export function leaveWindow(how: Leaving): void {
  if (how === 'hidden') {
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    document.dispatchEvent(new Event('visibilitychange'));
  } else {
    window.dispatchEvent(new FocusEvent('blur'));
  }
}

/** The window is shown and active again. */
export function returnToWindow(): void {
  vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('visible');
  document.dispatchEvent(new Event('visibilitychange'));
  window.dispatchEvent(new FocusEvent('focus'));
}
