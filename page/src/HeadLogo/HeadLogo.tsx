import { useEffect, useRef, useState } from 'react';
import type { ConversationMode } from '../ConversationPanel/mode';
import { EMBLEM_ART, LineWriter } from '../glyphs';
import { useLatest } from '../hooks/useLatest';
import { prefersReducedMotion } from '../platform/prefersReducedMotion';
import { classNames } from '../util/classNames';
import { HEAD_TICK_MS, HeadAnimation } from './headAnimation';
import { SheenAtTicks } from './sheenAtTicks';
import '../glyphs/sheen.css';
import './HeadLogo.css';

export type HeadSize = 'large' | 'compact';

interface HeadLogoProps {
  mode: ConversationMode;
  size: HeadSize;
}

const FULL_TEXT = EMBLEM_ART.join('\n');

// Started once on mount; later mode and size changes only change what each tick reads.
export function HeadLogo({ mode, size }: HeadLogoProps) {
  const ref = useRef<HTMLPreElement>(null);
  const modeRef = useLatest(mode);
  const [breathing, setBreathing] = useState(false);

  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    const writer = new LineWriter(element);
    writer.write(FULL_TEXT);
    if (prefersReducedMotion()) return;

    setBreathing(true);
    const animation = new HeadAnimation(EMBLEM_ART);
    const sheen = new SheenAtTicks(element);
    const id = setInterval(() => {
      writer.write(animation.tick(modeRef.current));
      sheen.tick(modeRef.current === 'idle');
    }, HEAD_TICK_MS);
    return () => {
      clearInterval(id);
      sheen.release();
      setBreathing(false);
    };
  }, [modeRef]);

  return (
    <pre
      ref={ref}
      aria-hidden="true"
      className={classNames(
        'logo',
        'head',
        `head--${size}`,
        breathing && 'breathe',
        mode === 'thinking' && 'head-thinking',
      )}
    />
  );
}
