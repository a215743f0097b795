import { useCallback, useEffect, useRef, useState } from 'react';
import { Channel, invoke, isShell, Resource } from '../bridge';
import { downloadProgress } from './downloadProgress';
import { releaseNotes } from './releaseNotes';
import { UPDATE_CHECK_INTERVAL_MS, type DownloadEvent, type UpdateOffer, type UpdateState } from './updateState';

export interface UpdateWatcherApi {
  state: UpdateState;
  install: () => void;
  restart: () => void;
}

// The shell rejects with its error's text; anything else is shown in its text form.
function failureText(reason: unknown): string {
  return reason instanceof Error ? reason.message : String(reason);
}

// The shell keeps each offer in the window's resource table until the page closes it. A close that
// fails leaves nothing to do: the table goes with the window.
function release(rid: number): void {
  new Resource(rid).close().catch(() => {});
}

/**
 * Asks the shell for a newer release on mount and every six hours, keeps the newest offer, and
 * runs its download and installation on request. Only inside the shell; in a plain browser it
 * stays idle and sends nothing. Every offer it lets go of is closed in the shell.
 */
export function useUpdateWatcher(): UpdateWatcherApi {
  const [state, setState] = useState<UpdateState>({ status: 'idle' });
  // The newest offer, with only what the page uses of it: the shell's answer also carries the whole
  // manifest.
  const offer = useRef<{ rid: number; version: string; notes: string }>();
  // The running download and installation, until it settles: one at a time, on the stored offer.
  const installing = useRef<Promise<unknown>>();
  const mounted = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      const kept = offer.current;
      offer.current = undefined;
      if (!kept) return;
      // An installation still under way may yet look its offer up.
      if (installing.current) void installing.current.finally(() => release(kept.rid));
      else release(kept.rid);
    };
  }, []);

  useEffect(() => {
    if (!isShell()) return;
    let live = true;
    const check = () => {
      invoke<UpdateOffer | null>('plugin:updater|check', {}).then(
        (found) => {
          // No offer keeps whatever was offered before: the running program has not changed.
          if (found == null) return;
          // While an installation runs the badge stays with it, and the offer it uses is kept.
          if (!live || installing.current) return release(found.rid);
          const previous = offer.current;
          const { rid, version } = found;
          const notes = releaseNotes(found.body);
          offer.current = { rid, version, notes };
          if (previous && previous.rid !== rid) release(previous.rid);
          setState({ status: 'available', version, notes });
        },
        (error: unknown) => {
          if (live) console.warn('Update check failed', error);
        },
      );
    };
    check();
    // Counted from the mount, so a slow check does not push the next one back.
    const timer = setInterval(check, UPDATE_CHECK_INTERVAL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, []);

  const install = useCallback(() => {
    const current = offer.current;
    if (!current || installing.current) return;
    const { rid, version, notes } = current;
    const follow = downloadProgress();
    setState({ status: 'downloading', version, notes, progress: 0 });
    const onEvent = new Channel<DownloadEvent>((event) => {
      const progress = follow(event);
      if (progress !== undefined && mounted.current) setState({ status: 'downloading', version, notes, progress });
    });
    const done = invoke<null>('plugin:updater|download_and_install', { onEvent, rid }).then(
      () => {
        installing.current = undefined;
        if (mounted.current) setState({ status: 'ready', version, notes });
      },
      (error: unknown) => {
        installing.current = undefined;
        if (mounted.current) setState({ status: 'failed', message: failureText(error) });
      },
    );
    installing.current = done;
  }, []);
  // A refused restart is left unhandled on purpose: the badge keeps offering it.
  const restart = useCallback(() => {
    void invoke<null>('plugin:process|restart', {});
  }, []);

  return { state, install, restart };
}
