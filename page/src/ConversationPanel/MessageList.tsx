import { useLayoutEffect, useRef } from 'react';
import type { Message } from './conversation';

interface MessageListProps {
  messages: readonly Message[];
}

// The scroll box: the welcome while the conversation is empty, then the messages. It follows
// the newest line on every change, streaming ticks included. The conversation's heading stays
// for screen readers once the welcome has gone, and each reply is announced once it is whole.
export function MessageList({ messages }: MessageListProps) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const empty = messages.length === 0;
  const finishedReplies = messages.filter((message) => message.role === 'assistant' && !message.streaming);

  useLayoutEffect(() => {
    const box = scrollRef.current;
    if (box) box.scrollTop = box.scrollHeight;
  }, [messages]);

  return (
    <>
      {/* Always present, so that screen readers watch it before the first reply arrives. */}
      <div role="log" aria-label="Replies" className="visually-hidden">
        {finishedReplies.map((reply) => (
          <p key={reply.id}>{reply.text}</p>
        ))}
      </div>
      {/* Focusable once it holds messages, so a keyboard can scroll it. */}
      <div ref={scrollRef} className="messages scroll-thin" tabIndex={empty ? undefined : 0}>
        {empty ? (
          <div className="messages__welcome">
            <h1 className="messages__title">Kalvoren</h1>
            <p className="messages__subtitle">Ask about the market, your positions, or the engine.</p>
          </div>
        ) : (
          <>
            <h1 className="visually-hidden">Kalvoren</h1>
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
          </>
        )}
      </div>
    </>
  );
}
