import type { ReactNode } from 'react';
import { classNames } from '../util/classNames';
import { sendWindowCommand, type WindowCommand } from './windowCommands';

interface TitleBarButtonProps {
  label: string;
  command: WindowCommand;
  danger?: boolean;
  children: ReactNode;
}

export function TitleBarButton({ label, command, danger = false, children }: TitleBarButtonProps) {
  return (
    <button
      type="button"
      aria-label={label}
      className={classNames('title-bar-button', danger && 'title-bar-button--close')}
      onClick={() => sendWindowCommand(command)}
    >
      <svg width="12" height="12" viewBox="0 0 12 12" fill="none" stroke="currentColor" strokeWidth="1" aria-hidden="true">
        {children}
      </svg>
    </button>
  );
}
