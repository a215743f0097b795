import { useEffect, useState } from 'react';
import { invoke, isShell } from '../bridge';

interface AppInfo {
  version: string;
  debug: boolean;
}

const PREVIEW_LABEL = 'WEB PREVIEW';

// Asks the shell once for the program's version; a plain browser never asks.
export function useVersionLabel(): string {
  const [info, setInfo] = useState<AppInfo>();

  useEffect(() => {
    if (!isShell()) return;
    let live = true;
    invoke<AppInfo>('app_info').then(
      (answer) => {
        if (live) setInfo(answer);
      },
      (error: unknown) => console.error(error),
    );
    return () => {
      live = false;
    };
  }, []);

  return info ? `V${info.version}` : PREVIEW_LABEL;
}
