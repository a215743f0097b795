import { fileURLToPath } from 'node:url';
import { mkdir } from 'node:fs/promises';
import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { accessibilityViolations } from './axe';
import { openPage, SCREENSHOTS, settle } from './browser';
import { installFakeShell } from './fakeShell';

/** Opens the page with a stand-in shell and runs its clock past the splash to the panel. */
async function openPanel(options: { isShell: boolean }) {
  const opened = await openPage({
    pausedClock: true,
    deviceScaleFactor: 2,
    initScript: `(${installFakeShell.toString()})(${options.isShell});`,
  });
  await opened.page.locator('.splash').waitFor();
  await settle(opened.page);
  await opened.page.clock.runFor(4500);
  await opened.page.locator('.splash-overlay').waitFor({ state: 'detached' });
  return opened;
}

/** The header's left end, where the version label and the badge sit. */
async function saveBadge(page: Page, name: string) {
  await mkdir(SCREENSHOTS, { recursive: true });
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  await page.screenshot({
    path: fileURLToPath(new URL(name, SCREENSHOTS)),
    clip: { x: 0, y: 32, width: 420, height: 90 },
    animations: 'disabled',
  });
}

const LOOK = {
  display: 'flex',
  alignItems: 'center',
  gap: '8px',
  borderTop: '1px solid rgba(255, 255, 255, 0.08)',
  borderLeft: '1px solid rgba(255, 255, 255, 0.08)',
  padding: '4px 10px',
  fontFamily: '"Roboto Mono", ui-monospace, monospace',
  fontSize: '10px',
  color: 'rgb(163, 163, 163)',
  letterSpacing: '1.2px',
};
const PILL = { ...LOOK, pill: true };

/** The badge's tooltip, and its description as Chromium's accessibility tree holds it. */
async function told(badge: Locator) {
  const page = badge.page();
  const cdp = await page.context().newCDPSession(page);
  try {
    const { root } = await cdp.send('DOM.getDocument', { depth: 0 });
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector: '.update-badge' });
    const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { nodeId, fetchRelatives: false });
    return { title: await badge.getAttribute('title'), description: nodes[0].description?.value ?? null };
  } finally {
    await cdp.detach();
  }
}

// Notes as a publisher might write them, with markup that must stay text.
const NOTES = 'Faster charts\n<b>Dark</b> tables';
// Chromium reads a description as one line.
const TOLD = { title: `Kalvoren 0.2.0\n\n${NOTES}`, description: 'Kalvoren 0.2.0 Faster charts <b>Dark</b> tables' };

/** Clicks, then takes the pointer away, so the next badge is seen without hover. */
async function click(target: Locator) {
  await target.click();
  await target.page().mouse.move(1000, 600);
}

/** The badge's computed look; a pill's radius (clamped by the engine) is at least half its height. */
function look(badge: Locator) {
  return badge.evaluate((el, keys) => {
    const style = getComputedStyle(el) as unknown as Record<string, string>;
    const pill = parseFloat(style.borderRadius) >= el.getBoundingClientRect().height / 2;
    return { ...Object.fromEntries(keys.map((key) => [key, style[key]])), pill };
  }, Object.keys(LOOK));
}

