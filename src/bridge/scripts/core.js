// Callback registry and command calls.
;(function () {
  const bridge = window.__BRIDGE__
  const define = (name, value) => Object.defineProperty(bridge, name, { value })

  define('ipc', (message) => bridge.postMessage(message))

  const callbacks = new Map()
  define('callbacks', callbacks)

  function unregisterCallback(id) {
    callbacks.delete(id)
  }

  function transformCallback(callback, once = false) {
    const id = window.crypto.getRandomValues(new Uint32Array(1))[0]
    callbacks.set(id, (data) => {
      if (once) unregisterCallback(id)
      return callback && callback(data)
    })
    return id
  }

  function runCallback(id, data) {
    const callback = callbacks.get(id)
    if (callback) {
      callback(data)
    } else {
      console.warn(
        `[Kalvoren] Couldn't find callback id ${id}. This can happen when the page was reloaded while native code was still working.`,
      )
    }
  }

  const queue = []
  let poll = null
  function send(message) {
    // While the poll waits, later calls queue behind the earlier ones to keep their order.
    if (bridge.ipc && poll === null) return bridge.ipc(message)
    queue.push(message)
    if (poll !== null) return
    poll = setInterval(() => {
      if (!bridge.ipc) return
      clearInterval(poll)
      poll = null
      for (const queued of queue.splice(0)) bridge.ipc(queued)
    }, 50)
  }

  function invoke(cmd, args = {}, options) {
    return new Promise((resolve, reject) => {
      const callback = transformCallback((result) => {
        resolve(result)
        unregisterCallback(error)
      }, true)
      const error = transformCallback((failure) => {
        reject(failure)
        unregisterCallback(callback)
      }, true)
      send({ cmd, callback, error, payload: args, options })
    })
  }

  define('transformCallback', transformCallback)
  define('unregisterCallback', unregisterCallback)
  define('runCallback', runCallback)
  define('invoke', invoke)

  // The event system's dispatch entry points (the page itself does not use events).
  const listeners = new Map()
  define('__eventListeners', listeners)
  define('emitEvent', (event, payload) => {
    for (const handler of listeners.get(event) || []) runCallback(handler, { event, payload })
  })
})()
