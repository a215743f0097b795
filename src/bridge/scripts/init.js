// The shell flag and the bridge object, defined before any of the page's own scripts run.
Object.defineProperty(window, 'isShell', { value: true, writable: false, configurable: false, enumerable: true })
if (!Object.prototype.hasOwnProperty.call(window, '__BRIDGE__')) {
  Object.defineProperty(window, '__BRIDGE__', { value: { plugins: {} }, writable: false, configurable: false, enumerable: false })
}
