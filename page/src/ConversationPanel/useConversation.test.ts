import { act, renderHook } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useFakeClock } from '../test/fakeClock';
import { seededRandom } from '../test/random';
import { PLACEHOLDER_REPLY } from './conversation';
import { useConversation } from './useConversation';

const THINK = 1100;
const TICK = 18;

function setup() {
  const hook = renderHook(() => useConversation());
  const ask = (text: string) => act(() => hook.result.current.submit(text));
  const wait = (ms: number) => act(() => vi.advanceTimersByTime(ms));
  return { hook, ask, wait, state: () => hook.result.current };
}

describe('useConversation', () => {
  beforeEach(useFakeClock);

  it('numbers questions odd and replies even, and stores questions trimmed', () => {
    const { ask, wait, state } = setup();
    ask('  first question \n');
    wait(THINK + 140 * TICK);
    ask('second\nquestion');
    wait(THINK + 140 * TICK);
    expect(state().messages.map(({ id, role }) => [id, role])).toEqual([
      [1, 'user'],
      [2, 'assistant'],
      [3, 'user'],
      [4, 'assistant'],
    ]);
    expect(state().messages[0].text).toBe('first question');
    expect(state().messages[2].text).toBe('second\nquestion');
  });

  it('thinks for 1100 ms, then streams the reply', () => {
    const { ask, wait, state } = setup();
    ask('hello');
    expect(state().mode).toBe('thinking');
    expect(state().messages).toHaveLength(1);
    wait(THINK - 1);
    expect(state().mode).toBe('thinking');
    wait(1);
    expect(state().mode).toBe('speaking');
    expect(state().messages[1]).toEqual({ id: 2, role: 'assistant', text: '', streaming: true });
  });

  it.each([
    ['always one character', () => 0, 140],
    ['always two characters', () => 0.999, 70],
    ['seeded steps', seededRandom(42), undefined],
  ])('ends the reply at its 140 characters with %s', (_, random, ticks) => {
    vi.spyOn(Math, 'random').mockImplementation(random);
    const { ask, wait, state } = setup();
    ask('hello');
    wait(THINK);
    let count = 0;
    while (state().mode === 'speaking') {
      const before = state().messages[1].text.length;
      wait(TICK);
      count++;
      const after = state().messages[1].text.length;
      expect(after - before === 1 || after - before === 2 || after === 140).toBe(true);
      if (state().mode === 'speaking') expect(state().messages[1].streaming).toBe(true);
    }
    if (ticks !== undefined) expect(count).toBe(ticks);
    expect(state().messages[1]).toEqual({ id: 2, role: 'assistant', text: PLACEHOLDER_REPLY, streaming: false });
    expect(PLACEHOLDER_REPLY).toHaveLength(140);
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each(['', '   ', '\n\n', ' \n\t '])('does not send %j', (text) => {
    const { hook, ask, state } = setup();
    act(() => hook.result.current.setInput(text));
    ask(text);
    expect(state().messages).toEqual([]);
    expect(state().input).toBe(text);
    expect(state().canSend).toBe(false);
  });

  it('ignores submissions while thinking or speaking', () => {
    const { hook, ask, wait, state } = setup();
    ask('first');
    act(() => hook.result.current.setInput('typed meanwhile'));
    expect(state().canSend).toBe(false);
    ask('typed meanwhile');
    wait(THINK + 10 * TICK);
    ask('typed meanwhile');
    expect(state().messages).toHaveLength(2);
    expect(state().input).toBe('typed meanwhile');
    wait(140 * TICK);
    expect(state().canSend).toBe(true);
    ask('typed meanwhile');
    expect(state().messages).toHaveLength(3);
  });

  it('clears every timer it started when removed', () => {
    const { hook, ask, wait } = setup();
    ask('hello');
    wait(THINK + 5 * TICK);
    hook.unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
