import { beforeEach, describe, expect, it, vi } from 'vitest';
import { SheenAtTicks } from './sheenAtTicks';

// jsdom runs no CSS animations: a stand-in sweep with the few members the sheen uses, on a
// timeline moved by hand.
class FakeSweep {
  animationName = 'sweep';
  playState: AnimationPlayState = 'running';
  #start: number | null;
  #held: number | null = null;

  constructor(startTime: number | null) {
    this.#start = startTime;
  }

  get startTime(): number | null {
    return this.#start;
  }

  set startTime(time: number) {
    this.#start = time;
    this.#held = null;
    this.playState = 'running';
  }

  get currentTime(): number {
    return this.#held ?? now - (this.#start ?? now);
  }

  set currentTime(time: number) {
    this.#held = time;
  }

  pause(): void {
    this.#held = this.currentTime;
    this.playState = 'paused';
    this.#start = null;
  }
}

let now = 0;

function headWith(sweeps: FakeSweep[]): HTMLElement {
  const element = document.createElement('pre');
  element.getAnimations = () => sweeps as unknown as Animation[];
  return element;
}

describe('SheenAtTicks', () => {
  beforeEach(() => {
    vi.stubGlobal('CSSAnimation', FakeSweep);
    Object.defineProperty(document, 'timeline', { configurable: true, get: () => ({ currentTime: now }) });
    now = 10_000;
  });

  it('stands where its clock stands at each tick, and leaves the time at rest out', () => {
    const sweep = new FakeSweep(9_000);
    const sheen = new SheenAtTicks(headWith([sweep]));
    sheen.tick(true);
    expect([sweep.playState, sweep.currentTime]).toEqual(['paused', 1_000]);

    now = 10_500;
    sheen.rest();
    now = 60_000;
    expect(sweep.currentTime).toBe(1_000);
    sheen.wake();
    now = 60_090;
    sheen.tick(true);
    expect(sweep.currentTime).toBe(1_590);

    // Thinking: the animation runs on its own from there.
    sheen.tick(false);
    now = 60_190;
    expect([sweep.playState, sweep.currentTime]).toEqual(['running', 1_690]);
  });

  it('holds a sweep that had not started when the rest began', () => {
    const sweeps: FakeSweep[] = [];
    const sheen = new SheenAtTicks(headWith(sweeps));
    sheen.rest();
    // The class that starts it comes a moment later, and the head rests again.
    now = 10_020;
    const sweep = new FakeSweep(null);
    sweeps.push(sweep);
    sheen.rest();
    expect([sweep.playState, sweep.currentTime]).toEqual(['paused', 0]);
    now = 20_000;
    sheen.wake();
    sheen.tick(true);
    expect(sweep.currentTime).toBe(0);
    now = 20_090;
    sheen.tick(true);
    expect(sweep.currentTime).toBe(90);
  });
});