describe('update badge in Chromium', () => {
  it('goes through every state with its look, and sends the right calls', async () => {
    const { page, close } = await openPanel({ isShell: true });
    try {
      const badge = page.locator('.panel-header__version + .update-badge');
      const noViolations = async (state: string) =>
        expect(await accessibilityViolations(page, { heldClock: true }), state).toEqual([]);
      await page.getByText('V0.1.0').waitFor();
      expect(await page.locator('.update-badge').count()).toBe(0);
      await saveBadge(page, 'badge-idle.png');
      await noViolations('idle');

      await page.evaluate((body) => window.__fakeShell.answerCheck({ rid: 3, version: '0.2.0', body }), NOTES);
      const install = page.getByRole('button', { name: 'UPDATE TO V0.2.0' });
      await install.waitFor();
      expect(await badge.evaluate((el) => el === document.querySelector('button.update-badge'))).toBe(true);
      expect(await look(badge)).toEqual(PILL);
      const dot = badge.locator('.update-badge__dot');
      expect(await dot.evaluate((el) => [el.getAttribute('aria-hidden'), getComputedStyle(el).backgroundColor])).toEqual([
        'true',
        'rgb(255, 255, 255)',
      ]);
      expect(await dot.boundingBox()).toMatchObject({ width: 6, height: 6 });
      expect(await told(badge)).toEqual(TOLD);
      expect(await badge.locator('b').count()).toBe(0);
      await saveBadge(page, 'badge-available.png');
      await noViolations('available');

      // Hover turns the button white; its colour transition runs on the browser's own time.
      await install.hover();
      await expect
        .poll(() => badge.evaluate((el) => [getComputedStyle(el).color, getComputedStyle(el).borderTopColor]))
        .toEqual(['rgb(255, 255, 255)', 'rgba(255, 255, 255, 0.2)']);

      await click(install);
      await page.getByText('DOWNLOADING 0%').waitFor();
      await page.evaluate(() => {
        const fake = window.__fakeShell;
        fake.sendEvent({ event: 'Started', data: { contentLength: 1000 } });
        fake.sendEvent({ event: 'Progress', data: { chunkLength: 300 } });
        fake.sendEvent({ event: 'Progress', data: { chunkLength: 120 } });
      });
      await page.getByText('DOWNLOADING 42%').waitFor();
      expect(await badge.getAttribute('aria-live')).toBe('polite');
      expect(await told(badge)).toEqual(TOLD);
      expect(await look(badge)).toEqual(PILL);
      await saveBadge(page, 'badge-downloading.png');
      await noViolations('downloading');

      await page.evaluate(() => {
        const fake = window.__fakeShell;
        fake.sendEvent({ event: 'Progress', data: { chunkLength: 580 } });
        fake.sendEvent({ event: 'Finished' });
        fake.finishInstall();
      });
      const restart = page.getByRole('button', { name: 'RESTART TO UPDATE' });
      await restart.waitFor();
      expect(await told(badge)).toEqual(TOLD);
      expect(await look(badge)).toEqual(PILL);
      await saveBadge(page, 'badge-ready.png');
      await noViolations('ready');
      await click(restart);

      // A later check offers the update again; this time the installation fails.
      await page.clock.fastForward(21_600_000);
      await page.evaluate(() => window.__fakeShell.answerCheck({ rid: 4, version: '0.2.0' }));
      await click(install);
      await page.evaluate(() => window.__fakeShell.failInstall('The signature verification failed'));
      const failed = page.getByText('UPDATE FAILED');
      await failed.waitFor();
      expect(await failed.getAttribute('title')).toBe('The signature verification failed');
      expect(await look(badge)).toEqual(PILL);
      await saveBadge(page, 'badge-failed.png');
      await noViolations('failed');

      const calls = await page.evaluate(() => window.__fakeShell.calls);
      expect(calls.filter((call) => !call.startsWith('app_info'))).toEqual([
        'plugin:updater|check {}',
        'plugin:updater|download_and_install {"onEvent":"__CHANNEL__:1","rid":3}',
        'plugin:process|restart {}',
        'plugin:updater|check {}',
        'plugin:resources|close {"rid":3}',
        'plugin:updater|download_and_install {"onEvent":"__CHANNEL__:2","rid":4}',
      ]);
    } finally {
      await close();
    }
  });

  it('is never shown in web-preview mode', async () => {
    const { page, close } = await openPanel({ isShell: false });
    try {
      expect(await page.getByText('WEB PREVIEW').isVisible()).toBe(true);
      expect(await page.locator('.update-badge').count()).toBe(0);
      expect(await page.evaluate(() => window.__fakeShell.calls)).toEqual([]);
    } finally {
      await close();
    }
  });
});
