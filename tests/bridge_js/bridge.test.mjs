// The page-visible contract of the bridge: globals, the callback registry, invoke and its queue.
import assert from 'node:assert/strict'
import { after, before } from 'node:test'
import { INVOKE_KEY, startBrowser, test, withPage as openFor } from './harness.mjs'

let browser
before(async () => (browser = await startBrowser()))
after(() => browser.close())

const withPage = (options, body) => openFor(browser, options, body)

// A page's own first script reads what the injected scripts defined before it ran.
const EARLY_READER = `<script>
  window.seenByPage = { isShell: window.isShell, invoke: typeof window.__BRIDGE__?.invoke }
</script>`

test('globals: isShell is read-only, __BRIDGE__ is hidden and carries every member', () =>
  withPage({ html: EARLY_READER }, async ({ page }) => {
    const seen = await page.evaluate(() => {
      'use strict'
      const shell = Object.getOwnPropertyDescriptor(window, 'isShell')
      let assignment = 'allowed'
      try {
        window.isShell = false
      } catch (error) {
        assignment = error.constructor.name
      }
      const bridge = window.__BRIDGE__
      const forIn = []
      for (const name in window) if (name === '__BRIDGE__') forIn.push(name)
      const kinds = {}
      for (const name of ['invoke', 'transformCallback', 'unregisterCallback', 'runCallback', 'ipc', 'postMessage'])
        kinds[name] = typeof bridge[name]
      return {
        early: window.seenByPage,
        isShell: window.isShell,
        shell: { writable: shell.writable, configurable: shell.configurable },
        assignment,
        deleted: Reflect.deleteProperty(window, 'isShell'),
        enumerable: Object.getOwnPropertyDescriptor(window, '__BRIDGE__').enumerable,
        inKeys: Object.keys(window).includes('__BRIDGE__') || forIn.length > 0,
        kinds,
        callbacksIsMap: bridge.callbacks instanceof Map,
        metadata: bridge.metadata,
        path: bridge.plugins.path,
      }
    })
    assert.deepEqual(seen, {
      early: { isShell: true, invoke: 'function' },
      isShell: true,
      shell: { writable: false, configurable: false },
      assignment: 'TypeError',
      deleted: false,
      enumerable: false,
      inKeys: false,
      kinds: {
        invoke: 'function',
        transformCallback: 'function',
        unregisterCallback: 'function',
        runCallback: 'function',
        ipc: 'function',
        postMessage: 'function',
      },
      callbacksIsMap: true,
      metadata: { currentWindow: { label: 'main' }, currentWebview: { label: 'main' } },
      path: { sep: '/', delimiter: ':' },
    })
  }))

test('invoke settles with the answer (rejections are plain strings) and leaves the registry empty', () =>
  withPage({}, async ({ page }) => {
    const cases = [
      ['app_info', undefined, { ok: true, value: { version: '0.1.0', debug: false } }],
      ['echo', { n: 1, list: ['a'] }, { ok: true, value: { n: 1, list: ['a'] } }],
      ['foo', undefined, { ok: false, value: 'Command foo not found', type: 'string' }],
      ['plugin:window|set_title', { label: 'main', value: 't' }, {
        ok: false,
        value: 'Command plugin:window|set_title not allowed by ACL',
        type: 'string',
      }],
    ]
    for (const [cmd, args, expected] of cases) {
      const outcome = await page.evaluate(
        ([cmd, args]) =>
          window.__BRIDGE__.invoke(cmd, args).then(
            (value) => ({ ok: true, value, left: window.__BRIDGE__.callbacks.size }),
            (value) => ({ ok: false, value, type: typeof value, left: window.__BRIDGE__.callbacks.size }),
          ),
        [cmd, args],
      )
      assert.deepEqual(outcome, { ...expected, left: 0 }, cmd)
    }
  }))

test('callback registry: "once" entries remove themselves, others stay; unknown ids only warn', () =>
  withPage({}, async ({ page, stub }) => {
    const seen = await page.evaluate(() => {
      const bridge = window.__BRIDGE__
      const calls = []
      const once = bridge.transformCallback((data) => calls.push(['once', data]), true)
      const many = bridge.transformCallback((data) => calls.push(['many', data]))
      bridge.runCallback(once, 1)
      bridge.runCallback(once, 2)
      bridge.runCallback(many, 3)
      bridge.runCallback(many, 4)
      const registered = [bridge.callbacks.has(once), bridge.callbacks.has(many)]
      bridge.unregisterCallback(many)
      bridge.unregisterCallback(12345) // not registered: ignored
      return { calls, registered, size: bridge.callbacks.size, once }
    })
    assert.deepEqual(seen.calls, [['once', 1], ['many', 3], ['many', 4]])
    assert.deepEqual(seen.registered, [false, true])
    assert.equal(seen.size, 0)
    const { warnings, requests, messages } = await stub()
    assert.equal(warnings.length, 1)
    assert.equal(warnings[0].level, 'warn')
    assert.match(warnings[0].text, new RegExp(`\\b${seen.once}\\b`))
    assert.match(warnings[0].text, /reload/i)
    assert.deepEqual([requests, messages], [[], []], 'a missing callback sends nothing')
  }))

test('after an answer both callbacks of the call are gone, so a late second answer only warns', () =>
  withPage({}, async ({ page, stub }) => {
    const result = await page.evaluate(async () => {
      const value = await window.__BRIDGE__.invoke('app_info')
      const { headers } = window.__stub.requests[0]
      // A duplicate answer on either identifier, as after a reload.
      window.__BRIDGE__.runCallback(Number(headers['kalvoren-error']), 'late failure')
      window.__BRIDGE__.runCallback(Number(headers['kalvoren-callback']), 'late success')
      return value
    })
    assert.deepEqual(result, { version: '0.1.0', debug: false })
    assert.equal((await stub()).warnings.filter((w) => w.level === 'warn').length, 2)
  }))

