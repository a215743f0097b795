// What the shell injects into every page it loads, as seen from the page's own code.

export type InvokeArgs = Record<string, unknown> | ArrayBuffer | ArrayBufferView;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export interface BridgeMetadata {
  currentWindow: { label: string };
  currentWebview: { label: string };
}

export interface Bridge {
  invoke<T>(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T>;
  transformCallback<T>(callback: (data: T) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  runCallback(id: number, data: unknown): void;
  metadata: BridgeMetadata;
}

declare global {
  interface Window {
    isShell?: boolean;
    __BRIDGE__?: Bridge;
  }
}

export function bridge(): Bridge {
  const injected = window.__BRIDGE__;
  if (!injected) throw new Error('The shell bridge is not available in this page');
  return injected;
}
