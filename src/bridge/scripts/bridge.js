// The transport between the page and the shell. The invoke key stays in this closure.
;(function () {
  const encodeMessage = __KV_ENCODE_MESSAGE__
  const osName = __KV_OS_NAME__
  const fetchCommand = __KV_FETCH_COMMAND__
  const invokeKey = __KV_INVOKE_KEY__
  const bridge = window.__BRIDGE__
  const ipcBase = osName === 'windows' || osName === 'android' ? 'http://ipc.localhost/' : 'ipc://localhost/'
  // Taken now, before any page script runs: a replacement made by the page later must never be
  // handed a request or message that carries the invoke key.
  const fetch = window.fetch
  const stringify = JSON.stringify
  // The bridge's own request headers; a caller's header of the same name (any case) gives way.
  const ownHeaders = new Set(['content-type', 'kalvoren-callback', 'kalvoren-error', 'kalvoren-invoke-key'])
  let useFallback = false

  function requestHeaders(message, contentType) {
    const headers = {}
    const given = message.options && message.options.headers
    if (given) {
      for (const [name, value] of new Headers(given)) if (!ownHeaders.has(name.toLowerCase())) headers[name] = value
    }
    headers['Content-Type'] = contentType
    headers['Kalvoren-Callback'] = String(message.callback)
    headers['Kalvoren-Error'] = String(message.error)
    headers['Kalvoren-Invoke-Key'] = invokeKey
    return headers
  }

  function sendByMessage(message) {
    const { contentType, data } = encodeMessage(message.payload)
    const payload =
      contentType === 'application/json'
        ? data === undefined ? undefined : JSON.parse(data)
        : Array.from(new Uint8Array(ArrayBuffer.isView(data) ? data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength) : data))
    window.ipc.postMessage(
      stringify({
        cmd: message.cmd,
        callback: message.callback,
        error: message.error,
        options: { ...message.options, __kalvorenFallback: true },
        payload,
        __kalvorenInvokeKey: invokeKey,
      }),
    )
  }

  function sendByScheme(message) {
    const { contentType, data } = encodeMessage(message.payload)
    fetch(ipcBase + encodeURIComponent(message.cmd), {
      method: 'POST',
      body: data,
      headers: requestHeaders(message, contentType),
    }).then(
      (response) => {
        const target = response.headers.get('Kalvoren-Response') === 'ok' ? message.callback : message.error
        const type = (response.headers.get('Content-Type') || '').split(',')[0]
        const body =
          type === 'application/json' ? response.json() : type === 'text/plain' ? response.text() : response.arrayBuffer()
        return body.then((value) => bridge.runCallback(target, value))
      },
      (failure) => {
        console.warn('The ipc:// scheme failed; calls go through the message handler from now on.', failure)
        useFallback = true
        sendByMessage(message)
      },
    )
  }

  Object.defineProperty(bridge, 'postMessage', {
    value: (message) => (useFallback ? sendByMessage(message) : sendByScheme(message)),
  })
  void fetchCommand
})()
