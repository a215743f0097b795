import { describe, expect, it } from 'vitest';
import { LineWriter } from './LineWriter';

/** Writes `first`, then `second`, and reports which lines' text nodes were touched by the second. */
function rewrite(first: string, second: string) {
  const element = document.createElement('pre');
  const writer = new LineWriter(element);
  writer.write(first);
  const blocks = [...element.children];
  const touched = new Set<number>();
  const observer = new MutationObserver((records) => {
    for (const record of records) touched.add(blocks.indexOf(record.target.parentElement!));
  });
  observer.observe(element, { characterData: true, subtree: true });
  writer.write(second);
  for (const record of observer.takeRecords()) touched.add(blocks.indexOf(record.target.parentElement!));
  observer.disconnect();
  return { element, touched: [...touched].sort(), kept: [...element.children].every((b, i) => b === blocks[i]) };
}

describe('LineWriter', () => {
  it.each([
    ['one line', 'a', 'b', [0]],
    ['no change', 'ab\ncd\nef', 'ab\ncd\nef', []],
    ['a middle line', 'ab\ncd\nef', 'ab\nxd\nef', [1]],
    ['first and last', 'ab\ncd\nef', 'xb\ncd\nex', [0, 2]],
    ['blank lines', '  \n\n  ', ' .\n\n  ', [0]],
  ])('rewrites only the changed lines: %s', (_, first, second, lines) => {
    const { element, touched, kept } = rewrite(first, second);
    expect(element.textContent).toBe(second);
    expect(touched).toEqual(lines);
    expect(kept).toBe(true);
  });

  it('puts each line in a block of its own, with its line feed', () => {
    const element = document.createElement('pre');
    new LineWriter(element).write('@@\n::\n++');
    expect([...element.children].map((b) => [b.tagName, b.className, b.textContent])).toEqual([
      ['SPAN', 'glyph-line', '@@\n'],
      ['SPAN', 'glyph-line', '::\n'],
      ['SPAN', 'glyph-line', '++'],
    ]);
  });

  it.each([
    ['another number of lines', 'ab\ncd', 'ab\ncd\nef'],
    ['fewer lines', 'ab\ncd\nef', 'ab'],
    ['nothing', 'ab\ncd', ''],
  ])('builds the blocks afresh for %s', (_, first, second) => {
    const { element, kept } = rewrite(first, second);
    expect(element.textContent).toBe(second);
    expect(element.children).toHaveLength(second.split('\n').length);
    expect(kept).toBe(false);
  });

  it('builds the blocks afresh when something else replaced the content', () => {
    const element = document.createElement('pre');
    const writer = new LineWriter(element);
    writer.write('ab\ncd');
    element.replaceChildren(document.createElement('span'));
    writer.write('ab\ncd');
    expect(element.textContent).toBe('ab\ncd');
    expect([...element.children].map((b) => b.className)).toEqual(['glyph-line', 'glyph-line']);
  });
});
