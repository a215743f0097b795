import type { UpdateState } from './updateState';
import './UpdateBadge.css';

interface UpdateBadgeProps {
  state: UpdateState;
  install: () => void;
  restart: () => void;
}

function Dot() {
  return <span className="update-badge__dot" aria-hidden="true" />;
}

// A small pill in the panel's header; nothing at all until an update is offered.
export function UpdateBadge({ state, install, restart }: UpdateBadgeProps) {
  switch (state.status) {
    case 'idle':
      return null;
    case 'available':
      return (
        <button type="button" className="update-badge update-badge--action" onClick={install}>
          <Dot />
          {`UPDATE TO V${state.version}`}
        </button>
      );
    case 'downloading':
      return (
        <span className="update-badge" aria-live="polite" aria-atomic="true">
          {`DOWNLOADING ${Math.round(state.progress * 100)}%`}
        </span>
      );
    case 'ready':
      return (
        <button type="button" className="update-badge update-badge--action" onClick={restart}>
          <Dot />
          RESTART TO UPDATE
        </button>
      );
    case 'failed':
      return (
        <span className="update-badge" title={state.message}>
          UPDATE FAILED
        </span>
      );
  }
}
