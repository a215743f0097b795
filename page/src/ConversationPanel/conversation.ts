export const SUGGESTIONS = [
  'What is the engine watching right now?',
  'Show my open positions',
  'Risk on the book today',
] as const;

/** The only reply while the engine is not connected. */
export const PLACEHOLDER_REPLY =
  'Demo mode. The engine is not connected yet. Once it is, Kalvoren answers here with positions, signals and risk, with numbers you can act on.';

export const THINKING_DELAY_MS = 1100;
export const STREAM_TICK_MS = 18;
export const COMPOSER_MAX_HEIGHT_PX = 160;

export interface Message {
  id: number;
  role: 'user' | 'assistant';
  text: string;
  /** Only on replies: true while the reply is still streaming in. */
  streaming?: boolean;
}

/** The reply advances by one or two characters a tick and stops at its full length. */
export function nextReplyPosition(position: number, random: number): number {
  return Math.min(PLACEHOLDER_REPLY.length, position + 1 + Math.floor(random * 2));
}
