// The web view's message channel to the shell, used when the ipc:// scheme cannot be.
Object.defineProperty(window, 'ipc', {
  value: Object.freeze({
    postMessage: (message) => window.webkit.messageHandlers.ipc.postMessage(message),
  }),
  configurable: false,
  enumerable: false,
  writable: false,
})
