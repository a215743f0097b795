import './glyphLines.css';

/**
 * Writes a multi-line text into an element one block per line, and on later writes touches only
 * the lines that changed: the engine then lays out and repaints those lines alone rather than the
 * whole figure or field. Each line's block holds the line and the line feed after it, so the
 * element's text reads exactly as the text written.
 */
export class LineWriter {
  readonly #element: HTMLElement;
  #nodes: Text[] = [];

  constructor(element: HTMLElement) {
    this.#element = element;
  }

  write(text: string): void {
    const lines = text.split('\n');
    const last = lines.length - 1;
    if (!this.#owns(lines.length)) {
      this.#nodes = lines.map(() => document.createTextNode(''));
      this.#element.replaceChildren(
        ...this.#nodes.map((node) => {
          const block = document.createElement('span');
          block.className = 'glyph-line';
          block.append(node);
          return block;
        }),
      );
    }
    for (let i = 0; i <= last; i++) {
      const data = i < last ? `${lines[i]}\n` : lines[i];
      if (this.#nodes[i].data !== data) this.#nodes[i].data = data;
    }
  }

  /** Whether the element still holds this writer's blocks, as many as the text has lines. */
  #owns(count: number): boolean {
    const children = this.#element.childNodes;
    if (this.#nodes.length !== count || children.length !== count) return false;
    return this.#nodes.every((node, i) => node.parentElement !== null && children[i] === node.parentElement);
  }
}
