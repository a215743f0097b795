import { describe, expect, it } from 'vitest';
import { PLACEHOLDER_REPLY } from '../src/ConversationPanel/conversation';
import { accessibilityViolations } from './axe';
import { openPage, saveScreenshot, settle } from './browser';
import { ask, openPanel } from './panel';

describe('conversation in demo mode', () => {
  it('answers a question with the streamed placeholder reply', async () => {
    const { page, close } = await openPanel();
    try {
      expect(await page.getByText('WEB PREVIEW').isVisible()).toBe(true);
      await saveScreenshot(page, 'panel.png');

      await ask(page, 'What is the engine watching right now?');
      expect(await page.locator('.message__bubble').allTextContents()).toEqual(['What is the engine watching right now?']);
      expect(await page.locator('.head').getAttribute('class')).toContain('head-thinking');
      expect(await page.getByRole('button', { name: 'Send' }).isDisabled()).toBe(true);

      await page.clock.runFor(1100 + 18 * 20);
      const reply = page.locator('.message__reply');
      expect(await reply.locator('.cursor').count()).toBe(1);
      const partial = (await reply.textContent())!.replace('▍', '');
      expect(PLACEHOLDER_REPLY.startsWith(partial) && partial.length >= 20 && partial.length <= 40).toBe(true);

      await page.clock.runFor(18 * 140);
      expect(await reply.textContent()).toBe(PLACEHOLDER_REPLY);
      expect(await reply.locator('.cursor').count()).toBe(0);
      expect(await page.locator('.head').getAttribute('class')).not.toContain('head-thinking');
      await saveScreenshot(page, 'panel-answered.png');
    } finally {
      await close();
    }
  });

  it('keeps the newest line in view while a reply streams', async () => {
    const { page, close } = await openPanel();
    try {
      for (let i = 0; i < 6; i++) {
        await ask(page, `Question ${i + 1}`);
        await page.clock.runFor(1100 + 18 * 140);
      }
      await ask(page, 'One more');
      await page.clock.runFor(1100 + 18 * 10);
      const box = page.locator('.messages');
      const atBottom = () => box.evaluate((el) => Math.abs(el.scrollTop + el.clientHeight - el.scrollHeight) < 1);
      expect(await box.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true);
      expect(await atBottom()).toBe(true);

      await box.evaluate((el) => el.scrollTo({ top: 0 }));
      expect(await atBottom()).toBe(false);
      await page.clock.runFor(18);
      expect(await atBottom()).toBe(true);
    } finally {
      await close();
    }
  });

  it('passes axe-core on the splash, the empty panel and an answered conversation', async () => {
    const opened = await openPage({ pausedClock: true });
    const { page, close } = opened;
    try {
      await page.locator('.splash').waitFor();
      await settle(page);
      await page.clock.runFor(1000);
      expect(await accessibilityViolations(page, { heldClock: true }), 'splash').toEqual([]);
      await page.clock.runFor(3500);
      await page.locator('.splash-overlay').waitFor({ state: 'detached' });
      expect(await accessibilityViolations(page, { heldClock: true }), 'empty panel').toEqual([]);
      await ask(page, 'Show my open positions');
      await page.clock.runFor(1100 + 18 * 140);
      expect(await accessibilityViolations(page, { heldClock: true }), 'answered').toEqual([]);
    } finally {
      await close();
    }
  });

  it('is one main landmark under one banner, with one top-level heading, empty or answered', async () => {
    const { page, close } = await openPanel();
    const outline = () =>
      page.evaluate(() => ({
        banners: [...document.querySelectorAll('header')].filter((h) => !h.closest('main, section, article, aside, nav')).length,
        mains: document.querySelectorAll('main').length,
        panelInMain: !!document.querySelector('main .panel'),
        headings: [...document.querySelectorAll('h1')].map((h) => h.textContent),
      }));
    try {
      expect(await outline()).toEqual({ banners: 1, mains: 1, panelInMain: true, headings: ['Kalvoren'] });
      await ask(page, 'Show my open positions');
      expect(await outline()).toEqual({ banners: 1, mains: 1, panelInMain: true, headings: ['Kalvoren'] });
    } finally {
      await close();
    }
  });

  it('announces each finished reply once, through a log, never while it streams', async () => {
    const { page, close } = await openPanel();
    try {
      const log = page.getByRole('log', { name: 'Replies' });
      expect(await log.count()).toBe(1);
      expect(await page.locator('[aria-live], [role="log"], [role="status"], [role="alert"]').count()).toBe(1);
      await ask(page, 'Show my open positions');
      await page.clock.runFor(1100 + 18 * 30);
      expect(await log.locator('p').allTextContents()).toEqual([]);
      // The streamed text itself is in no live region, so its ticks are not read out.
      expect(await page.locator('.message__reply').evaluate((el) => el.closest('[aria-live], [role="log"]'))).toBeNull();
      await page.clock.runFor(18 * 140);
      expect(await log.locator('p').allTextContents()).toEqual([PLACEHOLDER_REPLY]);
      await ask(page, 'Risk on the book today');
      await page.clock.runFor(1100 + 18 * 140);
      expect(await log.locator('p').allTextContents()).toEqual([PLACEHOLDER_REPLY, PLACEHOLDER_REPLY]);
    } finally {
      await close();
    }
  });
});
