import type { DownloadEvent } from './updateState';

/**
 * Follows one download's events and returns its progress (0 to 1) after each `Progress`, or
 * undefined for events that change nothing. Without a size the progress stays at 0; more bytes
 * than announced stop at 1.
 */
export function downloadProgress(): (event: DownloadEvent) => number | undefined {
  let total = 0;
  let done = 0;
  return (event) => {
    if (event.event === 'Started') {
      total = (event as Extract<DownloadEvent, { event: 'Started' }>).data.contentLength ?? 0;
      return undefined;
    }
    if (event.event === 'Progress') {
      done += (event as Extract<DownloadEvent, { event: 'Progress' }>).data.chunkLength;
      return total > 0 ? Math.min(1, done / total) : 0;
    }
    return undefined;
  };
}
