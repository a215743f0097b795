import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { stubShell } from '../test/bridgeStub';
import { useFakeClock } from '../test/fakeClock';
import { stubReducedMotion } from '../test/media';
import { PLACEHOLDER_REPLY, SUGGESTIONS } from './conversation';
import { ConversationPanel } from './ConversationPanel';

const REPLY_DONE_MS = 1100 + 140 * 18;

function setup() {
  const user = userEvent.setup({ delay: null });
  render(<ConversationPanel />);
  const textarea = screen.getByRole('textbox', { name: 'Message' }) as HTMLTextAreaElement;
  const send = screen.getByRole('button', { name: 'Send' }) as HTMLButtonElement;
  const bubbles = () => [...document.querySelectorAll('.message__bubble')].map((b) => b.textContent);
  return { user, textarea, send, bubbles };
}

describe('ConversationPanel', () => {
  beforeEach(() => {
    useFakeClock();
    stubReducedMotion(true);
  });

  it('shows the welcome, suggestions and a large head while empty', () => {
    setup();
    expect(screen.getByRole('heading', { name: 'Kalvoren' })).toBeTruthy();
    expect(screen.getByText('Ask about the market, your positions, or the engine.')).toBeTruthy();
    expect(screen.getAllByRole('button').slice(0, 3).map((b) => b.textContent)).toEqual([...SUGGESTIONS]);
    expect(document.querySelector('.head')!.classList.contains('head--large')).toBe(true);
    expect(screen.getByText('engine offline')).toBeTruthy();
    expect(screen.getByText('demo mode, replies are placeholders')).toBeTruthy();
    expect(screen.getByText('Enter to send, Shift+Enter for a new line')).toBeTruthy();
  });

  it('sends on Enter, breaks the line on Shift+Enter, and streams the reply with a cursor', async () => {
    const { user, textarea, send, bubbles } = setup();
    expect(send.disabled).toBe(true);
    await user.type(textarea, 'line one{Shift>}{Enter}{/Shift}line two');
    expect(textarea.value).toBe('line one\nline two');
    expect(bubbles()).toEqual([]);
    expect(send.disabled).toBe(false);

    await user.keyboard('{Enter}');
    expect(bubbles()).toEqual(['line one\nline two']);
    expect(textarea.value).toBe('');
    // The welcome goes; its heading stays for screen readers only.
    expect(document.querySelector('.messages__welcome')).toBeNull();
    expect(screen.getByRole('heading', { name: 'Kalvoren' }).className).toBe('visually-hidden');
    expect(screen.queryByText(SUGGESTIONS[0])).toBeNull();
    expect(document.querySelector('.head')!.className).toContain('head--compact head-thinking');

    act(() => vi.advanceTimersByTime(1100 + 18 * 10));
    const reply = document.querySelector('.message__reply')!;
    expect(reply.querySelector('.cursor')!.textContent).toBe('▍');
    expect(screen.getByText('KALVOREN', { selector: '.message__label' })).toBeTruthy();

    act(() => vi.advanceTimersByTime(140 * 18));
    expect(reply.textContent).toBe(PLACEHOLDER_REPLY);
    expect(reply.querySelector('.cursor')).toBeNull();
  });

  it('lets typing go on while busy, without sending or breaking the line on Enter', async () => {
    const { user, textarea, send, bubbles } = setup();
    await user.type(textarea, 'first{Enter}');
    await user.type(textarea, 'second{Enter}');
    expect(textarea.value).toBe('second');
    expect(send.disabled).toBe(true);
    expect(bubbles()).toEqual(['first']);

    act(() => vi.advanceTimersByTime(REPLY_DONE_MS));
    expect(send.disabled).toBe(false);
    await user.click(send);
    expect(bubbles()).toEqual(['first', 'second']);
  });

  it('keeps blank text in the composer', async () => {
    const { user, textarea, send, bubbles } = setup();
    await user.type(textarea, '   {Shift>}{Enter}{/Shift}  {Enter}');
    expect(bubbles()).toEqual([]);
    expect(textarea.value).toBe('   \n  ');
    expect(send.disabled).toBe(true);
    fireEvent.submit(send.form!);
    expect(bubbles()).toEqual([]);
  });

  it.each(SUGGESTIONS.map((s, i) => [i, s]))('suggestion %i sends exactly its text and empties the composer', async (_, suggestion) => {
    const { user, textarea, bubbles } = setup();
    await user.type(textarea, 'a draft');
    await user.click(screen.getByRole('button', { name: suggestion }));
    expect(bubbles()).toEqual([suggestion]);
    expect(textarea.value).toBe('');
  });

  it('shows WEB PREVIEW and asks nothing outside the shell', () => {
    setup();
    expect(screen.getByText('WEB PREVIEW')).toBeTruthy();
  });

  it('asks the shell for its version once and shows it', async () => {
    const shell = stubShell(async (cmd) => (cmd === 'app_info' ? { version: '0.1.0', debug: false } : null));
    setup();
    expect(screen.getByText('WEB PREVIEW')).toBeTruthy();
    await act(async () => {});
    expect(screen.getByText('V0.1.0')).toBeTruthy();
    // Beside its version the panel's header asks only whether an update is offered.
    expect(shell.invoke.mock.calls.filter(([cmd]) => cmd !== 'plugin:updater|check')).toEqual([['app_info', {}, undefined]]);
  });

  it('logs a refused version call and keeps WEB PREVIEW', async () => {
    stubShell((cmd) => (cmd === 'app_info' ? Promise.reject('Command app_info not found') : Promise.resolve(null)));
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    setup();
    await act(async () => {});
    expect(error).toHaveBeenCalledWith('Command app_info not found');
    expect(screen.getByText('WEB PREVIEW')).toBeTruthy();
  });
});
