// Inside the shell the injected scripts define a truthy global flag; a plain browser has none
// and the page runs in web-preview mode.
export function isShell(): boolean {
  return typeof window !== 'undefined' && Boolean(window.isShell);
}
