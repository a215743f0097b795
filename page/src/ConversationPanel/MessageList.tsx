import { useLayoutEffect, useRef } from 'react';
import type { Message } from './conversation';

interface MessageListProps {
  messages: readonly Message[];
}

// The scroll box: the welcome while the conversation is empty, then the messages. It follows
// the newest line on every change, streaming ticks included.
export function MessageList({ messages }: MessageListProps) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const empty = messages.length === 0;

  useLayoutEffect(() => {
    const box = scrollRef.current;
    if (box) box.scrollTop = box.scrollHeight;
  }, [messages]);

  return (
    // Focusable once it holds messages, so a keyboard can scroll it.
    <div ref={scrollRef} className="messages scroll-thin" tabIndex={empty ? undefined : 0}>
      {empty ? (
        <div className="messages__welcome">
          <h1 className="messages__title">Kalvoren</h1>
          <p className="messages__subtitle">Ask about the market, your positions, or the engine.</p>
        </div>
      ) : (
        <ol className="messages__list">
          {messages.map((message) =>
            message.role === 'user' ? (
              <li key={message.id} className="message message--user">
                <p className="message__bubble">{message.text}</p>
              </li>
            ) : (
              <li key={message.id} className="message message--assistant">
                <span className="message__label">KALVOREN</span>
                <p className="message__reply">
                  {message.text}
                  {message.streaming && <span className="cursor">▍</span>}
                </p>
              </li>
            ),
          )}
        </ol>
      )}
    </div>
  );
}
