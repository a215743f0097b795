import { useCallback, useEffect, useRef, useState } from 'react';
import {
  type Message,
  nextReplyPosition,
  PLACEHOLDER_REPLY,
  STREAM_TICK_MS,
  THINKING_DELAY_MS,
} from './conversation';
import type { ConversationMode } from './mode';

// Demo mode: every question gets the placeholder reply after a short thinking pause,
// streamed in a character or two at a time. One exchange at a time.
export function useConversation() {
  const [messages, setMessages] = useState<Message[]>([]);
  const [input, setInput] = useState('');
  const [mode, setModeState] = useState<ConversationMode>('idle');
  // Read synchronously by submit, so two quick submissions cannot both pass the idle check.
  const modeRef = useRef<ConversationMode>('idle');
  const nextId = useRef(1);
  const timers = useRef<Array<ReturnType<typeof setTimeout>>>([]);

  const setMode = useCallback((next: ConversationMode) => {
    modeRef.current = next;
    setModeState(next);
  }, []);

  useEffect(() => {
    const recorded = timers.current;
    return () => {
      for (const id of recorded) {
        clearTimeout(id);
        clearInterval(id);
      }
    };
  }, []);

  const streamReply = useCallback(
    (replyId: number) => {
      setMode('speaking');
      setMessages((list) => [...list, { id: replyId, role: 'assistant', text: '', streaming: true }]);
      let position = 0;
      const interval = setInterval(() => {
        position = nextReplyPosition(position, Math.random());
        const text = PLACEHOLDER_REPLY.slice(0, position);
        const streaming = position < PLACEHOLDER_REPLY.length;
        setMessages((list) => list.map((m) => (m.id === replyId ? { ...m, text, streaming } : m)));
        if (!streaming) {
          clearInterval(interval);
          setMode('idle');
        }
      }, STREAM_TICK_MS);
      timers.current.push(interval);
    },
    [setMode],
  );

  const submit = useCallback(
    (raw: string) => {
      const text = raw.trim();
      if (!text || modeRef.current !== 'idle') return;
      const questionId = nextId.current;
      nextId.current += 2;
      setMessages((list) => [...list, { id: questionId, role: 'user', text }]);
      setInput('');
      setMode('thinking');
      timers.current.push(setTimeout(() => streamReply(questionId + 1), THINKING_DELAY_MS));
    },
    [setMode, streamReply],
  );

  return { messages, input, setInput, mode, submit, canSend: input.trim() !== '' && mode === 'idle' };
}
