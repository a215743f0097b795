/**
 * While the conversation is at rest, the head's sheen moves when a tick redraws the figure, in
 * the same frame, instead of at every frame of its own: the engine repaints the head about 11
 * times a second rather than 60, which is most of what the panel costs at rest. At each tick the
 * sheen stands exactly where its animation would stand at that moment, so its band, travel and
 * timing are the animation's; between two ticks (90 ms) it is at most 3 levels of 255 away from
 * where it would be. In the other modes, and once released, the animation runs on its own, from
 * where its clock stands.
 */
export class SheenAtTicks {
  readonly #element: HTMLElement;
  #sweep: Animation | null = null;
  /** The timeline's time at which the sweep's own time was 0. */
  #origin = 0;

  constructor(element: HTMLElement) {
    this.#element = element;
  }

  /** After a tick has written the figure. */
  tick(atRest: boolean): void {
    const sweep = this.#take();
    const now = document.timeline?.currentTime;
    if (!sweep || typeof now !== 'number') return;
    if (atRest) {
      if (sweep.playState !== 'paused') sweep.pause();
      sweep.currentTime = now - this.#origin;
    } else {
      this.release();
    }
  }

  /** The animation runs on its own again. */
  release(): void {
    if (this.#sweep?.playState === 'paused') this.#sweep.startTime = this.#origin;
  }

  /** The head's sweep, once it has started (a new one when the class came back). */
  #take(): Animation | null {
    const sweep = this.#element.getAnimations?.().find(
      (a) => a instanceof CSSAnimation && a.animationName === 'sweep',
    );
    if (!sweep) return null;
    if (sweep !== this.#sweep) {
      if (typeof sweep.startTime !== 'number') return null;
      this.#sweep = sweep;
      this.#origin = sweep.startTime;
    }
    return sweep;
  }
}
