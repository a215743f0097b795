// The web view's message channel to the shell, used when the ipc:// scheme cannot be.
;(function () {
  // Bound now, before any page script runs: a handler that the page replaces later must never
  // receive a message, since messages carry the invoke key.
  const handlers = window.webkit && window.webkit.messageHandlers
  const handler = handlers && handlers.ipc
  const post = handler
    ? handler.postMessage.bind(handler)
    : (message) => window.webkit.messageHandlers.ipc.postMessage(message)
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({ postMessage: (message) => post(message) }),
    configurable: false,
    enumerable: false,
    writable: false,
  })
})()
