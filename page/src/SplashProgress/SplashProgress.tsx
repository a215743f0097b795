import { useEffect, useState } from 'react';
import './SplashProgress.css';

/** The bar is drawn empty first, so its first glide is visible. */
export const BAR_START_DELAY_MS = 30;

interface SplashProgressProps {
  progress: number;
  durationMs: number;
}

export function SplashProgress({ progress, durationMs }: SplashProgressProps) {
  const [started, setStarted] = useState(false);

  useEffect(() => {
    const id = setTimeout(() => setStarted(true), BAR_START_DELAY_MS);
    return () => clearTimeout(id);
  }, []);

  const shown = started ? Math.min(1, Math.max(0, progress)) : 0;
  return (
    <div
      className="splash-progress"
      role="progressbar"
      aria-label="Loading"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={Math.round(shown * 100)}
    >
      <div
        className="splash-progress__fill"
        style={{ transform: `scaleX(${shown})`, transitionDuration: `${durationMs}ms` }}
      />
    </div>
  );
}
