import { setTimeout as sleep } from 'node:timers/promises';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { openPage } from './browser';
import { comparePicture, referenceTexts } from './look';

/**
 * Lets the page finish the work it queued outside the clock's control (React renders and effects
 * run from message-channel tasks, and yield when a machine is slow): until the document has stayed
 * unchanged for several tasks in a row.
 */
function settle(page: Page) {
  return page.evaluate(async () => {
    let changed = true;
    const observer = new MutationObserver(() => (changed = true));
    observer.observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
    for (let quiet = 0, hops = 0; quiet < 4 && hops < 200; hops++) {
      changed = false;
      await new Promise<void>((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(null);
      });
      quiet = changed ? 0 : quiet + 1;
    }
    observer.disconnect();
  });
}

/** Moves the page's clock one frame at a time, letting queued work run, until `done` holds. */
async function stepUntil(page: Page, done: () => boolean | Promise<boolean>, limitMs: number) {
  for (let ms = 0; !(await done()); ms += 16) {
    if (ms > limitMs) throw new Error(`not reached within ${limitMs} ms of the page's clock`);
    await page.clock.runFor(16);
    await settle(page);
  }
}

async function runFor(page: Page, ms: number) {
  for (let left = ms; left > 0; left -= 16) {
    await page.clock.runFor(Math.min(16, left));
    await settle(page);
  }
}

/** Holds every CSS animation (the sheen) at `ms` into its own timeline. */
function holdSheen(page: Page, ms: number) {
  return page.evaluate((at) => {
    for (const animation of document.getAnimations()) {
      if (animation instanceof CSSAnimation) {
        animation.pause();
        animation.currentTime = at;
      }
    }
  }, ms);
}

/**
 * The panel at rest, reached the same way every run: seeded draws, the page's clock moved by hand,
 * the splash's fade ended by its own timer, and the field's first size report (which draws it
 * afresh, on the real clock) awaited before any tick.
 */
async function openSettledPanel() {
  const opened = await openPage({ pausedClock: true });
  const { page } = opened;
  await page.locator('.splash').waitFor();
  await page.addStyleTag({ content: '.splash-overlay, .splash-overlay * { transition: none !important; }' });
  // The field measures itself with a probe: once on mount, again on its first size report. The
  // draws start afresh from a seed on mount, so the splash's own draws before it do not matter.
  await page.evaluate(() => {
    const counter = window as unknown as { probes: number; mountedAt: number };
    counter.probes = 0;
    new MutationObserver((records) => {
      for (const record of records) {
        const target = record.target as Element;
        if (!target.classList?.contains('ascii-field') || ![...record.addedNodes].some((n) => n.nodeName === 'SPAN'))
          continue;
        if (counter.probes++ > 0) continue;
        counter.mountedAt = performance.now();
        let state = 7;
        Math.random = () => {
          state = (state + 0x6d2b79f5) >>> 0;
          let t = state;
          t = Math.imul(t ^ (t >>> 15), t | 1);
          t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
          return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
        };
      }
    }).observe(document.body, { childList: true, subtree: true });
  });
  await settle(page);
  const probes = () => page.evaluate(() => (window as unknown as { probes: number }).probes);
  await stepUntil(page, async () => (await probes()) >= 1, 6000);
  for (let waited = 0; (await probes()) < 2; waited += 50) {
    if (waited > 5000) throw new Error('the field was never measured again');
    await sleep(50);
  }
  await stepUntil(page, async () => (await page.locator('.splash-overlay').count()) === 0, 1000);
  // Rest is 700 ms after the panel mounted, whatever frame the steps ended on.
  const sinceMount = await page.evaluate(() => performance.now() - (window as unknown as { mountedAt: number }).mountedAt);
  await runFor(page, 700 - sinceMount);
  return opened;
}

describe('head and field', () => {
  it('look as they did, at fixed sheen phases and after fixed ticks', async () => {
    const { page, close } = await openSettledPanel();
    const texts = referenceTexts('chromium-texts.json');
    const failures: string[] = [];
    const head = page.locator('.head');
    const field = page.locator('.ascii-field');
    const checkTexts = async (name: string) => {
      const now = { head: (await head.textContent()) ?? '', field: (await field.textContent()) ?? '' };
      expect(now.head, `${name}: head`).toBe(texts.record(`${name} head`, now.head));
      expect(now.field, `${name}: field`).toBe(texts.record(`${name} field`, now.field));
    };
    const shoot = async (name: string, sheenAt: number, withField = false) => {
      await holdSheen(page, sheenAt);
      failures.push(comparePicture(`chromium-${name}-head.png`, await head.screenshot({ animations: 'allow' })) ?? '');
      if (withField)
        failures.push(comparePicture(`chromium-${name}-field.png`, await field.screenshot({ animations: 'allow' })) ?? '');
    };
    try {
      await page.evaluate(() => document.fonts.ready.then(() => undefined));
      await checkTexts('rest');
      for (const at of [0, 1050, 2100, 3150]) await shoot(`rest-${at}`, at, at === 0);

      await runFor(page, 270);
      await checkTexts('rest+270');
      await shoot('rest+270', 700, true);

      const textarea = page.getByRole('textbox', { name: 'Message' });
      await textarea.fill('What moves?');
      await textarea.press('Enter');
      // The head shrinks over 0.4 s and its box glides over 0.5 s, on the real clock.
      await sleep(900);
      await runFor(page, 540);
      await checkTexts('thinking');
      for (const at of [0, 700]) await shoot(`thinking-${at}`, at);

      await runFor(page, 720);
      await checkTexts('speaking');
      await shoot('speaking', 350);
      texts.save();
      expect(failures.filter(Boolean)).toEqual([]);

      // A smaller window: the field is drawn afresh to the panel's new size, one block a row.
      const shapeOf = () =>
        field.evaluate((el) => ({
          rows: el.textContent!.split('\n').map((row) => row.length),
          blocks: el.children.length,
          height: el.parentElement!.getBoundingClientRect().height,
        }));
      const before = await shapeOf();
      await page.setViewportSize({ width: 1100, height: 760 });
      for (let waited = 0; (await shapeOf()).rows.length === before.rows.length; waited += 50) {
        if (waited > 5000) throw new Error('the field did not follow the panel');
        await sleep(50);
      }
      const after = await shapeOf();
      expect(after.rows.length).toBe(Math.ceil(after.height / 14));
      expect(after.blocks).toBe(after.rows.length);
      expect(new Set(after.rows).size).toBe(1);
      expect(after.rows[0]).toBeLessThan(before.rows[0]);
    } finally {
      await close();
    }
  });
});
