// The transport between the page and the shell. The invoke key stays in this closure.
;(function () {
  const encodeMessage = __KV_ENCODE_MESSAGE__
  const osName = __KV_OS_NAME__
  const fetchCommand = __KV_FETCH_COMMAND__
  const invokeKey = __KV_INVOKE_KEY__
  void osName
  void fetchCommand
  void invokeKey
  void encodeMessage
})()
