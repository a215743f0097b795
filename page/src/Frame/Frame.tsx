import type { ReactNode } from 'react';
import { classNames } from '../util/classNames';
import './Frame.css';

interface FrameProps {
  children?: ReactNode;
  /** Layout rules for the inner panel. */
  className?: string;
}

// The dark margin and the rounded panel that the splash and the conversation share.
export function Frame({ children, className }: FrameProps) {
  return (
    <div className="frame">
      <div className={classNames('frame__panel', className)}>{children}</div>
    </div>
  );
}
