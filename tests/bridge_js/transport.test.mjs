// The transport: the message encoding, the request of the primary path, the decoding of its
// answer, and the switch to the fallback path when the ipc scheme is refused.
import assert from 'node:assert/strict'
import { after, before } from 'node:test'
import { INVOKE_KEY, startBrowser, test, withPage as openFor } from './harness.mjs'

let browser
before(async () => (browser = await startBrowser()))
after(() => browser.close())

const withPage = (options, body) => openFor(browser, options, body)

// Evaluates `source` in the page as the arguments of `echo`; answers what was sent and received.
function echo(page, source, cmd = 'echo') {
  return page.evaluate(
    async ([source, cmd]) => {
      const describe = (value) =>
        value instanceof ArrayBuffer ? { ArrayBuffer: Array.from(new Uint8Array(value)) } : value
      const answer = await window.__BRIDGE__.invoke(cmd, (0, eval)(`(${source})`))
      const request = window.__stub.requests.at(-1)
      return {
        type: request.headers['content-type'],
        body: request.body,
        text: new TextDecoder().decode(new Uint8Array(request.body)),
        answer: describe(answer),
      }
    },
    [source, cmd],
  )
}

test('message encoding: bytes travel as octet-stream, everything else as JSON with the bridge\'s rules', () =>
  withPage({}, async ({ page }) => {
    const bytes = [
      ['new Uint8Array([1, 2, 255]).buffer', [1, 2, 255]],
      ['new Uint8Array([9, 1, 2, 3, 9]).subarray(1, 4)', [1, 2, 3]],
      ['new Uint16Array([0x0201])', [1, 2]],
      ['new DataView(new Uint8Array([4, 5]).buffer)', [4, 5]],
      ['new ArrayBuffer(0)', []],
    ]
    for (const [source, expected] of bytes) {
      const seen = await echo(page, source)
      assert.equal(seen.type, 'application/octet-stream', source)
      assert.deepEqual(seen.body, expected, source)
      assert.deepEqual(seen.answer, { ArrayBuffer: expected }, `${source}: a raw answer arrives as an ArrayBuffer`)
    }

    const json = [
      ['undefined', '{}'],
      ['null', 'null'],
      ['{ a: 1, s: "é\\u2028" }', '{"a":1,"s":"é\u2028"}'],
      ['new Map([["a", 1], ["b", new Map([["c", true]])]])', '{"a":1,"b":{"c":true}}'],
      ['{ u: new Uint8Array([0, 255]), b: new Uint8Array([7]).buffer }', '{"u":[0,255],"b":[7]}'],
      ['[new Map([["bytes", new Uint8Array([3])]])]', '[{"bytes":[3]}]'],
      ['{ onEvent: { __kalvorenSerialize__: () => "__CHANNEL__:42" } }', '{"onEvent":"__CHANNEL__:42"}'],
      ['{ __kalvorenSerialize__() { return { m: new Map([["x", 1]]) } } }', '{"m":{"x":1}}'],
      ['{ when: new Date(0), own: { toJSON: () => ["j"] } }', '{"when":"1970-01-01T00:00:00.000Z","own":["j"]}'],
    ]
    for (const [source, expected] of json) {
      const seen = await echo(page, source)
      assert.equal(seen.type, 'application/json', source)
      assert.equal(seen.text, expected, source)
      assert.deepEqual(seen.answer, JSON.parse(expected), source)
    }
  }))

test('primary path: POST to ipc://localhost/ + the encoded key with the caller\'s and the bridge\'s headers', () =>
  withPage({}, async ({ page, stub }) => {
    // Not awaited yet: a request with a corrupted key would never be answered.
    await page.evaluate(() => {
      window.answer = window.__BRIDGE__.invoke('headers', { a: 1 }, {
        headers: {
          'X-Trace': 't1',
          // The bridge's own headers come after the caller's and win over them.
          'content-type': 'text/plain',
          'kalvoren-invoke-key': 'forged',
          'Kalvoren-Callback': '1',
        },
      })
    })
    const [request] = (await stub()).requests
    assert.equal(request.method, 'POST')
    assert.equal(request.url, 'ipc://localhost/headers')
    assert.match(request.headers['kalvoren-callback'], /^\d+$/)
    assert.match(request.headers['kalvoren-error'], /^\d+$/)
    assert.notEqual(request.headers['kalvoren-callback'], request.headers['kalvoren-error'])
    assert.deepEqual(request.headers, {
      'x-trace': 't1',
      'content-type': 'application/json',
      'kalvoren-callback': request.headers['kalvoren-callback'],
      'kalvoren-error': request.headers['kalvoren-error'],
      'kalvoren-invoke-key': INVOKE_KEY,
    })
    assert.deepEqual(await page.evaluate(() => window.answer), request.headers, 'the stub answered the call')

    const urls = await page.evaluate(async () => {
      for (const cmd of ['plugin:updater|download_and_install', 'a b/c?d#e%f'])
        await window.__BRIDGE__.invoke(cmd).catch(() => {})
      return window.__stub.requests.slice(1).map((r) => r.url)
    })
    assert.deepEqual(urls, [
      'ipc://localhost/plugin%3Aupdater%7Cdownload_and_install',
      'ipc://localhost/a%20b%2Fc%3Fd%23e%25f',
    ])
  }))

