// What one tick of each animation costs the page in Chromium, style, layout and paint
// included (the renderer's own TaskDuration through the DevTools protocol), against a floor
// tick that writes the same text unchanged into the same elements. Prints medians and
// ratios; asserts nothing. Usage: node bench/ticks.mjs   (BENCH_SAMPLES=300 by default)
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import react from '@vitejs/plugin-react';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import { serveStatic } from '../tools/static-server.mjs';

const SAMPLES = Number(process.env.BENCH_SAMPLES ?? 300);
// Real time after each operation, so the frame it caused is rendered and counted.
const FRAME_WAIT_MS = 40;
const CHROMIUM = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';
const harness = fileURLToPath(new URL('./harness/', import.meta.url));
const outDir = fileURLToPath(new URL('./dist/', import.meta.url));

await build({
  configFile: false,
  root: harness,
  base: '/',
  publicDir: false,
  logLevel: 'warn',
  plugins: [react()],
  build: { outDir, emptyOutDir: true },
});
const server = await serveStatic(outDir);
const profile = await mkdtemp(join(tmpdir(), 'kalvoren-bench-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: CHROMIUM,
  headless: true,
  args: [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ],
  viewport: { width: 1024, height: 724 },
  deviceScaleFactor: 1,
});

/** A fresh page of one scene, its clock held still so that ticks happen only on request. */
async function openScene(query, reducedMotion = 'no-preference') {
  const page = await context.newPage();
  await page.emulateMedia({ reducedMotion });
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await page.goto(`${server.url}/?${query}`);
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  await sleep(200);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  const taskMs = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return metrics.find((m) => m.name === 'TaskDuration').value * 1000;
  };
  const measure = async (operation) => {
    const before = await taskMs();
    await operation();
    await sleep(FRAME_WAIT_MS);
    return (await taskMs()) - before;
  };
  return { page, measure };
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

/** Alternates ticks and floors so that drift hits both alike. */
async function compare(measure, tick, floor, count) {
  const ticks = [];
  const floors = [];
  for (let i = 0; i < count; i++) {
    ticks.push(await measure(tick));
    floors.push(await measure(floor));
  }
  return { ticks, floors };
}

/** The floor: every line of the element written back unchanged (runs in the page). */
function rewrite(selector) {
  const element = document.querySelector(selector);
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) node.data = String(node.data);
}

const results = [];

{
  const { page, measure } = await openScene('scene=field');
  const size = await page.locator('.ascii-field').evaluate((el) => el.textContent.split('\n').map((r) => r.length));
  const { ticks, floors } = await compare(
    measure,
    () => page.clock.runFor(140),
    () => page.evaluate(rewrite, '.ascii-field'),
    SAMPLES,
  );
  results.push({ name: `glyph field (${size[0]} x ${size.length} cells)`, ticks, floors });
  await page.close();
}

for (const mode of ['thinking', 'speaking', 'idle']) {
  const { page, measure } = await openScene(`scene=head&mode=${mode}`);
  const { ticks, floors } = await compare(
    measure,
    () => page.clock.runFor(90),
    () => page.evaluate(rewrite, '.head'),
    SAMPLES,
  );
  results.push({ name: `head, ${mode}`, ticks, floors });
  await page.close();
}

{
  // Reduced motion keeps the head and the field still, so only the streaming ticks run.
  const ticks = [];
  const floors = [];
  while (ticks.length < SAMPLES) {
    const { page, measure } = await openScene('scene=stream', 'reduce');
    const ask = async (text) => {
      await page.getByRole('textbox', { name: 'Message' }).fill(text);
      await page.keyboard.press('Enter');
    };
    for (let i = 1; i <= 14; i++) {
      await ask(`Question ${i}`);
      await page.clock.runFor(1100 + 140 * 18);
      await sleep(20);
    }
    await ask('Question 15');
    await page.clock.runFor(1100);
    await sleep(FRAME_WAIT_MS);
    const messages = await page.locator('.message').count();
    if (messages !== 30) throw new Error(`expected 30 messages, found ${messages}`);
    const floor = () =>
      page.evaluate(() => {
        const reply = document.querySelector('.message:last-child .message__reply');
        const text = reply.firstChild;
        if (text && text.nodeType === Node.TEXT_NODE) text.data = text.data;
        const box = document.querySelector('.messages');
        box.scrollTop = box.scrollHeight;
      });
    while (ticks.length < SAMPLES && (await page.locator('.cursor').count()) > 0) {
      ticks.push(await measure(() => page.clock.runFor(18)));
      floors.push(await measure(floor));
    }
    await page.close();
  }
  results.push({ name: 'streaming, 30 messages', ticks, floors });
}

await context.close();
await rm(profile, { recursive: true, force: true });
await server.close();

const ms = (value) => `${value.toFixed(3)} ms`;
console.log(`Chromium TaskDuration per tick (thread time), median of ${SAMPLES} ticks and ${SAMPLES} floor writes:`);
console.log(`${'scene'.padEnd(32)} ${'tick'.padStart(10)} ${'floor'.padStart(10)} ${'ratio'.padStart(7)}`);
for (const { name, ticks, floors } of results) {
  const tick = median(ticks);
  const floor = median(floors);
  console.log(`${name.padEnd(32)} ${ms(tick).padStart(10)} ${ms(floor).padStart(10)} ${(tick / floor).toFixed(2).padStart(7)}`);
}
