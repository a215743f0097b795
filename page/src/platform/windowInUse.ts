import { useSyncExternalStore } from 'react';

/**
 * Whether someone can be using the window: it is shown and it is the active window, as the web
 * view reports it through the document's visibility and the window's focus. WebKitGTK reports both
 * on X11; on Wayland a minimised window stays "visible" but loses the focus, which is enough.
 * Until a report says otherwise the window counts as in use: where nothing reports (a screen
 * without a window manager), decorations never stop on a guess.
 */
export class WindowUse {
  #focused = true;
  #inUse: boolean;
  readonly #listeners = new Set<() => void>();
  readonly #document: Document;

  constructor(target: Window = window) {
    this.#document = target.document;
    this.#inUse = this.#read();
    // Focus events of elements do not bubble, so these hear the window's own.
    target.addEventListener('blur', () => this.#follow(false));
    target.addEventListener('focus', () => this.#follow(true));
    this.#document.addEventListener('visibilitychange', () => this.#follow(this.#focused));
  }

  get inUse(): boolean {
    return this.#inUse;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  };

  #read(): boolean {
    return this.#focused && this.#document.visibilityState !== 'hidden';
  }

  #follow(focused: boolean): void {
    this.#focused = focused;
    const inUse = this.#read();
    if (inUse === this.#inUse) return;
    this.#inUse = inUse;
    for (const listener of [...this.#listeners]) listener();
  }
}

// Watching from the page's start, so that a component mounted later (the panel, after the splash)
// knows the window was left before it came.
const pageWindow = typeof window === 'undefined' ? null : new WindowUse(window);

const noSubscription = () => () => {};

/** The page window's use, following it; always in use where there is no window. */
export function useWindowInUse(): boolean {
  return useSyncExternalStore(pageWindow?.subscribe ?? noSubscription, () => pageWindow?.inUse ?? true);
}
