import { createRequire } from 'node:module';
import type { Page } from 'playwright-core';

const axeScript = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

/** The rule sets a page must pass: WCAG 2.0 to 2.2 at levels A and AA, and axe's best practices. */
const RULE_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22a', 'wcag22aa', 'best-practice'];

interface Violation {
  id: string;
  impact: string;
  nodes: Array<{ target: unknown; failureSummary?: string }>;
}

/**
 * Every violation that axe-core finds in the page as it is now, whatever its impact. On a page
 * whose clock is held, the clock is moved on while the scan runs, since axe paces itself with timers.
 */
export async function accessibilityViolations(page: Page, { heldClock }: { heldClock: boolean }) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: axeScript });
  const scan = page.evaluate(async (tags) => {
    const { axe } = window as unknown as {
      axe: { run(context: Document, options: object): Promise<{ violations: Violation[] }> };
    };
    const { violations } = await axe.run(document, { runOnly: { type: 'tag', values: tags } });
    return violations.map(({ id, impact, nodes }) => ({
      id,
      impact,
      nodes: nodes.map((n) => ({ target: n.target, why: n.failureSummary })),
    }));
  }, RULE_TAGS);
  if (heldClock) {
    let finished = false;
    void scan.finally(() => (finished = true)).catch(() => {});
    while (!finished) await page.clock.runFor(16);
  }
  return scan;
}
