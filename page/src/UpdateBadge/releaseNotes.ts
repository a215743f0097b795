/**
 * The most of a release's notes that the badge shows. A tooltip of about seven lines of sixty
 * characters stays readable at a glance, and a screen reader reads the whole description at every
 * focus of the badge: a few short points fit, a whole changelog does not (it belongs on a page).
 */
export const NOTES_MAX_CHARACTERS = 400;
/** Short lines would otherwise make a tooltip taller than the window. */
export const NOTES_MAX_LINES = 12;
// The notes come from the update server as it answers; however long they are, only this much is
// read, far more than is ever shown.
const NOTES_READ_LIMIT = 16 * 1024;

// A whole-word cut keeping fewer characters than this is made inside the word instead.
const SHORTEST_WHOLE_WORD_CUT = NOTES_MAX_CHARACTERS / 2;

/**
 * The notes of an offer (its `body`) as plain text for the badge: line breaks kept (CR LF and CR
 * become LF), other control characters but tab dropped, blank lines around and runs of them
 * shortened, and a long text cut after a whole word with an ellipsis. Empty when there are none.
 */
export function releaseNotes(body: unknown): string {
  if (typeof body !== 'string') return '';
  const text = body
    .slice(0, NOTES_READ_LIMIT)
    .replace(/\r\n?/g, '\n')
    .replace(/(?![\t\n])\p{Cc}/gu, '')
    .replace(/\n[ \t]*(?:\n[ \t]*)+\n/g, '\n\n')
    .trim();
  return shortened(text);
}

function shortened(text: string): string {
  // By code point, so that a cut never splits a character.
  const characters = Array.from(text);
  let end = Math.min(characters.length, NOTES_MAX_CHARACTERS);
  let lines = 1;
  for (let i = 0; i < end; i++) {
    if (characters[i] === '\n' && ++lines > NOTES_MAX_LINES) end = i;
  }
  if (end === characters.length) return text;
  let kept = characters.slice(0, end).join('');
  if (!/\s/.test(characters[end])) {
    const lastBlank = kept.search(/\s\S*$/);
    if (lastBlank >= SHORTEST_WHOLE_WORD_CUT) kept = kept.slice(0, lastBlank);
  }
  return `${kept.trimEnd()}…`;
}

/** What the badge tells beside its label: the version, then the notes when there are any. */
export function updateDescription(version: string, notes: string): string {
  return notes ? `Kalvoren ${version}\n\n${notes}` : `Kalvoren ${version}`;
}
