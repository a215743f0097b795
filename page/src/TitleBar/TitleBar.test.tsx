import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { stubShell } from '../test/bridgeStub';
import { TitleBar } from './TitleBar';

const MAC = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)';
const LINUX = 'Mozilla/5.0 (X11; Linux x86_64)';

function renderOn(userAgent: string) {
  vi.spyOn(navigator, 'platform', 'get').mockReturnValue('');
  vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(userAgent);
  return render(<TitleBar />);
}

describe('TitleBar', () => {
  it('is a drag region labelled KALVOREN with three window buttons off macOS', () => {
    renderOn(LINUX);
    const bar = screen.getByRole('banner');
    expect(bar.getAttribute('data-drag-region')).toBe('true');
    expect(bar.className).toBe('title-bar');
    expect(screen.getByText('KALVOREN')).toBeTruthy();
    expect(screen.getAllByRole('button').map((b) => b.getAttribute('aria-label'))).toEqual([
      'Minimize',
      'Maximize',
      'Close',
    ]);
    expect(screen.getAllByRole('button').some((b) => b.hasAttribute('data-drag-region'))).toBe(false);
  });

  it('draws only the label on macOS', () => {
    renderOn(MAC);
    expect(screen.getByRole('banner').className).toBe('title-bar title-bar--macos');
    expect(screen.queryAllByRole('button')).toEqual([]);
  });

  it.each([
    ['Minimize', 'plugin:window|minimize'],
    ['Maximize', 'plugin:window|toggle_maximize'],
    ['Close', 'plugin:window|close'],
  ])('%s sends %s to the current window inside the shell', (label, command) => {
    const shell = stubShell();
    renderOn(LINUX);
    fireEvent.click(screen.getByRole('button', { name: label }));
    expect(shell.invoke.mock.calls).toEqual([[command, { label: 'main' }, undefined]]);
  });

  it('does nothing in web preview', () => {
    renderOn(LINUX);
    for (const button of screen.getAllByRole('button')) expect(() => fireEvent.click(button)).not.toThrow();
  });
});
