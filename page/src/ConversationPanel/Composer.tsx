import { type KeyboardEvent, useLayoutEffect, useRef } from 'react';
import { COMPOSER_MAX_HEIGHT_PX, SUGGESTIONS } from './conversation';

interface ComposerProps {
  input: string;
  onInputChange: (text: string) => void;
  onSubmit: (text: string) => void;
  canSend: boolean;
  showSuggestions: boolean;
}

export function Composer({ input, onInputChange, onSubmit, canSend, showSuggestions }: ComposerProps) {
  const textareaRef = useRef<HTMLTextAreaElement>(null);

  // Grow with the text up to the cap, then scroll.
  useLayoutEffect(() => {
    const textarea = textareaRef.current;
    if (!textarea) return;
    textarea.style.height = '0px';
    textarea.style.height = `${Math.min(textarea.scrollHeight, COMPOSER_MAX_HEIGHT_PX)}px`;
  }, [input]);

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    // Enter while an input method is composing confirms the composition; it must not send.
    if (event.key !== 'Enter' || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    onSubmit(input);
  };

  return (
    <form
      className="composer"
      onSubmit={(event) => {
        event.preventDefault();
        onSubmit(input);
      }}
    >
      {showSuggestions && (
        <div className="composer__suggestions">
          {SUGGESTIONS.map((suggestion) => (
            <button key={suggestion} type="button" className="composer__suggestion" onClick={() => onSubmit(suggestion)}>
              {suggestion}
            </button>
          ))}
        </div>
      )}
      <div className="composer__box">
        <span className="composer__prompt" aria-hidden="true">
          ›
        </span>
        <textarea
          ref={textareaRef}
          className="composer__input"
          aria-label="Message"
          rows={1}
          placeholder="Ask Kalvoren"
          value={input}
          onChange={(event) => onInputChange(event.target.value)}
          onKeyDown={onKeyDown}
        />
        <button type="submit" className="composer__send" aria-label="Send" disabled={!canSend}>
          <svg width="12" height="12" viewBox="0 0 12 12" fill="none" stroke="currentColor" strokeWidth="1.5" aria-hidden="true">
            <path d="M6 10V2M2.5 5.5L6 2l3.5 3.5" />
          </svg>
        </button>
      </div>
      <div className="composer__footer">
        <span>demo mode, replies are placeholders</span>
        <span>Enter to send, Shift+Enter for a new line</span>
      </div>
    </form>
  );
}
