/** idle: ready for a question; thinking: between a question and its reply; speaking: the reply streams. */
export type ConversationMode = 'idle' | 'thinking' | 'speaking';
