import type { Page } from 'playwright-core';
import { openPage, settle } from './browser';

/** Opens the page and runs its clock past the splash to the settled panel. */
export async function openPanel(size: { width?: number; height?: number } = {}) {
  const opened = await openPage({ ...size, pausedClock: true });
  await opened.page.locator('.splash').waitFor();
  await settle(opened.page);
  await opened.page.clock.runFor(4500);
  await opened.page.locator('.splash-overlay').waitFor({ state: 'detached' });
  return opened;
}

export async function ask(page: Page, question: string) {
  const textarea = page.getByRole('textbox', { name: 'Message' });
  await textarea.fill(question);
  await textarea.press('Enter');
}
