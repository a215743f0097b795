/** How often the page asks the shell for a newer release, counted from the panel's mount. */
export const UPDATE_CHECK_INTERVAL_MS = 21_600_000;

export type UpdateState =
  | { status: 'idle' }
  | { status: 'available'; version: string }
  | { status: 'downloading'; version: string; progress: number }
  | { status: 'ready'; version: string }
  | { status: 'failed'; message: string };

/** What a check answers when a newer release is offered; the page needs only these two. */
export interface UpdateOffer {
  rid: number;
  version: string;
}

/** A message of the install call's channel. Only these fields are read; other events pass by. */
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' }
  | { event: string; data?: unknown };
