import { describe, expect, it } from 'vitest';
import { EMBLEM_ART } from '../src/glyphs/emblemArt';
import { openPage, saveScreenshot, settle } from './browser';

interface Snapshot {
  progress: string | null;
  breathing: boolean;
  name: string | null;
  version: string | null;
  panel: boolean;
  overlay: string | null;
}

function snapshot(): Snapshot {
  const text = (selector: string) => document.querySelector(selector)?.textContent ?? null;
  return {
    progress: document.querySelector('[role=progressbar]')?.getAttribute('aria-valuenow') ?? null,
    breathing: document.querySelector('.splash__emblem')?.classList.contains('breathe') ?? false,
    name: text('.splash__name .decode-text__live'),
    version: text('.splash__version .decode-text__live'),
    panel: document.querySelector('.panel') !== null,
    overlay: document.querySelector('.splash-overlay')?.className ?? null,
  };
}

describe('splash sequence', () => {
  it('reveals, decodes and fills the bar, then hands over to the panel, in order', async () => {
    const { page, close } = await openPage({ pausedClock: true });
    try {
      await page.locator('.splash').waitFor();
      await settle(page);
      expect(await page.evaluate(snapshot)).toMatchObject({ progress: '0', name: '', panel: false });

      // Step the page's clock and note the first moment each milestone is seen.
      const milestones: Record<string, (s: Snapshot) => boolean> = {
        'bar heads for 60': (s) => s.progress === '60',
        'name starts': (s) => (s.name ?? '').length > 0,
        'reveal done': (s) => s.breathing && s.progress === '100',
        'name decoded': (s) => s.name === 'Kalvoren',
        'version decoded': (s) => s.version === 'V1.0',
        'panel under the fading splash': (s) => s.panel && s.overlay === 'splash-overlay splash-overlay--leaving',
        'splash removed': (s) => s.panel && s.overlay === null,
      };
      const seenAt: Record<string, number> = {};
      for (let now = 10; now <= 4600; now += 10) {
        await page.clock.runFor(10);
        const state = await page.evaluate(snapshot);
        for (const [name, reached] of Object.entries(milestones)) {
          if (seenAt[name] === undefined && reached(state)) seenAt[name] = now;
        }
        if (now === 2000) await saveScreenshot(page, 'splash.png');
      }

      expect(Object.keys(seenAt)).toEqual(Object.keys(milestones));
      const times = Object.values(seenAt);
      expect(times).toEqual([...times].sort((a, b) => a - b));
      expect(seenAt['bar heads for 60']).toBe(30);
      // Frame-driven milestones land on the first animation frame (16 ms apart) at or after
      // their moment, seen at the next 10 ms step.
      const nearly = (name: string, at: number) => {
        expect(seenAt[name] - at, name).toBeGreaterThanOrEqual(0);
        expect(seenAt[name] - at, name).toBeLessThan(26);
      };
      nearly('name starts', 875);
      nearly('reveal done', 1600);
      nearly('name decoded', 1700);
      nearly('version decoded', 1850);
      nearly('panel under the fading splash', seenAt['reveal done'] + 2200 - 10);
      expect(seenAt['splash removed'] - seenAt['panel under the fading splash']).toBeLessThanOrEqual(600);
    } finally {
      await close();
    }
  });

  it('shows everything whole at once under reduced motion and completes at 2200 ms', async () => {
    const { page, close } = await openPage({ pausedClock: true, reducedMotion: 'reduce' });
    try {
      await page.locator('.splash').waitFor();
      await settle(page);
      expect(await page.locator('.splash__emblem').textContent()).toBe(EMBLEM_ART.join('\n'));
      expect(await page.evaluate(snapshot)).toMatchObject({ name: 'Kalvoren', version: 'V1.0', breathing: false });

      await page.clock.runFor(2199);
      expect((await page.evaluate(snapshot)).panel).toBe(false);
      await page.clock.runFor(1);
      expect((await page.evaluate(snapshot)).panel).toBe(true);
      await page.clock.runFor(600);
      expect((await page.evaluate(snapshot)).overlay).toBeNull();

      // The head and the field stay still: no sheen, no ticks.
      const head = page.locator('.head');
      expect(await head.getAttribute('class')).not.toContain('breathe');
      const field = await page.locator('.ascii-field').textContent();
      const figure = await head.textContent();
      await page.clock.runFor(1000);
      expect(await page.locator('.ascii-field').textContent()).toBe(field);
      expect(await head.textContent()).toBe(figure);
      expect(figure).toBe(EMBLEM_ART.join('\n'));
    } finally {
      await close();
    }
  });
});
