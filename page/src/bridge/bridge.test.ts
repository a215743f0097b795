import { describe, expect, it, vi } from 'vitest';
import { stubShell } from '../test/bridgeStub';
import { Channel, type ChannelItem } from './Channel';
import { invoke } from './invoke';
import { isShell } from './isShell';
import { Resource } from './Resource';

const m = (index: number): ChannelItem<string> => ({ message: `m${index}`, index });
const end = (index: number): ChannelItem<string> => ({ end: true, index });

describe('Channel', () => {
  it.each([
    { name: 'in order', items: [m(0), m(1), end(2)], delivered: ['m0', 'm1'], cleaned: true },
    { name: 'swapped', items: [m(1), m(0), end(2)], delivered: ['m0', 'm1'], cleaned: true },
    { name: 'no messages', items: [end(0)], delivered: [], cleaned: true },
    { name: 'end before the last message', items: [m(0), end(2), m(1)], delivered: ['m0', 'm1'], cleaned: true },
    { name: 'fully reversed', items: [end(3), m(2), m(1), m(0)], delivered: ['m0', 'm1', 'm2'], cleaned: true },
    { name: 'a gap', items: [m(0), m(2), end(3)], delivered: ['m0'], cleaned: false },
    { name: 'a repeat', items: [m(0), m(0), m(1), end(2)], delivered: ['m0', 'm1'], cleaned: true },
  ])('delivers strictly by index: $name', ({ items, delivered, cleaned }) => {
    const shell = stubShell();
    const seen: string[] = [];
    const channel = new Channel<string>((message) => seen.push(message));
    for (const item of items) shell.runCallback(channel.id, item);

    expect(seen).toEqual(delivered);
    expect(shell.callbacks.has(channel.id)).toBe(!cleaned);
  });

  it('ignores items that arrive after clean-up', () => {
    const shell = stubShell();
    const seen: string[] = [];
    const channel = new Channel<string>((message) => seen.push(message));
    shell.runCallback(channel.id, end(0));
    shell.runCallback(channel.id, m(0));
    expect(seen).toEqual([]);
  });

  it('keeps delivering when the handler throws, and rethrows in a microtask', () => {
    const shell = stubShell();
    const microtasks: Array<() => void> = [];
    vi.stubGlobal('queueMicrotask', (task: () => void) => microtasks.push(task));
    const failure = new Error('handler failed');
    const seen: string[] = [];
    const channel = new Channel<string>((message) => {
      seen.push(message);
      if (message === 'm0') throw failure;
    });

    shell.runCallback(channel.id, m(0));
    shell.runCallback(channel.id, m(1));

    expect(seen).toEqual(['m0', 'm1']);
    expect(microtasks).toHaveLength(1);
    expect(microtasks[0]).toThrow(failure);
  });

  it('uses the handler set last, and serialises to its channel text', () => {
    const shell = stubShell();
    const channel = new Channel<string>();
    const seen: string[] = [];
    channel.onmessage = (message) => seen.push(message);
    shell.runCallback(channel.id, m(0));

    expect(seen).toEqual(['m0']);
    expect(JSON.stringify({ onEvent: channel })).toBe(`{"onEvent":"__CHANNEL__:${channel.id}"}`);
  });
});

describe('invoke', () => {
  it('passes the call to the shell with empty arguments by default', async () => {
    const shell = stubShell(async () => ({ version: '0.1.0' }));
    await expect(invoke('app_info')).resolves.toEqual({ version: '0.1.0' });
    await invoke('plugin:window|minimize', { label: 'main' }, { headers: { 'x-a': '1' } });

    expect(shell.invoke.mock.calls).toEqual([
      ['app_info', {}, undefined],
      ['plugin:window|minimize', { label: 'main' }, { headers: { 'x-a': '1' } }],
    ]);
  });

  it("rejects with the shell's error text", async () => {
    stubShell(() => Promise.reject('Command nope not found'));
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
  });

  it('rejects when there is no shell', async () => {
    await expect(invoke('app_info')).rejects.toThrow(/not available/);
  });
});

describe('Resource', () => {
  it('closes by its resource id', async () => {
    const shell = stubShell();
    await new Resource(7).close();
    expect(shell.invoke).toHaveBeenCalledWith('plugin:resources|close', { rid: 7 }, undefined);
  });
});

describe('isShell', () => {
  it.each([
    [undefined, false],
    [false, false],
    [true, true],
    [1, true],
  ])('flag %j means %s', (flag, expected) => {
    vi.stubGlobal('isShell', flag);
    expect(isShell()).toBe(expected);
  });
});
