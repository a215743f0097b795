import { bridge, invoke, isShell } from '../bridge';

export type WindowCommand = 'minimize' | 'toggle_maximize' | 'close';

// In web-preview mode there is no window to act on, so nothing is sent. A rejection is left
// unhandled on purpose: the page has nothing to show for it.
export function sendWindowCommand(command: WindowCommand): void {
  if (!isShell()) return;
  void invoke(`plugin:window|${command}`, { label: bridge().metadata.currentWindow.label });
}
