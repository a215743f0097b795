import { useEffect, useRef, useState } from 'react';
import { LineWriter } from '../glyphs';
import { prefersReducedMotion } from '../platform/prefersReducedMotion';
import { useWindowInUse } from '../platform/windowInUse';
import { FALLBACK_CELL_WIDTH, FALLBACK_LINE_HEIGHT, FIELD_TICK_MS, FieldCells, fieldSize } from './fieldCells';
import './GlyphField.css';

const PROBE = '0000000000';

function usable(value: number, fallback: number): number {
  return Number.isFinite(value) && value > 0 ? value : fallback;
}

// Measures one glyph cell with a hidden probe, since the mono face may still be loading or
// substituted; the field is redrawn afresh on every size change of its parent.
function measureCell(element: HTMLElement) {
  const probe = document.createElement('span');
  probe.style.cssText = 'position:absolute;visibility:hidden;white-space:pre';
  probe.textContent = PROBE;
  element.replaceChildren(probe);
  return {
    cellWidth: usable(probe.getBoundingClientRect().width / PROBE.length, FALLBACK_CELL_WIDTH),
    lineHeight: usable(parseFloat(getComputedStyle(element).lineHeight), FALLBACK_LINE_HEIGHT),
  };
}

// Ticks only while someone can be using the window; a resize redraws the field whatever its use,
// so that the picture is never stretched.
export function GlyphField() {
  const ref = useRef<HTMLPreElement>(null);
  const tick = useRef<(() => void) | null>(null);
  const [still] = useState(prefersReducedMotion);
  const ticking = useWindowInUse() && !still;

  useEffect(() => {
    const element = ref.current;
    const parent = element?.parentElement;
    if (!element || !parent) return;

    const field = new FieldCells();
    const writer = new LineWriter(element);
    const render = () => writer.write(field.toString());
    const measure = () => {
      const { cellWidth, lineHeight } = measureCell(element);
      const box = parent.getBoundingClientRect();
      const { columns, rows } = fieldSize(box.width, box.height, cellWidth, lineHeight);
      field.reset(columns, rows);
      render();
    };

    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(parent);
    tick.current = () => {
      field.tick();
      render();
    };
    return () => {
      observer.disconnect();
      tick.current = null;
    };
  }, []);

  useEffect(() => {
    if (!ticking) return;
    const id = setInterval(() => tick.current?.(), FIELD_TICK_MS);
    return () => clearInterval(id);
  }, [ticking]);

  return <pre ref={ref} className="ascii-field" aria-hidden="true" />;
}
