import { bridge, type InvokeArgs, type InvokeOptions } from './globals';

// Settles with the command's result, or rejects with the shell's error text.
export function invoke<T>(cmd: string, args: InvokeArgs = {}, options?: InvokeOptions): Promise<T> {
  try {
    return bridge().invoke<T>(cmd, args, options);
  } catch (error) {
    return Promise.reject(error);
  }
}
