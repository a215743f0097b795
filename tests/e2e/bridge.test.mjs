// The page bridge in the real window: command calls, refusals, the invoke key, channels, and the
// window commands that the title bar and its drag region send.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import {
  Session, activate, drag, pageOrigin, screen, until, untilMaximised, x,
} from './harness.mjs'

let session
before(async () => {
  session = await Session.start()
  await until('the page', () => session.run('return document.readyState === "complete" && !!window.__BRIDGE__'))
})
after(() => session.close())

// Runs `body` (an async function's text, with `bridge` in scope) in the page and returns its value.
function inPage(body) {
  return session.runAsync(`const done = arguments[arguments.length - 1];
    const bridge = window.__BRIDGE__;
    const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
    (async () => { ${body} })().then(done, (e) => done({ thrown: String(e) }));`)
}

test('calls answer through the ipc:// scheme with their results and exact failure texts', async () => {
  const results = await inPage(`
    // The bridge warns once when it has to leave the ipc:// scheme for the message handler.
    const warnings = []
    const warnBefore = console.warn
    console.warn = (...args) => (warnings.push(args.join(' ')), warnBefore(...args))
    try { return {
    info: JSON.stringify(await bridge.invoke('app_info')),
    unknown: await settle(bridge.invoke('foo')),
    refused: await settle(bridge.invoke('plugin:window|set_title', { label: 'main', value: 'x' })),
    print: await settle(window.print()),
    other: await settle(bridge.invoke('plugin:window|minimize', { label: 'other' })),
    rid: await settle(bridge.invoke('plugin:resources|close', { rid: 9 })),
    scheme: warnings.length === 0,
    leftover: bridge.callbacks.size,
  } } finally { console.warn = warnBefore }`)
  assert.deepEqual(results, {
    info: '{"version":"0.1.0","debug":false}',
    unknown: { error: 'Command foo not found' },
    refused: { error: 'Command plugin:window|set_title not allowed by ACL' },
    print: { error: 'Command plugin:webview|print not allowed by ACL' },
    other: { error: 'window not found' },
    rid: { error: 'The resource id 9 is invalid.' },
    scheme: true,
    leftover: 0,
  })
})

test('a call with a wrong invoke key stays pending and later calls still work', async () => {
  const results = await inPage(`
    const wrong = fetch('ipc://localhost/app_info', { method: 'POST', body: '{}', headers: {
      'Content-Type': 'application/json', 'Kalvoren-Callback': '1', 'Kalvoren-Error': '2',
      'Kalvoren-Invoke-Key': 'not-the-key-00000000' } }).then(() => 'answered', () => 'failed')
    const later = await bridge.invoke('app_info')
    const state = await Promise.race([wrong, new Promise((r) => setTimeout(() => r('pending'), 1500))])
    const after = await bridge.invoke('app_info')
    return { state, later: later.version, after: after.version }`)
  assert.deepEqual(results, { state: 'pending', later: '0.1.0', after: '0.1.0' })
})

test('a channel delivers pushed and fetched messages, each once, then its end', async () => {
  const sizes = [{ json: 10 }, { json: 8191 }, { json: 8192 }, { bytes: 1023 }, { bytes: 1024 },
    { json: 100000 }, { bytes: 3 }, { json: 2 }]
  const items = await inPage(`
    const items = []
    let finish
    const ended = new Promise((r) => (finish = r))
    const id = bridge.transformCallback((item) => {
      items.push(item.end ? { end: true, index: item.index } : {
        index: item.index,
        kind: item.message instanceof ArrayBuffer ? 'bytes' : typeof item.message,
        size: item.message instanceof ArrayBuffer ? item.message.byteLength : JSON.stringify(item.message).length,
        first: item.message instanceof ArrayBuffer ? new Uint8Array(item.message)[1] : null,
      })
      if (items.length === ${sizes.length + 1}) finish()
    })
    await bridge.invoke('test_channel', { onEvent: '__CHANNEL__:' + id, messages: ${JSON.stringify(sizes)} })
    await ended
    bridge.unregisterCallback(id)
    return items`)
  const byIndex = [...items].sort((a, b) => a.index - b.index)
  assert.deepEqual(byIndex.map((i) => i.index), [0, 1, 2, 3, 4, 5, 6, 7, 8])
  assert.deepEqual(byIndex.at(-1), { end: true, index: 8 })
  assert.deepEqual(byIndex.slice(0, -1).map((i) => [i.kind, i.size]),
    sizes.map((s) => (s.json ? ['string', s.json] : ['bytes', s.bytes])))
  assert.ok(byIndex.filter((i) => i.kind === 'bytes').every((i) => i.first === 1))
})

test('pressing and dragging on the title bar moves the window; a double press toggles maximisation', async () => {
  // Where the page is, from the pointer seen by the page: on Wayland the compositor tells the
  // client nothing of its place, so the same way serves both.
  const where = () => pageOrigin(session)
  const before = await activate(session)
  await drag(before.x + 300, before.y + 12, 120, 60)
  const moved = await until('the window to move', async () => {
    const g = await where()
    return g.x !== before.x || g.y !== before.y ? g : null
  }, { timeout: 5000 })
  assert.ok(Math.abs(moved.x - before.x - 120) <= 8 && Math.abs(moved.y - before.y - 60) <= 8,
    `moved from ${JSON.stringify(before)} to ${JSON.stringify(moved)}`)

  const isMaximized = () => inPage(`return await bridge.invoke('plugin:window|is_maximized')`)
  x('xdotool', 'mousemove', '--sync', String(moved.x + 300), String(moved.y + 12))
  x('xdotool', 'click', '--repeat', '2', '--delay', '80', '1')
  await untilMaximised(session)
  const full = await session.run('return [innerWidth, innerHeight]')
  assert.ok(full[1] >= screen.height - 40, `maximised to ${full}`)
  const barTop = (await where()).y
  x('xdotool', 'mousemove', '--sync', '600', String(barTop + 12))
  x('xdotool', 'click', '--repeat', '2', '--delay', '80', '1')
  await until('restored', async () => !(await isMaximized()), { timeout: 5000 })
  // The window state changes before the page is laid out at the restored size: on Wayland the
  // compositor's configure can reach the page a few frames later.
  const restored = await until('the page at the restored size', async () => {
    const size = await session.run('return [innerWidth, innerHeight]')
    return size[0] === 1440 && size[1] === 1024 ? size : null
  }, { timeout: 5000 }).catch(async () => session.run('return [innerWidth, innerHeight]'))
  assert.deepEqual(restored, [1440, 1024])
})
