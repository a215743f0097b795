/**
 * While the conversation is at rest, the head's sheen moves when a tick redraws the figure, in
 * the same frame, instead of at every frame of its own: the engine repaints the head about 11
 * times a second rather than 60, which is most of what the panel costs at rest. At each tick the
 * sheen stands exactly where its animation would stand at that moment, so its band, travel and
 * timing are the animation's; between two ticks (90 ms) it is at most 3 levels of 255 away from
 * where it would be. In the other modes, and once released, the animation runs on its own, from
 * where its clock stands. While the head rests (nobody uses the window) the sheen holds still, and
 * its clock goes on from where it stood when the head wakes.
 */
export class SheenAtTicks {
  readonly #element: HTMLElement;
  #sweep: Animation | null = null;
  /** The timeline's time at which the sweep's own time was 0, the rests left out. */
  #origin = 0;
  /** The timeline's time at which the current rest began, or null while awake. */
  #restingSince: number | null = null;

  constructor(element: HTMLElement) {
    this.#element = element;
  }

  /** After a tick has written the figure. */
  tick(atRest: boolean): void {
    const sweep = this.#take();
    const now = timelineNow();
    if (!sweep || now === null) return;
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

  /** Holds the sheen where it stands until `wake`. */
  rest(): void {
    const now = timelineNow();
    if (now === null) return;
    this.#restingSince ??= now;
    this.#take()?.pause();
  }

  /** The time at rest no longer counts; the next tick goes on from where the sheen stood. */
  wake(): void {
    const now = timelineNow();
    if (this.#restingSince === null || now === null) return;
    this.#origin += now - this.#restingSince;
    this.#restingSince = null;
  }

  /** The head's sweep, once it exists (a new one when the class came back). */
  #take(): Animation | null {
    const sweep = this.#element.getAnimations?.().find(
      (a) => a instanceof CSSAnimation && a.animationName === 'sweep',
    );
    if (!sweep) return null;
    if (sweep !== this.#sweep) {
      const now = timelineNow();
      if (now === null) return null;
      this.#sweep = sweep;
      // One that has not started yet (found by a rest) stands where its current time says, at 0.
      this.#origin = typeof sweep.startTime === 'number' ? sweep.startTime : now - Number(sweep.currentTime ?? 0);
      // A rest that began before the sweep existed counts from now for it.
      if (this.#restingSince !== null) this.#restingSince = now;
    }
    return sweep;
  }
}

function timelineNow(): number | null {
  const now = document.timeline?.currentTime;
  return typeof now === 'number' ? now : null;
}
