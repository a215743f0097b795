import { fireEvent, render } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { UpdateBadge } from './UpdateBadge';
import type { UpdateState } from './updateState';

function renderBadge(state: UpdateState) {
  const install = vi.fn();
  const restart = vi.fn();
  const { container } = render(<UpdateBadge state={state} install={install} restart={restart} />);
  return { badge: container.firstElementChild as HTMLElement | null, install, restart };
}

/** The badge's tooltip, and its description as assistive technology reads it (none: null). */
function told(badge: HTMLElement) {
  const ids = badge.getAttribute('aria-describedby');
  const described = ids && ids.split(' ').map((id) => document.getElementById(id)?.textContent);
  return { title: badge.getAttribute('title'), description: described ? described.join(' ') : null };
}

const NOTES = 'Faster charts';
const TOLD = { title: 'Kalvoren 0.2.0\n\nFaster charts', description: 'Kalvoren 0.2.0\n\nFaster charts' };

describe('UpdateBadge', () => {
  it.each([
    { state: { status: 'available', version: '0.2.0', notes: NOTES }, tag: 'BUTTON', text: 'UPDATE TO V0.2.0', dot: true, click: 'install', told: TOLD },
    { state: { status: 'downloading', version: '0.2.0', notes: NOTES, progress: 0.125 }, tag: 'SPAN', text: 'DOWNLOADING 13%', dot: false, click: null, told: TOLD },
    { state: { status: 'ready', version: '0.2.0', notes: NOTES }, tag: 'BUTTON', text: 'RESTART TO UPDATE', dot: true, click: 'restart', told: TOLD },
    { state: { status: 'failed', message: 'The signature verification failed' }, tag: 'SPAN', text: 'UPDATE FAILED', dot: false, click: null, told: { title: 'The signature verification failed', description: null } },
  ] as const)('$state.status: $tag "$text", a click runs $click', ({ state, tag, text, dot, click, told: expected }) => {
    const { badge, install, restart } = renderBadge(state);
    expect(badge!.tagName).toBe(tag);
    expect(badge!.className).toContain('update-badge');
    expect(badge!.textContent).toBe(text);
    if (tag === 'BUTTON') expect(badge!.getAttribute('type')).toBe('button');
    expect(told(badge!)).toEqual(expected);

    const first = badge!.firstElementChild;
    expect(first?.className === 'update-badge__dot' && first.getAttribute('aria-hidden') === 'true').toBe(dot);

    fireEvent.click(badge!);
    expect({ install: install.mock.calls.length, restart: restart.mock.calls.length }).toEqual({
      install: click === 'install' ? 1 : 0,
      restart: click === 'restart' ? 1 : 0,
    });
  });

  it('keeps the description out of sight and out of the reading order, and the download reachable by keyboard', () => {
    const { badge } = renderBadge({ status: 'downloading', version: '0.2.0', notes: NOTES, progress: 0.5 });
    const description = document.getElementById(badge!.getAttribute('aria-describedby')!)!;
    expect(description.hidden).toBe(true);
    // Outside the live region: a new percentage does not read the notes again.
    expect(badge!.contains(description)).toBe(false);
    expect(badge!.tabIndex).toBe(0);
  });

  it('shows nothing while idle', () => {
    expect(renderBadge({ status: 'idle' }).badge).toBeNull();
  });

  it('announces the download politely and puts the failure text in the tooltip', () => {
    const downloading = renderBadge({ status: 'downloading', version: '0.2.0', notes: '', progress: 0 }).badge!;
    expect(downloading.getAttribute('aria-live')).toBe('polite');
    const failed = renderBadge({ status: 'failed', message: 'invalid gzip header' }).badge!;
    expect(failed.getAttribute('title')).toBe('invalid gzip header');
    expect(failed.hasAttribute('aria-live')).toBe(false);
  });

  it.each([
    [0, '0%'],
    [0.004, '0%'],
    [0.005, '1%'],
    [0.125, '13%'],
    [0.425, '43%'],
    [0.994, '99%'],
    [0.995, '100%'],
    [1, '100%'],
  ])('rounds progress %d to %s, halves upward', (progress, shown) => {
    const { badge } = renderBadge({ status: 'downloading', version: '0.2.0', notes: '', progress });
    expect(badge!.textContent).toBe(`DOWNLOADING ${shown}`);
  });
});
