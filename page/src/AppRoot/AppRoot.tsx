import { useCallback, useEffect, useState } from 'react';
import { ConversationPanel } from '../ConversationPanel/ConversationPanel';
import { SplashScreen } from '../SplashScreen/SplashScreen';
import { TitleBar } from '../TitleBar/TitleBar';
import { classNames } from '../util/classNames';
import './AppRoot.css';

export type Phase = 'splash' | 'leaving' | 'ready';

/** The fade normally ends with a transition-end event; this bounds it when none comes. */
export const LEAVE_FALLBACK_MS = 600;

export function AppRoot() {
  const [phase, setPhase] = useState<Phase>('splash');

  const beginLeaving = useCallback(() => setPhase((p) => (p === 'splash' ? 'leaving' : p)), []);
  const finishLeaving = useCallback(() => setPhase((p) => (p === 'leaving' ? 'ready' : p)), []);

  useEffect(() => {
    if (phase !== 'leaving') return;
    const id = setTimeout(finishLeaving, LEAVE_FALLBACK_MS);
    return () => clearTimeout(id);
  }, [phase, finishLeaving]);

  return (
    <div className="app-root">
      <TitleBar />
      {/* The page's one main landmark, whichever phase fills it; the title bar is its banner. */}
      <main className="app-root__content">
        {phase !== 'splash' && <ConversationPanel />}
        {phase !== 'ready' && (
          // Any transition end inside the overlay counts, including the progress bar's last
          // glide, which may finish just after the fade began.
          <div
            className={classNames('splash-overlay', phase === 'leaving' && 'splash-overlay--leaving')}
            aria-hidden={phase === 'leaving' || undefined}
            onTransitionEnd={finishLeaving}
          >
            <SplashScreen onComplete={beginLeaving} />
          </div>
        )}
      </main>
    </div>
  );
}
