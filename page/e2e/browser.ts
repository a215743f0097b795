import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Page } from 'playwright-core';
import { inject } from 'vitest';

export const CHROMIUM = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';

const ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export const USER_AGENTS = {
  mac: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)',
  windows: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko)',
  linux: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)',
};

interface OpenOptions {
  userAgent?: string;
  reducedMotion?: 'reduce' | 'no-preference';
  width?: number;
  height?: number;
  /** Holds the page's clock still from the start, so tests move time themselves. */
  pausedClock?: boolean;
  deviceScaleFactor?: number;
  /** Script text run in the page before its own script, for example to stand in for the shell. */
  initScript?: string;
}

export interface OpenPage {
  page: Page;
  /** Closes the browser; fails if the page threw anything uncaught meanwhile. */
  close(): Promise<void>;
}

/** Chromium with a fresh profile of its own, showing the built page. */
export async function openPage(options: OpenOptions = {}): Promise<OpenPage> {
  const profile = await mkdtemp(join(tmpdir(), 'kalvoren-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    args: ARGS,
    headless: true,
    userAgent: options.userAgent ?? USER_AGENTS.linux,
    reducedMotion: options.reducedMotion ?? 'no-preference',
    viewport: { width: options.width ?? 1280, height: options.height ?? 860 },
    deviceScaleFactor: options.deviceScaleFactor ?? 1,
  });
  // Seeded draws and a held clock make every run, and every screenshot, the same.
  await context.addInitScript(() => {
    let state = 20240601;
    Math.random = () => {
      state = (state + 0x6d2b79f5) >>> 0;
      let t = state;
      t = Math.imul(t ^ (t >>> 15), t | 1);
      t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
      return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
  });
  if (options.initScript) await context.addInitScript({ content: options.initScript });
  const page = context.pages()[0] ?? (await context.newPage());
  const errors: Error[] = [];
  page.on('pageerror', (error) => errors.push(error));
  if (options.pausedClock) {
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
  }
  await page.goto(inject('baseUrl'));
  return {
    page,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
      if (errors.length > 0) throw errors[0];
    },
  };
}

/**
 * Lets the page finish the work it queued outside the clock's control (React renders and
 * effects run from message-channel tasks), so that every animation has taken its start time
 * before a test moves the clock.
 */
export async function settle(page: Page): Promise<void> {
  await page.evaluate(async () => {
    for (let i = 0; i < 3; i++) {
      await new Promise<void>((resolve) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => resolve();
        channel.port2.postMessage(null);
      });
    }
  });
}

// The committed pictures are refreshed only on request (UPDATE_SCREENSHOTS=1); ordinary runs
// write theirs beside the tests, so a test run leaves the work tree unchanged.
export const SCREENSHOTS = new URL(
  process.env.UPDATE_SCREENSHOTS === '1' ? '../screenshots/' : './.artifacts/',
  import.meta.url,
);

export async function saveScreenshot(page: Page, name: string): Promise<void> {
  await mkdir(SCREENSHOTS, { recursive: true });
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  // CSS animations run on the real clock; settle them so the picture does not depend on timing.
  await page.screenshot({ path: fileURLToPath(new URL(name, SCREENSHOTS)), animations: 'disabled' });
}
