export const REVEAL_MS = 1600;
/** Wait between the end of the reveal and the completion signal; also the bar's second stage. */
export const COMPLETION_DELAY_MS = 2200;
/** Where the bar heads while the emblem is still revealing. */
export const FIRST_STAGE_PROGRESS = 0.6;

export const NAME_TIMING = { startMs: 1100, durationMs: 600 } as const;
export const VERSION_TIMING = { startMs: 1550, durationMs: 300 } as const;