test('answers are read by their marker header and the content type before the first comma', () =>
  withPage({}, async ({ page }) => {
    const ok = { 'Kalvoren-Response': 'ok' }
    const cases = [
      [{ status: 200, headers: { ...ok, 'Content-Type': 'application/json' }, body: '{"a":[1,null]}' },
        { resolved: { a: [1, null] } }],
      [{ status: 200, headers: { ...ok, 'Content-Type': 'application/json, text/plain' }, body: '"x"' },
        { resolved: 'x' }],
      [{ status: 200, headers: { ...ok, 'Content-Type': 'text/plain' }, body: '{"not":"parsed"}' },
        { resolved: '{"not":"parsed"}' }],
      [{ status: 200, headers: { ...ok, 'Content-Type': 'application/octet-stream' }, body: [0, 128, 255] },
        { resolved: { ArrayBuffer: [0, 128, 255] } }],
      [{ status: 200, headers: ok, body: [1, 2] }, { resolved: { ArrayBuffer: [1, 2] } }],
      [{ status: 200, headers: { 'Kalvoren-Response': 'error', 'Content-Type': 'application/json' },
        body: '"Command foo not found"' }, { rejected: 'Command foo not found' }],
      [{ status: 200, headers: { 'Kalvoren-Response': 'error', 'Content-Type': 'application/json' },
        body: '{"code":3}' }, { rejected: { code: 3 } }],
      // A parse failure of the native half: status 500, no marker, plain text.
      [{ status: 500, headers: { 'Content-Type': 'text/plain' }, body: 'missing Kalvoren-Error header' },
        { rejected: 'missing Kalvoren-Error header' }],
    ]
    for (const [reply, expected] of cases) {
      const outcome = await page.evaluate(async (reply) => {
        const describe = (value) =>
          value instanceof ArrayBuffer ? { ArrayBuffer: Array.from(new Uint8Array(value)) } : value
        const outcome = await window.__BRIDGE__.invoke('reply', reply).then(
          (value) => ({ resolved: describe(value) }),
          (value) => ({ rejected: describe(value) }),
        )
        return { ...outcome, left: window.__BRIDGE__.callbacks.size }
      }, reply)
      assert.deepEqual(outcome, { ...expected, left: 0 }, JSON.stringify(reply))
    }
  }))

test('a refused ipc request warns once, resends by the message handler and keeps that path for later calls', () =>
  withPage({ scheme: 'refuse' }, async ({ page, stub }) => {
    const answers = await page.evaluate(async () => {
      const bridge = window.__BRIDGE__
      const first = await bridge.invoke('app_info', {}, { headers: { 'Kalvoren-Channel-Id': '5' } })
      const second = await bridge.invoke('foo', new Uint8Array([1, 2, 3]).subarray(1)).catch((reason) => ({ reason }))
      const third = await bridge.invoke('echo', new Map([['k', new Uint8Array([4])]]))
      return { first, second, third, left: bridge.callbacks.size }
    })
    assert.deepEqual(answers, {
      first: { version: '0.1.0', debug: false },
      second: { reason: 'Command foo not found' },
      third: { k: [4] },
      left: 0,
    })

    const { requests, messages, warnings } = await stub()
    assert.equal(requests.length, 1, 'only the first call tried the ipc scheme')
    assert.equal(warnings.filter((w) => w.level === 'warn').length, 1)
    const tried = requests[0].headers
    assert.deepEqual(messages, [
      {
        cmd: 'app_info',
        callback: Number(tried['kalvoren-callback']),
        error: Number(tried['kalvoren-error']),
        options: { headers: { 'Kalvoren-Channel-Id': '5' }, __kalvorenFallback: true },
        payload: {},
        __kalvorenInvokeKey: INVOKE_KEY,
      },
      {
        cmd: 'foo',
        callback: messages[1].callback,
        error: messages[1].error,
        options: { __kalvorenFallback: true },
        payload: [2, 3],
        __kalvorenInvokeKey: INVOKE_KEY,
      },
      {
        cmd: 'echo',
        callback: messages[2].callback,
        error: messages[2].error,
        options: { __kalvorenFallback: true },
        payload: { k: [4] },
        __kalvorenInvokeKey: INVOKE_KEY,
      },
    ])
  }))
