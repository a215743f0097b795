function encodeMessage(payload) {
  if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload)) {
    return { contentType: 'application/octet-stream', data: payload }
  }
  return {
    contentType: 'application/json',
    data: JSON.stringify(payload, (_key, value) => {
      if (value instanceof Map) return Object.fromEntries(value.entries())
      if (value instanceof Uint8Array) return Array.from(value)
      if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value))
      if (value && typeof value === 'object' && typeof value.__kalvorenSerialize__ === 'function') {
        return value.__kalvorenSerialize__()
      }
      return value
    })
  }
}
