import { useId } from 'react';
import { updateDescription } from './releaseNotes';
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
  const descriptionId = useId();
  if (state.status === 'idle') return null;
  if (state.status === 'failed') {
    return (
      <span className="update-badge" title={state.message}>
        UPDATE FAILED
      </span>
    );
  }

  // The version and its notes, as the tooltip and as the description read when the badge gets the
  // focus. The described text is never drawn nor read on its own, so it is not heard twice.
  const description = updateDescription(state.version, state.notes);
  const told = { title: description, 'aria-describedby': descriptionId };
  let badge;
  switch (state.status) {
    case 'available':
      badge = (
        <button type="button" className="update-badge update-badge--action" onClick={install} {...told}>
          <Dot />
          {`UPDATE TO V${state.version}`}
        </button>
      );
      break;
    case 'downloading':
      // Focusable like the buttons it stands between, so that its description can be reached from
      // the keyboard; the percentage alone is announced as it changes.
      badge = (
        <span className="update-badge" tabIndex={0} aria-live="polite" aria-atomic="true" {...told}>
          {`DOWNLOADING ${Math.round(state.progress * 100)}%`}
        </span>
      );
      break;
    case 'ready':
      badge = (
        <button type="button" className="update-badge update-badge--action" onClick={restart} {...told}>
          <Dot />
          RESTART TO UPDATE
        </button>
      );
      break;
  }
  return (
    <>
      {badge}
      <span id={descriptionId} hidden>
        {description}
      </span>
    </>
  );
}
