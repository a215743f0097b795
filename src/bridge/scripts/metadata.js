// The labels of the window and web view that loaded the page.
Object.defineProperty(window.__BRIDGE__, 'metadata', {
  value: { currentWindow: { label: __KV_WINDOW_LABEL__ }, currentWebview: { label: __KV_WINDOW_LABEL__ } },
})
