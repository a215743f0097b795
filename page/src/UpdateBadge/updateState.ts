/** How often the page asks the shell for a newer release, counted from the panel's mount. */
export const UPDATE_CHECK_INTERVAL_MS = 21_600_000;

/** `notes`: the offer's release notes as the badge shows them, empty when it has none. */
export type UpdateState =
  | { status: 'idle' }
  | { status: 'available'; version: string; notes: string }
  | { status: 'downloading'; version: string; notes: string; progress: number }
  | { status: 'ready'; version: string; notes: string }
  | { status: 'failed'; message: string };

/** What a check answers when a newer release is offered; the page needs only these. */
export interface UpdateOffer {
  rid: number;
  version: string;
  /** The release notes, as the update server wrote them. */
  body?: string | null;
}

/** A message of the install call's channel. Only these fields are read; other events pass by. */
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' }
  | { event: string; data?: unknown };
