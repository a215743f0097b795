import { useEffect, useRef, useState } from 'react';
import type { ConversationMode } from '../ConversationPanel/mode';
import { EMBLEM_ART, LineWriter } from '../glyphs';
import { useLatest } from '../hooks/useLatest';
import { prefersReducedMotion } from '../platform/prefersReducedMotion';
import { useWindowInUse } from '../platform/windowInUse';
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

interface Breath {
  tick(): void;
  sheen: SheenAtTicks;
}

// Started once on mount; later mode and size changes only change what each tick reads. At rest,
// while nobody uses the window, the head holds still; thinking and speaking show that work goes
// on, so they tick whatever the window's use.
export function HeadLogo({ mode, size }: HeadLogoProps) {
  const ref = useRef<HTMLPreElement>(null);
  const modeRef = useLatest(mode);
  const breath = useRef<Breath | null>(null);
  const [breathing, setBreathing] = useState(false);
  const ticking = useWindowInUse() || mode !== 'idle';

  useEffect(() => {
    const element = ref.current;
    if (!element) return;
    const writer = new LineWriter(element);
    writer.write(FULL_TEXT);
    if (prefersReducedMotion()) return;

    const animation = new HeadAnimation(EMBLEM_ART);
    const sheen = new SheenAtTicks(element);
    breath.current = {
      tick() {
        writer.write(animation.tick(modeRef.current));
        sheen.tick(modeRef.current === 'idle');
      },
      sheen,
    };
    setBreathing(true);
    return () => {
      breath.current = null;
      sheen.release();
      setBreathing(false);
    };
  }, [modeRef]);

  // Runs once `breathe` is on the element, so that a rest finds the sheen to hold.
  useEffect(() => {
    const current = breath.current;
    if (!breathing || !current) return;
    if (!ticking) {
      current.sheen.rest();
      return;
    }
    current.sheen.wake();
    const id = setInterval(current.tick, HEAD_TICK_MS);
    return () => clearInterval(id);
  }, [breathing, ticking]);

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
