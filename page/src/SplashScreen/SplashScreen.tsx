import { useCallback, useEffect, useState } from 'react';
import { DecodeText } from '../DecodeText/DecodeText';
import { Frame } from '../Frame/Frame';
import { EMBLEM_ART } from '../glyphs';
import { useLatest } from '../hooks/useLatest';
import { LogoReveal } from '../LogoReveal/LogoReveal';
import { SplashProgress } from '../SplashProgress/SplashProgress';
import { COMPLETION_DELAY_MS, FIRST_STAGE_PROGRESS, NAME_TIMING, REVEAL_MS, VERSION_TIMING } from './timing';
import './SplashScreen.css';

interface SplashScreenProps {
  onComplete: () => void;
}

// A fixed sequence that takes the same time whatever the shell is doing: nothing here waits
// for native code.
export function SplashScreen({ onComplete }: SplashScreenProps) {
  const [revealDone, setRevealDone] = useState(false);
  const onCompleteRef = useLatest(onComplete);
  const markRevealDone = useCallback(() => setRevealDone(true), []);

  useEffect(() => {
    if (!revealDone) return;
    const id = setTimeout(() => onCompleteRef.current(), COMPLETION_DELAY_MS);
    return () => clearTimeout(id);
  }, [revealDone, onCompleteRef]);

  return (
    <Frame className="splash">
      <LogoReveal lines={EMBLEM_ART} durationMs={REVEAL_MS} onDone={markRevealDone} className="splash__emblem" />
      <div className="splash__title">
        <DecodeText text="Kalvoren" as="h1" className="splash__name" {...NAME_TIMING} />
        <DecodeText text="V1.0" className="splash__version" {...VERSION_TIMING} />
      </div>
      <SplashProgress
        progress={revealDone ? 1 : FIRST_STAGE_PROGRESS}
        durationMs={revealDone ? COMPLETION_DELAY_MS : REVEAL_MS}
      />
    </Frame>
  );
}
