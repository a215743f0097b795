import { useLayoutEffect, useRef } from 'react';

// Lets long-running timers and frames call the newest callback or read the newest value
// without restarting when it changes.
export function useLatest<T>(value: T) {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  });
  return ref;
}
