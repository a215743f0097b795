import { act, fireEvent, render } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Channel } from '../bridge';
import { stubShell } from '../test/bridgeStub';
import { useFakeClock } from '../test/fakeClock';
import { UPDATE_CHECK_INTERVAL_MS, type DownloadEvent, type UpdateOffer } from './updateState';
import { UpdateWatcher } from './UpdateWatcher';

interface Pending<T> {
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

function pending<T>(): Pending<T> & { promise: Promise<T> } {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

/** The shell's updater as the page sees it: every call waits until the test answers it. */
function fakeUpdater() {
  const checks: Array<Pending<UpdateOffer | null>> = [];
  const installs: Array<Pending<null> & { channel: number; sent: number }> = [];
  const shell = stubShell((cmd, args) => {
    if (cmd === 'plugin:updater|check') {
      const call = pending<UpdateOffer | null>();
      checks.push(call);
      return call.promise;
    }
    if (cmd === 'plugin:updater|download_and_install') {
      const call = pending<null>();
      const { onEvent } = args as { onEvent: Channel };
      installs.push({ ...call, channel: onEvent.id, sent: 0 });
      return call.promise;
    }
    return Promise.resolve(null);
  });
  /** The commands sent so far, each with its arguments as the shell receives them (JSON). */
  const calls = () => shell.invoke.mock.calls.map(([cmd, args]) => `${cmd} ${JSON.stringify(args)}`);
  return { shell, checks, installs, calls };
}

/** What the badge shows: nothing, a button, the live download text, or the failure and its tooltip. */
function badge(): string {
  const el = document.querySelector<HTMLElement>('.update-badge');
  if (!el) return 'nothing';
  if (el.tagName === 'BUTTON') return `button ${el.textContent}`;
  if (el.getAttribute('aria-live') === 'polite') return `live ${el.textContent}`;
  return `${el.textContent} (${el.title})`;
}

type Step =
  | { check: UpdateOffer | null }
  | { checkFails: unknown }
  | 'click'
  | { event: DownloadEvent }
  | 'installed'
  | { installFails: unknown };

const offer = (version: string, rid: number): UpdateOffer => ({ rid, version });
const started = (contentLength?: number | null): Step => ({
  event: { event: 'Started', data: contentLength === undefined ? {} : { contentLength } },
});
const chunk = (chunkLength: number): Step => ({ event: { event: 'Progress', data: { chunkLength } } });
const finished: Step = { event: { event: 'Finished' } };

async function run(updater: ReturnType<typeof fakeUpdater>, step: Step) {
  const { shell, checks, installs } = updater;
  await act(async () => {
    if (step === 'click') {
      fireEvent.click(document.querySelector('button.update-badge')!);
    } else if (step === 'installed') {
      installs[installs.length - 1].resolve(null);
    } else if ('installFails' in step) {
      installs[installs.length - 1].reject(step.installFails);
    } else if ('event' in step) {
      const install = installs[installs.length - 1];
      shell.runCallback(install.channel, { message: step.event, index: install.sent++ });
    } else {
      // The next unanswered check; when all are answered, wait for the next scheduled one.
      if (checks.length === 0) vi.advanceTimersByTime(UPDATE_CHECK_INTERVAL_MS);
      const call = checks.shift()!;
      if ('check' in step) call.resolve(step.check);
      else call.reject(step.checkFails);
    }
  });
}

const CHECK = 'plugin:updater|check {}';
const RESTART = 'plugin:process|restart {}';
const install = (rid: number, channel: number) =>
  `plugin:updater|download_and_install {"onEvent":"__CHANNEL__:${channel}","rid":${rid}}`;
const close = (rid: number) => `plugin:resources|close {"rid":${rid}}`;

describe('UpdateWatcher', () => {
  beforeEach(() => {
    useFakeClock();
    vi.spyOn(console, 'warn').mockImplementation(() => {});
  });

  it.each<{ name: string; steps: Array<[Step, string]>; calls: string[] }>([
    {
      name: 'offer, download with progress, install, restart',
      steps: [
        [{ check: offer('0.2.0', 7) }, 'button UPDATE TO V0.2.0'],
        ['click', 'live DOWNLOADING 0%'],
        [started(800), 'live DOWNLOADING 0%'],
        [chunk(100), 'live DOWNLOADING 13%'],
        [chunk(300), 'live DOWNLOADING 50%'],
        [finished, 'live DOWNLOADING 50%'],
        ['installed', 'button RESTART TO UPDATE'],
        ['click', 'button RESTART TO UPDATE'],
      ],
      calls: [CHECK, install(7, 1), RESTART],
    },
    {
      name: 'no update offered',
      steps: [
        [{ check: null }, 'nothing'],
        [{ check: null }, 'nothing'],
      ],
      calls: [CHECK, CHECK],
    },
    {
      name: 'Started with a null size',
      steps: [
        [{ check: offer('0.2.0', 7) }, 'button UPDATE TO V0.2.0'],
        ['click', 'live DOWNLOADING 0%'],
        [started(null), 'live DOWNLOADING 0%'],
        [chunk(500), 'live DOWNLOADING 0%'],
        [chunk(500), 'live DOWNLOADING 0%'],
        [finished, 'live DOWNLOADING 0%'],
        ['installed', 'button RESTART TO UPDATE'],
      ],
      calls: [CHECK, install(7, 1)],
    },
    {
      name: 'Started without a size member',
      steps: [
        [{ check: offer('0.2.0', 7) }, 'button UPDATE TO V0.2.0'],
        ['click', 'live DOWNLOADING 0%'],
        [started(), 'live DOWNLOADING 0%'],
        [chunk(500), 'live DOWNLOADING 0%'],
        ['installed', 'button RESTART TO UPDATE'],
      ],
      calls: [CHECK, install(7, 1)],
    },
    {
      name: 'more bytes than announced',
      steps: [
        [{ check: offer('0.2.0', 7) }, 'button UPDATE TO V0.2.0'],
        ['click', 'live DOWNLOADING 0%'],
        [started(100), 'live DOWNLOADING 0%'],
        [chunk(60), 'live DOWNLOADING 60%'],
        [chunk(60), 'live DOWNLOADING 100%'],
        [chunk(60), 'live DOWNLOADING 100%'],
      ],
      calls: [CHECK, install(7, 1)],
    },
    {
      // The badge stays with the running installation, so it cannot be started twice; the offer
      // it uses is kept and the new one closed.
      name: 'a check during a download',
      steps: [
        [{ check: offer('0.2.0', 7) }, 'button UPDATE TO V0.2.0'],
        ['click', 'live DOWNLOADING 0%'],
        [started(100), 'live DOWNLOADING 0%'],
        [chunk(10), 'live DOWNLOADING 10%'],
        [{ check: offer('0.3.0', 8) }, 'live DOWNLOADING 10%'],
        [chunk(10), 'live DOWNLOADING 20%'],
        [{ check: null }, 'live DOWNLOADING 20%'],
        [{ checkFails: 'error sending request' }, 'live DOWNLOADING 20%'],
        ['installed', 'button RESTART TO UPDATE'],
        [{ check: offer('0.2.0', 9) }, 'button UPDATE TO V0.2.0'],
      ],
      calls: [CHECK, install(7, 1), CHECK, close(8), CHECK, CHECK, CHECK, close(7)],
    },
    {
      name: 'a check while the installation fails',
      steps: [
        [{ check: offer('0.2.0', 7) }, 'button UPDATE TO V0.2.0'],
        ['click', 'live DOWNLOADING 0%'],
        [{ check: offer('0.2.0', 8) }, 'live DOWNLOADING 0%'],
        [{ installFails: 'invalid gzip header' }, 'UPDATE FAILED (invalid gzip header)'],
        [{ check: offer('0.2.0', 9) }, 'button UPDATE TO V0.2.0'],
        ['click', 'live DOWNLOADING 0%'],
      ],
      calls: [CHECK, install(7, 1), CHECK, close(8), CHECK, close(7), install(9, 2)],
    },
    {
      name: 'a later check after ready',
      steps: [
        [{ check: offer('0.2.0', 7) }, 'button UPDATE TO V0.2.0'],
        ['click', 'live DOWNLOADING 0%'],
        ['installed', 'button RESTART TO UPDATE'],
        [{ check: null }, 'button RESTART TO UPDATE'],
        [{ check: offer('0.2.0', 8) }, 'button UPDATE TO V0.2.0'],
      ],
      calls: [CHECK, install(7, 1), CHECK, CHECK, close(7)],
    },
    {
      name: "a failure's tooltip, kept until a check finds an offer",
      steps: [
        [{ check: offer('0.2.0', 7) }, 'button UPDATE TO V0.2.0'],
        ['click', 'live DOWNLOADING 0%'],
        [started(100), 'live DOWNLOADING 0%'],
        [{ installFails: 'The signature verification failed' }, 'UPDATE FAILED (The signature verification failed)'],
        [{ check: null }, 'UPDATE FAILED (The signature verification failed)'],
        [{ checkFails: 'error sending request for url (https://127.0.0.1/latest.json)' }, 'UPDATE FAILED (The signature verification failed)'],
        [{ check: offer('0.2.0', 8) }, 'button UPDATE TO V0.2.0'],
        ['click', 'live DOWNLOADING 0%'],
      ],
      calls: [CHECK, install(7, 1), CHECK, CHECK, CHECK, close(7), install(8, 2)],
    },
    {
      name: 'no offer after an earlier offer keeps and installs the earlier one',
      steps: [
        [{ check: offer('0.2.0', 7) }, 'button UPDATE TO V0.2.0'],
        [{ check: null }, 'button UPDATE TO V0.2.0'],
        [{ checkFails: 'Could not fetch a valid release JSON from the remote' }, 'button UPDATE TO V0.2.0'],
        ['click', 'live DOWNLOADING 0%'],
      ],
      calls: [CHECK, CHECK, CHECK, install(7, 1)],
    },
    {
      name: 'a newer offer replaces the stored one',
      steps: [
        [{ check: offer('0.2.0', 7) }, 'button UPDATE TO V0.2.0'],
        [{ check: offer('0.3.0', 9) }, 'button UPDATE TO V0.3.0'],
        ['click', 'live DOWNLOADING 0%'],
      ],
      calls: [CHECK, CHECK, close(7), install(9, 1)],
    },
  ])('$name', async ({ steps, calls }) => {
    const updater = fakeUpdater();
    render(<UpdateWatcher />);
    expect(badge()).toBe('nothing');
    const seen: Array<[Step, string]> = [];
    for (const [step] of steps) {
      await run(updater, step);
      seen.push([step, badge()]);
    }
    expect(seen).toEqual(steps);
    expect(updater.calls()).toEqual(calls);
  });

  /** The badge's tooltip and the text of the element that describes it. */
  function told() {
    const el = document.querySelector<HTMLElement>('.update-badge')!;
    const description = document.getElementById(el.getAttribute('aria-describedby') ?? '');
    return { title: el.title, description: description?.textContent };
  }

  const alone = 'Kalvoren 0.2.0';
  const withNotes = (notes: string) => `Kalvoren 0.2.0\n\n${notes}`;
  const markup = '<b>Faster</b> charts <script>window.__ran = 1</script><img src=x onerror="window.__ran = 2">';
  const twentyFixes = Array.from({ length: 20 }, (_, n) => `- fix ${n + 1}`);

  it.each<[string, unknown, string]>([
    ['markup and a script tag, shown as the characters they are', markup, withNotes(markup)],
    [
      'control characters dropped, line breaks and tabs kept',
      'Faster\u0000 charts\r\nFewer\u0007 freezes\rTabs\there\u001b[31m red\u007f\u0085',
      withNotes('Faster charts\nFewer freezes\nTabs\there[31m red'),
    ],
    ['blank lines around and in runs shortened', ' \n\nFixes:\n\n \n\t\n- one\n\n- two\n\n', withNotes('Fixes:\n\n- one\n\n- two')],
    ['100 KB of text, cut after a whole word', 'Faster charts. '.repeat(7000), withNotes(`${'Faster charts. '.repeat(26)}Faster…`)],
    ['100 KB in one word, cut inside it and never inside a character', '📈'.repeat(50_000), withNotes(`${'📈'.repeat(400)}…`)],
    ['many short lines, cut after the twelfth', twentyFixes.join('\n'), withNotes(`${twentyFixes.slice(0, 12).join('\n')}…`)],
    ['no notes', undefined, alone],
    ['null notes', null, alone],
    ['empty notes', '', alone],
    ['only blanks', ' \t\r\n \u0000\n ', alone],
  ])('an offer with %s: the tooltip and description', async (_, body, expected) => {
    const updater = fakeUpdater();
    render(<UpdateWatcher />);
    await run(updater, { check: { rid: 7, version: '0.2.0', body } as UpdateOffer });
    expect(badge()).toBe('button UPDATE TO V0.2.0');
    expect(told()).toEqual({ title: expected, description: expected });
    // Markup stays text: no element is made of it and nothing of it runs.
    expect(document.querySelectorAll('b, script, img')).toHaveLength(0);
    expect((window as { __ran?: number }).__ran).toBeUndefined();
  });

  it('keeps the notes of the offer being installed, and takes each later offer\'s own', async () => {
    const updater = fakeUpdater();
    render(<UpdateWatcher />);
    await run(updater, { check: { rid: 7, version: '0.2.0', body: 'Faster charts' } });
    await run(updater, 'click');
    await run(updater, { check: { rid: 8, version: '0.3.0', body: 'Dark tables' } });
    await run(updater, chunk(10));
    expect([badge(), told().title]).toEqual(['live DOWNLOADING 0%', 'Kalvoren 0.2.0\n\nFaster charts']);
    await run(updater, 'installed');
    expect([badge(), told().title]).toEqual(['button RESTART TO UPDATE', 'Kalvoren 0.2.0\n\nFaster charts']);
    await run(updater, { check: { rid: 9, version: '0.3.0', body: 'Dark tables' } });
    expect(told().title).toBe('Kalvoren 0.3.0\n\nDark tables');
    await run(updater, { check: { rid: 10, version: '0.3.1', body: null } });
    expect(told()).toEqual({ title: 'Kalvoren 0.3.1', description: 'Kalvoren 0.3.1' });
  });

  it.each([
    ['the error text', 'failed to unpack `a` into `b`', 'failed to unpack `a` into `b`'],
    ['an error object', new Error('invalid gzip header'), 'invalid gzip header'],
    ['anything else', 404, '404'],
  ])('shows %s of a failed install as the tooltip', async (_, reason, tooltip) => {
    const updater = fakeUpdater();
    render(<UpdateWatcher />);
    await run(updater, { check: offer('0.2.0', 7) });
    await run(updater, 'click');
    await run(updater, { installFails: reason });
    expect(badge()).toBe(`UPDATE FAILED (${tooltip})`);
  });

  it('checks at mount and then every six hours from the mount, answered or not', async () => {
    const updater = fakeUpdater();
    render(<UpdateWatcher />);
    expect(updater.checks).toHaveLength(1);
    act(() => vi.advanceTimersByTime(UPDATE_CHECK_INTERVAL_MS - 1));
    expect(updater.checks).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(updater.checks).toHaveLength(2);
    // Unanswered checks do not hold back the next one.
    act(() => vi.advanceTimersByTime(UPDATE_CHECK_INTERVAL_MS));
    expect(updater.calls()).toEqual([CHECK, CHECK, CHECK]);
  });

  it('warns about a failed check with its error and changes nothing', async () => {
    const updater = fakeUpdater();
    render(<UpdateWatcher />);
    await run(updater, { checkFails: 'Updater does not have any endpoints set.' });
    expect(console.warn).toHaveBeenCalledWith('Update check failed', 'Updater does not have any endpoints set.');
    expect(badge()).toBe('nothing');
  });

  it('stops checking and drops answers under way when removed, closing every offer', async () => {
    const updater = fakeUpdater();
    const { unmount } = render(<UpdateWatcher />);
    await run(updater, { check: offer('0.2.0', 7) });
    await run(updater, 'click');
    act(() => vi.advanceTimersByTime(2 * UPDATE_CHECK_INTERVAL_MS));
    const error = vi.spyOn(console, 'error');
    unmount();
    expect(vi.getTimerCount()).toBe(0);
    await act(async () => {
      updater.checks[0].reject('late');
      updater.checks[1].resolve(offer('0.3.0', 8));
      updater.shell.runCallback(updater.installs[0].channel, { message: { event: 'Started', data: { contentLength: 1 } }, index: 0 });
      vi.advanceTimersByTime(2 * UPDATE_CHECK_INTERVAL_MS);
    });
    // The running installation may still look its offer up: that offer goes when it has settled.
    expect(updater.calls()).toEqual([CHECK, install(7, 1), CHECK, CHECK, close(8)]);

    await act(async () => updater.installs[0].reject('late'));
    expect(updater.calls()).toEqual([CHECK, install(7, 1), CHECK, CHECK, close(8), close(7)]);
    expect(console.warn).not.toHaveBeenCalled();
    expect(error).not.toHaveBeenCalled();
  });

  it('closes the offer it holds when removed', async () => {
    const updater = fakeUpdater();
    const { unmount } = render(<UpdateWatcher />);
    await run(updater, { check: offer('0.2.0', 7) });
    await act(async () => unmount());
    expect(updater.calls()).toEqual([CHECK, close(7)]);
  });

  it('starts one installation however often the offer is clicked', async () => {
    const updater = fakeUpdater();
    render(<UpdateWatcher />);
    await run(updater, { check: offer('0.2.0', 7) });
    await act(async () => {
      const button = document.querySelector('button.update-badge')!;
      fireEvent.click(button);
      fireEvent.click(button);
    });
    await run(updater, 'installed');
    expect(badge()).toBe('button RESTART TO UPDATE');
    expect(updater.calls()).toEqual([CHECK, install(7, 1)]);
  });

  it('does nothing at all in web-preview mode', async () => {
    const updater = fakeUpdater();
    vi.stubGlobal('isShell', undefined);
    const { container } = render(<UpdateWatcher />);
    await act(async () => vi.advanceTimersByTime(2 * UPDATE_CHECK_INTERVAL_MS));
    expect(updater.shell.invoke).not.toHaveBeenCalled();
    expect(vi.getTimerCount()).toBe(0);
    expect(container.innerHTML).toBe('');
  });
});
