// Plugin scripts: path constants, event listener removal, the drag region and window.print.
;(function () {
  const bridge = window.__BRIDGE__
  bridge.plugins.path = { sep: '/', delimiter: ':' }

  Object.defineProperty(window, '__BRIDGE_EVENT_INTERNALS__', {
    value: Object.freeze({
      unregisterListener(event, id) {
        const handlers = bridge.__eventListeners.get(event)
        if (handlers) bridge.__eventListeners.set(event, handlers.filter((h) => h !== id))
        bridge.unregisterCallback(id)
      },
    }),
  })

  // Pressing on an element marked data-drag-region moves the window; a double press toggles
  // maximisation (on macOS on release, when the pointer has not moved).
  const isMac = /Mac/.test(navigator.platform || '')
  const clickableTags = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY'])
  const clickableRoles = new Set(['button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option'])

  function isClickable(el) {
    if (clickableTags.has(el.tagName)) return true
    const editable = el.getAttribute('contenteditable')
    if (editable !== null && editable !== 'false') return true
    const tabindex = el.getAttribute('tabindex')
    if (tabindex !== null && tabindex !== '-1') return true
    return clickableRoles.has(el.getAttribute('role'))
  }

  function inDragRegion(event) {
    for (const node of event.composedPath()) {
      if (!(node instanceof HTMLElement)) continue
      const region = node.getAttribute('data-drag-region')
      if (region === null) {
        if (isClickable(node)) return false
        continue
      }
      if (region === 'false') return false
      if (region === 'deep') return true
      if (region === '' || region === 'true') return node === event.target
    }
    return false
  }

  let pressedAt = null
  document.addEventListener(
    'mousedown',
    (event) => {
      if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2) || !inDragRegion(event)) return
      if (isMac && event.detail === 2) {
        pressedAt = [event.clientX, event.clientY]
        return
      }
      event.preventDefault()
      event.stopImmediatePropagation()
      bridge.invoke(event.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging')
    },
    true,
  )
  if (isMac) {
    document.addEventListener(
      'mouseup',
      (event) => {
        const at = pressedAt
        pressedAt = null
        if (event.button !== 0 || event.detail !== 2 || !at) return
        if (at[0] !== event.clientX || at[1] !== event.clientY || !inDragRegion(event)) return
        bridge.invoke('plugin:window|internal_toggle_maximize')
      },
      true,
    )
  }

  window.print = () => bridge.invoke('plugin:webview|print')
})()
