import { useEffect, useRef, useState } from 'react';
import { useLatest } from '../hooks/useLatest';
import { LineWriter } from '../glyphs';
import { prefersReducedMotion } from '../platform/prefersReducedMotion';
import { classNames } from '../util/classNames';
import { startBreathing } from './breathing';
import { REVEAL_FRAME_STEP_MS, revealText } from './revealText';
import '../glyphs/sheen.css';

interface LogoRevealProps {
  lines: readonly string[];
  durationMs: number;
  onDone: () => void;
  className?: string;
}

// Resolves the figure cell by cell, then lets it breathe. The text is written straight into
// the element every frame; only the breathing flag goes through React.
export function LogoReveal({ lines, durationMs, onDone, className }: LogoRevealProps) {
  const ref = useRef<HTMLPreElement>(null);
  const onDoneRef = useLatest(onDone);
  const [breathing, setBreathing] = useState(false);

  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    const full = lines.join('\n');
    const writer = new LineWriter(element);
    if (prefersReducedMotion()) {
      writer.write(full);
      onDoneRef.current();
      return;
    }

    let frame = 0;
    let stopBreathing = () => {};
    const start = performance.now();
    const draw = (now: number) => {
      const p = Math.min(1, (now - start) / durationMs);
      if (p < 1) {
        writer.write(revealText(lines, p, Math.floor(now / REVEAL_FRAME_STEP_MS)));
        frame = requestAnimationFrame(draw);
        return;
      }
      writer.write(full);
      stopBreathing = startBreathing(writer, lines);
      setBreathing(true);
      onDoneRef.current();
    };
    frame = requestAnimationFrame(draw);

    return () => {
      cancelAnimationFrame(frame);
      stopBreathing();
      setBreathing(false);
    };
  }, [lines, durationMs, onDoneRef]);

  return <pre ref={ref} className={classNames('logo', breathing && 'breathe', className)} aria-hidden="true" />;
}
