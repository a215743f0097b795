import { cleanup } from '@testing-library/react';
import { afterEach, beforeEach, vi } from 'vitest';
import { FakeResizeObserver } from './resizeObserver';
import { returnToWindow } from './windowUse';

beforeEach(() => {
  FakeResizeObserver.instances = [];
  vi.stubGlobal('ResizeObserver', FakeResizeObserver);
  // The page watches its window from its start, so a test that left it must not leave it so.
  returnToWindow();
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});
