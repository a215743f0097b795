import { setTimeout as sleep } from 'node:timers/promises';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { EMBLEM_ART } from '../src/glyphs/emblemArt';
import { PLACEHOLDER_REPLY } from '../src/ConversationPanel/conversation';
import { ask, openPanel } from './panel';

type Leaving = 'blur' | 'hidden';

/** The window stops being in use, as the web view reports it. */
function leave(page: Page, how: Leaving) {
  return page.evaluate((how) => {
    if (how === 'hidden') {
      Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    } else {
      window.dispatchEvent(new FocusEvent('blur'));
    }
  }, how);
}

function comeBack(page: Page) {
  return page.evaluate(() => {
    delete (document as { visibilityState?: unknown }).visibilityState;
    document.dispatchEvent(new Event('visibilitychange'));
    window.dispatchEvent(new FocusEvent('focus'));
  });
}

/** Counts, from now on, the writes into the head and into the field. */
function watchWrites(page: Page) {
  return page.evaluate(() => {
    const writes = { head: 0, field: 0 };
    (window as unknown as { writes: typeof writes }).writes = writes;
    new MutationObserver((records) => {
      for (const record of records) {
        const element = record.target instanceof Element ? record.target : record.target.parentElement;
        if (element?.closest('.head')) writes.head++;
        if (element?.closest('.ascii-field')) writes.field++;
      }
    }).observe(document.querySelector('.panel')!, { subtree: true, childList: true, characterData: true });
  });
}

/** The writes counted since the last call. */
function takeWrites(page: Page) {
  return page.evaluate(() => {
    const writes = (window as unknown as { writes: { head: number; field: number } }).writes;
    const taken = { ...writes };
    writes.head = writes.field = 0;
    return taken;
  });
}

function sheen(page: Page) {
  return page.locator('.head').evaluate((head) => {
    const sweep = head.getAnimations().find((a) => a instanceof CSSAnimation && a.animationName === 'sweep')!;
    return { state: sweep.playState, time: Number(sweep.currentTime) };
  });
}

/** The head's rows that differ from the figure's own. */
async function changedRows(page: Page) {
  const rows = ((await page.locator('.head').textContent()) ?? '').split('\n');
  return rows.flatMap((row, r) => (row === EMBLEM_ART[r] ? [] : [r]));
}

describe('decorations rest while nobody uses the window', () => {
  it.each<Leaving>(['blur', 'hidden'])('the head, its sheen and the field hold still (%s), and go on once back', async (how) => {
    const { page, close } = await openPanel();
    try {
      await watchWrites(page);
      await page.clock.runFor(1000);
      const awake = await takeWrites(page);
      expect(awake.head).toBeGreaterThan(0);
      expect(awake.field).toBeGreaterThan(0);

      await leave(page, how);
      const stood = await sheen(page);
      await takeWrites(page);
      // The page's clock for the ticks, the real one for the sheen.
      await page.clock.runFor(1400);
      await sleep(300);
      expect(await takeWrites(page)).toEqual({ head: 0, field: 0 });
      expect(await sheen(page)).toEqual({ state: 'paused', time: stood.time });

      await comeBack(page);
      await page.clock.runFor(140);
      const back = await takeWrites(page);
      expect(back.head).toBeGreaterThan(0);
      expect(back.field).toBeGreaterThan(0);
      await sleep(100);
      await page.clock.runFor(90);
      expect((await sheen(page)).time).toBeGreaterThan(stood.time);
    } finally {
      await close();
    }
  });

  it('keeps thinking and a streaming reply going, which finishes and is announced; idle rests again', async () => {
    const { page, close } = await openPanel();
    try {
      await watchWrites(page);
      await ask(page, 'Show my open positions');
      await leave(page, 'blur');
      await takeWrites(page);
      const bands: number[][] = [];
      for (let t = 0; t < 6; t++) {
        await page.clock.runFor(90);
        bands.push(await changedRows(page));
      }
      expect(await page.locator('.head').getAttribute('class')).toContain('head-thinking');
      // The band moves down one row a tick, whatever rows it began on.
      for (let t = 1; t < bands.length; t++) expect(Math.max(...bands[t])).toBe(Math.max(...bands[t - 1]) + 1);
      expect((await takeWrites(page)).field).toBe(0);

      await page.clock.runFor(1100 - 540 + 18 * 30);
      const reply = page.locator('.message__reply');
      expect(await reply.locator('.cursor').count()).toBe(1);
      await page.clock.runFor(18 * 140);
      expect(await reply.textContent()).toBe(PLACEHOLDER_REPLY);
      expect(await page.getByRole('log', { name: 'Replies' }).locator('p').allTextContents()).toEqual([PLACEHOLDER_REPLY]);

      await takeWrites(page);
      await page.clock.runFor(900);
      expect(await takeWrites(page)).toEqual({ head: 0, field: 0 });
    } finally {
      await close();
    }
  });
});