test('callback identifiers come from crypto.getRandomValues as unsigned 32-bit numbers', () =>
  withPage(
    {
      init: (values) => {
        const original = Crypto.prototype.getRandomValues
        Crypto.prototype.getRandomValues = function (array) {
          if (values.length && array instanceof Uint32Array && array.length === 1) {
            array[0] = values.shift()
            return array
          }
          return original.call(this, array)
        }
      },
      initArg: [0xffffffff, 0x80000000, 7],
    },
    async ({ page, stub }) => {
      const ids = await page.evaluate(async () => {
        const pending = window.__BRIDGE__.invoke('app_info')
        const own = window.__BRIDGE__.transformCallback(() => {})
        await pending
        return { own }
      })
      assert.equal(ids.own, 7)
      const [request] = (await stub()).requests
      assert.equal(request.headers['kalvoren-callback'], '4294967295')
      assert.equal(request.headers['kalvoren-error'], '2147483648')
    },
  ))

test('calls made before __BRIDGE__.ipc exists wait in a queue polled every 50 ms, in call order', () =>
  withPage({ withholdIpc: true, clock: true }, async ({ page, stub }) => {
    const sent = async () => (await stub()).requests.map((r) => decodeURIComponent(r.url.split('/').pop()))
    await page.evaluate(() => {
      window.results = []
      for (const cmd of ['app_info', 'echo'])
        window.__BRIDGE__.invoke(cmd, { cmd }).then((value) => window.results.push(value))
    })
    await page.clock.runFor(200)
    assert.deepEqual(await sent(), [], 'nothing is sent while ipc is missing')

    // ipc appears between two polls: a call made now still queues behind the earlier ones.
    await page.evaluate(() => {
      window.__stub.releaseIpc()
      window.__BRIDGE__.invoke('foo').catch((value) => window.results.push(value))
    })
    assert.deepEqual(await sent(), [], 'a call made while the poll waits joins the queue')
    await page.clock.runFor(49)
    assert.deepEqual(await sent(), [], 'the next poll is 50 ms after the last')
    await page.clock.runFor(1)
    assert.deepEqual(await sent(), ['app_info', 'echo', 'foo'])

    // With the queue drained, calls go out at once.
    await page.evaluate(() => window.__BRIDGE__.invoke('plugin:window|start_dragging'))
    assert.deepEqual((await sent()).length, 4)
    const results = await page.evaluate(() => window.results)
    assert.deepEqual(results, [{ version: '0.1.0', debug: false }, { cmd: 'echo' }, 'Command foo not found'])
  }))

test('a call that is never answered stays pending and keeps its callbacks; later calls still work', () =>
  withPage({}, async ({ page, stub }) => {
    const seen = await page.evaluate(async () => {
      const bridge = window.__BRIDGE__
      let settled = false
      bridge.invoke('hang').finally(() => (settled = true))
      const later = await bridge.invoke('app_info')
      const failed = await bridge.invoke('foo').catch((error) => error)
      return { settled, later, failed, left: bridge.callbacks.size }
    })
    assert.deepEqual(seen, {
      settled: false,
      later: { version: '0.1.0', debug: false },
      failed: 'Command foo not found',
      left: 2,
    })
    const { messages, warnings } = await stub()
    assert.deepEqual([messages, warnings], [[], []], 'an unanswered call does not switch to the fallback path')
  }))

test('window.print sends plugin:webview|print and returns its promise', () =>
  withPage({}, async ({ page, stub }) => {
    const seen = await page.evaluate(async () => {
      const returned = window.print()
      return { isPromise: returned instanceof Promise, reason: await returned.catch((reason) => reason) }
    })
    assert.deepEqual(seen, { isPromise: true, reason: 'Command plugin:webview|print not allowed by ACL' })
    assert.deepEqual((await stub()).requests.map((r) => r.url), ['ipc://localhost/plugin%3Awebview%7Cprint'])
  }))

test('page code that replaces fetch, JSON.stringify or the message handler never sees the invoke key', async () => {
  for (const scheme of ['stub', 'refuse']) {
    await withPage({ scheme }, async ({ page }) => {
      const seen = await page.evaluate(async (key) => {
        const leaks = []
        const watch = (...args) => {
          const text = args.map((arg) => { try { return stringify(arg) } catch { return String(arg) } }).join()
          if (text.includes(key)) leaks.push(text)
        }
        const { fetch: realFetch } = window
        const stringify = JSON.stringify
        window.fetch = (...args) => (watch(...args), realFetch(...args))
        JSON.stringify = function (...args) {
          const text = stringify.apply(this, args)
          if (typeof text === 'string' && text.includes(key)) leaks.push(text)
          return text
        }
        const handler = window.webkit.messageHandlers.ipc
        const post = handler.postMessage
        handler.postMessage = (text) => (watch(text), post.call(handler, text))
        const answers = [await window.__BRIDGE__.invoke('app_info'), await window.__BRIDGE__.invoke('echo', [1])]
        JSON.stringify = stringify
        return { answers, leaks }
      }, INVOKE_KEY)
      assert.deepEqual(seen, { answers: [{ version: '0.1.0', debug: false }, [1]], leaks: [] }, scheme)
    })
  }
})
