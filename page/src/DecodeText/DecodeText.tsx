import { useEffect, useRef } from 'react';
import { prefersReducedMotion } from '../platform/prefersReducedMotion';
import { classNames } from '../util/classNames';
import { DECODE_FRAME_STEP_MS, decodeFrame } from './decodeFrame';
import './DecodeText.css';

interface DecodeTextProps {
  text: string;
  /** The element that holds it: a paragraph unless the text is a heading. */
  as?: 'p' | 'h1';
  className?: string;
  startMs: number;
  durationMs: number;
}

// Decodes a text out of scrambled letters. An invisible copy of the final text holds the
// paragraph's size, so the layout never moves while the visible copy is written frame by frame.
export function DecodeText({ text, as: Holder = 'p', className, startMs, durationMs }: DecodeTextProps) {
  const liveRef = useRef<HTMLSpanElement>(null);

  useEffect(() => {
    const element = liveRef.current;
    if (!element) return;
    if (prefersReducedMotion()) {
      element.textContent = text;
      return;
    }

    const chars = Array.from(text);
    const timing = { startMs, durationMs };
    const start = performance.now();
    let frame = 0;
    const draw = (now: number) => {
      const shown = decodeFrame(chars, now - start, Math.floor(now / DECODE_FRAME_STEP_MS), timing);
      if (shown.revealed < chars.length) {
        element.textContent = shown.text;
        frame = requestAnimationFrame(draw);
      } else {
        element.textContent = text;
      }
    };
    element.textContent = '';
    frame = requestAnimationFrame(draw);
    return () => cancelAnimationFrame(frame);
  }, [text, startMs, durationMs]);

  // Screen readers get the final text once, never the scrambled frames.
  return (
    <Holder className={classNames('decode-text', className)}>
      <span className="decode-text__sizer" aria-hidden="true">
        {text}
      </span>
      <span ref={liveRef} className="decode-text__live" aria-hidden="true" />
      <span className="visually-hidden">{text}</span>
    </Holder>
  );
}
