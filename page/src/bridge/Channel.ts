import { bridge } from './globals';

export type ChannelItem<T> = { message: T; index: number } | { end: true; index: number };

const CHANNEL_PREFIX = '__CHANNEL__:';

/**
 * Receives an ordered stream of messages that native code sends to one page callback.
 * Pushed and fetched messages can arrive out of order, so items are delivered strictly by
 * index; the end item may come before the last message.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;

  #next = 0;
  #early = new Map<number, T>();
  #endIndex: number | undefined;

  constructor(onmessage: (message: T) => void = () => {}) {
    this.onmessage = onmessage;
    this.id = bridge().transformCallback<ChannelItem<T>>((item) => this.#receive(item));
  }

  #receive(item: ChannelItem<T>): void {
    const { index } = item;
    if ('end' in item) {
      if (index === this.#next) this.#cleanUp();
      else this.#endIndex = index;
      return;
    }
    if (index === this.#next) {
      this.#deliver(item.message);
      while (this.#early.has(this.#next)) {
        const message = this.#early.get(this.#next) as T;
        this.#early.delete(this.#next);
        this.#deliver(message);
      }
      if (this.#next === this.#endIndex) this.#cleanUp();
    } else if (index > this.#next) {
      // An index already delivered can only be a repeat; holding it would never free it.
      this.#early.set(index, item.message);
    }
  }

  #deliver(message: T): void {
    this.#next += 1;
    try {
      this.onmessage(message);
    } catch (error) {
      // A failing handler must not stall the stream: report the error on its own.
      queueMicrotask(() => {
        throw error;
      });
    }
  }

  #cleanUp(): void {
    bridge().unregisterCallback(this.id);
  }

  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }
}
