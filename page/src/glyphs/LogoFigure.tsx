import { forwardRef } from 'react';
import './sheen.css';

interface LogoFigureProps {
  className: string;
}

/**
 * The emblem's `pre`. Its glyphs are written into the inner block (the ref), which sits in the
 * sheen's block; the sheen's rules are in sheen.css.
 */
export const LogoFigure = forwardRef<HTMLSpanElement, LogoFigureProps>(function LogoFigure({ className }, ref) {
  return (
    <pre className={className} aria-hidden="true">
      <span className="logo__sheen">
        <span ref={ref} className="logo__glyphs" />
      </span>
    </pre>
  );
});
