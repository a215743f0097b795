import { describe, expect, it, vi } from 'vitest';
import { leaveWindow, returnToWindow } from '../test/windowUse';
import { WindowUse } from './windowInUse';

describe('WindowUse', () => {
  it('counts the window as in use until something reports otherwise', () => {
    // jsdom's document never has the focus, as on a screen without a window manager.
    expect(document.hasFocus()).toBe(false);
    expect(new WindowUse(window).inUse).toBe(true);
  });

  it.each(['blur', 'hidden'] as const)('is not in use once the window reports %s, and is again once back', (how) => {
    const use = new WindowUse(window);
    const heard = vi.fn();
    use.subscribe(heard);
    leaveWindow(how);
    expect(use.inUse).toBe(false);
    returnToWindow();
    expect(use.inUse).toBe(true);
    expect(heard).toHaveBeenCalledTimes(2);
  });

  it('stays out of use while hidden, even with the focus back, and tells only of changes', () => {
    const use = new WindowUse(window);
    const heard = vi.fn();
    const stop = use.subscribe(heard);
    leaveWindow('blur');
    leaveWindow('hidden');
    window.dispatchEvent(new FocusEvent('focus'));
    expect(use.inUse).toBe(false);
    expect(heard).toHaveBeenCalledTimes(1);
    stop();
    returnToWindow();
    expect(use.inUse).toBe(true);
    expect(heard).toHaveBeenCalledTimes(1);
  });

  it("ignores an element's blur", () => {
    const use = new WindowUse(window);
    const input = document.body.appendChild(document.createElement('input'));
    input.focus();
    input.blur();
    expect(use.inUse).toBe(true);
    input.remove();
  });
});
