import { createRequire } from 'node:module';
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { PLACEHOLDER_REPLY } from '../src/ConversationPanel/conversation';
import { openPage, saveScreenshot, settle } from './browser';

const axeScript = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

/** Opens the page and runs its clock past the splash to the settled panel. */
async function openPanel() {
  const opened = await openPage({ pausedClock: true });
  await opened.page.locator('.splash').waitFor();
  await settle(opened.page);
  await opened.page.clock.runFor(4500);
  await opened.page.locator('.splash-overlay').waitFor({ state: 'detached' });
  return opened;
}

async function ask(page: Page, question: string) {
  const textarea = page.getByRole('textbox', { name: 'Message' });
  await textarea.fill(question);
  await textarea.press('Enter');
}

interface Violation {
  id: string;
  impact: string;
  nodes: Array<{ target: unknown }>;
}

/** Serious and critical findings of an axe-core scan of the page as it is now. */
async function seriousFindings(page: Page) {
  await page.addScriptTag({ path: axeScript });
  const scan = page.evaluate(async () => {
    const { axe } = window as unknown as { axe: { run(): Promise<{ violations: Violation[] }> } };
    const { violations } = await axe.run();
    return violations.map(({ id, impact, nodes }) => ({ id, impact, targets: nodes.map((n) => n.target) }));
  });
  // The scan paces itself with timers, which only run while the page's clock moves.
  let finished = false;
  void scan.finally(() => (finished = true)).catch(() => {});
  while (!finished) await page.clock.runFor(16);
  return (await scan).filter(({ impact }) => impact === 'serious' || impact === 'critical');
}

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

  it('has no serious or critical accessibility findings, empty or answered', async () => {
    const { page, close } = await openPanel();
    try {
      expect(await seriousFindings(page)).toEqual([]);
      await ask(page, 'Show my open positions');
      await page.clock.runFor(1100 + 18 * 140);
      expect(await seriousFindings(page)).toEqual([]);
    } finally {
      await close();
    }
  });
});
