import { useCallback, useEffect, useRef, useState } from 'react';
import { Channel, invoke, isShell } from '../bridge';
import { downloadProgress } from './downloadProgress';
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

/**
 * Asks the shell for a newer release on mount and every six hours, keeps the newest offer, and
 * runs its download and installation on request. Only inside the shell; in a plain browser it
 * stays idle and sends nothing.
 */
export function useUpdateWatcher(): UpdateWatcherApi {
  const [state, setState] = useState<UpdateState>({ status: 'idle' });
  const offer = useRef<UpdateOffer>();
  const mounted = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    if (!isShell()) return;
    let live = true;
    const check = () => {
      invoke<UpdateOffer | null>('plugin:updater|check', {}).then(
        (found) => {
          // No offer keeps whatever was offered before: the running program has not changed.
          if (!live || found == null) return;
          offer.current = found;
          setState({ status: 'available', version: found.version });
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
    if (!current) return;
    const { rid, version } = current;
    const follow = downloadProgress();
    setState({ status: 'downloading', version, progress: 0 });
    const onEvent = new Channel<DownloadEvent>((event) => {
      const progress = follow(event);
      if (progress !== undefined && mounted.current) setState({ status: 'downloading', version, progress });
    });
    invoke<null>('plugin:updater|download_and_install', { onEvent, rid }).then(
      () => {
        if (mounted.current) setState({ status: 'ready', version });
      },
      (error: unknown) => {
        if (mounted.current) setState({ status: 'failed', message: failureText(error) });
      },
    );
  }, []);

  // A refused restart is left unhandled on purpose: the badge keeps offering it.
  const restart = useCallback(() => {
    void invoke<null>('plugin:process|restart', {});
  }, []);

  return { state, install, restart };
}
