import { describe, expect, it } from 'vitest';
import { openPage, USER_AGENTS } from './browser';

describe('title bar by user agent', () => {
  it.each([
    ['mac', 28, 0],
    ['windows', 32, 3],
    ['linux', 32, 3],
  ] as const)('on a %s agent it is %i px tall with %i buttons', async (agent, height, buttons) => {
    const { page, close } = await openPage({ userAgent: USER_AGENTS[agent], pausedClock: true });
    try {
      const bar = page.locator('header.title-bar');
      expect((await bar.boundingBox())?.height).toBe(height);
      const label = await page.getByText('KALVOREN', { exact: true }).first().boundingBox();
      expect(label && Math.abs(label.x + label.width / 2 - 640)).toBeLessThan(1);

      const boxes = await bar.getByRole('button').evaluateAll((nodes) =>
        nodes.map((node) => {
          const box = node.getBoundingClientRect();
          return { label: node.getAttribute('aria-label'), width: box.width, height: box.height, right: box.right };
        }),
      );
      expect(boxes).toHaveLength(buttons);
      if (buttons > 0) {
        expect(boxes.map((b) => b.label)).toEqual(['Minimize', 'Maximize', 'Close']);
        expect(boxes.map((b) => b.width)).toEqual([46, 46, 46]);
        expect(boxes.map((b) => b.right)).toEqual([1280 - 92, 1280 - 46, 1280]);
        // The bar's bottom border is inside its 32 px.
        expect(boxes.every((b) => b.height === 31)).toBe(true);
      }
    } finally {
      await close();
    }
  });
});
