import { vi } from 'vitest';
import type { InvokeArgs, InvokeOptions } from '../bridge';

type Invoke = (cmd: string, args?: InvokeArgs, options?: InvokeOptions) => Promise<unknown>;

// Stands in for the shell's injected scripts: the flag, the callback registry and invoke.
export function stubShell(invoke: Invoke = async () => null) {
  const callbacks = new Map<number, (data: unknown) => void>();
  let nextId = 1;
  const stub = {
    invoke: vi.fn(invoke),
    transformCallback: vi.fn((callback: (data: never) => void) => {
      const id = nextId++;
      callbacks.set(id, callback as (data: unknown) => void);
      return id;
    }),
    unregisterCallback: vi.fn((id: number) => {
      callbacks.delete(id);
    }),
    runCallback: vi.fn((id: number, data: unknown) => {
      callbacks.get(id)?.(data);
    }),
    metadata: { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } },
    callbacks,
  };
  vi.stubGlobal('isShell', true);
  vi.stubGlobal('__BRIDGE__', stub);
  return stub;
}
