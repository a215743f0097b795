import { invoke } from './invoke';

// A native object that lives in the window's resource table until it is closed.
export class Resource {
  constructor(readonly rid: number) {}

  close(): Promise<void> {
    return invoke<void>('plugin:resources|close', { rid: this.rid });
  }
}
