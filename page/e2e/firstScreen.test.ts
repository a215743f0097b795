import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { PLACEHOLDER_REPLY } from '../src/ConversationPanel/conversation';
import { saveScreenshot } from './browser';
import { ask, openPanel } from './panel';

// The window's minimum size, common laptop screens (1280 x 800 and 1366 x 768 under a desktop's
// top bar, and whole), 1440 x 900 (large head) and the default size.
const SIZES = [
  [1024, 720],
  [1280, 768],
  [1280, 800],
  [1366, 736],
  [1366, 768],
  [1440, 900],
  [1440, 1024],
] as const;

/** Where the welcome's parts are, and how far each box could scroll. */
function measure(page: Page) {
  return page.evaluate(() => {
    const box = (selector: string) => {
      const node = document.querySelector(selector);
      if (!node) return null;
      const { top, bottom, left, right } = node.getBoundingClientRect();
      return { top, bottom, left, right };
    };
    const overflow = (selector: string) => {
      const node = document.querySelector(selector)!;
      return node.scrollHeight - node.clientHeight;
    };
    return {
      panel: box('.frame__panel')!,
      scrollBox: box('.messages')!,
      parts: {
        head: box('.head'),
        title: box('.messages__title'),
        subtitle: box('.messages__subtitle'),
        suggestions: box('.composer__suggestions'),
        input: box('.composer__box'),
        footer: box('.composer__footer'),
      },
      toScroll: {
        scrollBox: overflow('.messages'),
        main: overflow('.panel__main'),
        panel: overflow('.frame__panel'),
      },
    };
  });
}

type Box = { top: number; bottom: number; left: number; right: number };
const inside = (inner: Box | null, outer: Box) =>
  inner !== null &&
  inner.top >= outer.top &&
  inner.bottom <= outer.bottom &&
  inner.left >= outer.left &&
  inner.right <= outer.right;

describe('the first screen at every size the window allows', () => {
  it.each(SIZES)('shows the whole welcome at %i x %i with nothing to scroll', async (width, height) => {
    const { page, close } = await openPanel({ width, height });
    try {
      const seen = await measure(page);
      expect(seen.toScroll).toEqual({ scrollBox: 0, main: 0, panel: 0 });
      for (const [name, part] of Object.entries(seen.parts)) {
        expect(inside(part, seen.panel), `${name} ${JSON.stringify(part)} in the panel`).toBe(true);
      }
      // The title and subtitle live in the scroll box: in it, not cut off by it.
      expect(inside(seen.parts.title, seen.scrollBox), 'title in the scroll box').toBe(true);
      expect(inside(seen.parts.subtitle, seen.scrollBox), 'subtitle in the scroll box').toBe(true);
      if (width === 1024) await saveScreenshot(page, 'panel-minimum-size.png');
    } finally {
      await close();
    }
  });

  it('keeps the conversation working at the minimum size', async () => {
    const { page, close } = await openPanel({ width: 1024, height: 720 });
    try {
      for (let i = 0; i < 3; i++) {
        await ask(page, `Question ${i + 1}`);
        await page.clock.runFor(1100 + 18 * 140);
      }
      const seen = await measure(page);
      // The list takes the free height: several lines of it, and the newest at its bottom.
      expect(seen.scrollBox.bottom - seen.scrollBox.top).toBeGreaterThan(200);
      expect(inside(seen.parts.input, seen.panel)).toBe(true);
      expect(inside(seen.parts.footer, seen.panel)).toBe(true);
      const reply = page.locator('.message__reply').last();
      expect(await reply.textContent()).toBe(PLACEHOLDER_REPLY);
      const last = await reply.boundingBox();
      expect(last!.y + last!.height).toBeLessThanOrEqual(seen.scrollBox.bottom);
      expect(last!.y).toBeGreaterThanOrEqual(seen.scrollBox.top);
    } finally {
      await close();
    }
  });
});
