// Runs the bridge's injected scripts in headless Chromium, assembled as the shell assembles them,
// against a stub of the native half installed before them.
import { readFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import assert from 'node:assert/strict'
import { test as nodeTest } from 'node:test'
import { chromium } from 'playwright-core'

const scriptsDir = join(dirname(fileURLToPath(import.meta.url)), '../../src/bridge/scripts')
const read = (name) => readFileSync(join(scriptsDir, name), 'utf8')

export const INVOKE_KEY = 'k3Y.t3sT-0123456789a'
export const FETCH_COMMAND = 'plugin:channel|fetch'

const jsonString = (text) => JSON.stringify(text)

// The same replacements, in the same order, as the shell's bridge-script and injection code.
export function assembleScripts({ invokeKey = INVOKE_KEY, osName = 'linux', label = 'main' } = {}) {
  const bridge = read('bridge.js')
    .split('__KV_ENCODE_MESSAGE__').join(read('encode_message.js'))
    .split('__KV_OS_NAME__').join(jsonString(osName))
    .split('__KV_FETCH_COMMAND__').join(jsonString(FETCH_COMMAND))
    .split('__KV_INVOKE_KEY__').join(jsonString(invokeKey))
  const metadata = read('metadata.js').split('__KV_WINDOW_LABEL__').join(jsonString(label))
  return [read('ipc_handler.js'), read('init.js'), bridge, metadata, read('core.js'), read('plugins.js')]
}

// Page side of the stub: window.fetch answers ipc://localhost/ requests the way the native half
// does, and window.webkit.messageHandlers.ipc answers fallback messages by "evaluation". It
// records what reached it in window.__stub. Runs in the page, so it must be self-contained.
function installStub({ invokeKey, scheme, macPlatform, withholdIpc }) {
  const stub = { requests: [], messages: [], warnings: [], scheme }
  // Taken before the page can replace them.
  const { parse, stringify } = JSON
  Object.defineProperty(window, '__stub', { value: stub })

  for (const level of ['warn', 'error']) {
    const original = console[level].bind(console)
    console[level] = (...args) => {
      stub.warnings.push({ level, text: args.map(String).join(' ') })
      original(...args)
    }
  }

  if (macPlatform) Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'MacIntel' })

  // A bridge object whose `ipc` member the test can hold back, to exercise the invoke queue.
  if (withholdIpc) {
    let withheld = true
    stub.releaseIpc = () => (withheld = false)
    window.__BRIDGE__ = new Proxy(
      { plugins: {} },
      {
        defineProperty: (target, name, descriptor) =>
          Reflect.defineProperty(target, name, name === 'ipc' ? { ...descriptor, configurable: true } : descriptor),
        get: (target, name, receiver) => (name === 'ipc' && withheld ? undefined : Reflect.get(target, name, receiver)),
      },
    )
  }

  // The command table of the stub's native half: (args, headers) → { ok, value } or null to drop.
  const commands = {
    app_info: () => ({ ok: true, value: { version: '0.1.0', debug: false } }),
    echo: (args) => ({ ok: true, value: args }),
    headers: (_args, headers) => ({ ok: true, value: headers }),
    hang: () => null,
    'plugin:window|start_dragging': () => ({ ok: true, value: null }),
    'plugin:window|internal_toggle_maximize': () => ({ ok: true, value: null }),
  }
  const run = (cmd, args, headers) => {
    if (commands[cmd]) return commands[cmd](args, headers)
    if (cmd.startsWith('plugin:')) return { ok: false, value: `Command ${cmd} not allowed by ACL` }
    return { ok: false, value: `Command ${cmd} not found` }
  }

  const realFetch = window.fetch.bind(window)
  const plain = (status, text) =>
    new Response(text, { status, headers: { 'Content-Type': 'text/plain', 'Access-Control-Allow-Origin': '*' } })
  const never = () => new Promise(() => {})

  window.fetch = async (input, init) => {
    const url = String(input)
    if (!url.startsWith('ipc://localhost/')) return realFetch(input, init)
    // Recorded at once, so that a test sees the send as soon as the script made it.
    const request = new Request(url, init)
    const headers = Object.fromEntries(request.headers)
    const record = { url, method: request.method, headers, body: null }
    stub.requests.push(record)
    // Chromium itself refuses the ipc scheme: the real failure of the primary path.
    if (stub.scheme === 'refuse') return realFetch(input, init)
    const bytes = new Uint8Array(await request.arrayBuffer())
    record.body = Array.from(bytes)
    const cmd = decodeURIComponent(url.slice('ipc://localhost/'.length))

    // `reply` answers with the response the caller describes, whatever it is.
    if (cmd === 'reply') {
      const { status, headers: answer, body } = parse(new TextDecoder().decode(bytes))
      return new Response(Array.isArray(body) ? new Uint8Array(body) : body, { status, headers: answer })
    }
    for (const name of ['kalvoren-callback', 'kalvoren-error']) {
      if (!/^\d+$/.test(headers[name] || '')) return plain(500, `missing ${name} header`)
    }
    // A wrong key: nothing runs and nothing is ever answered.
    if (headers['kalvoren-invoke-key'] !== invokeKey) return never()
    const type = (headers['content-type'] || 'application/octet-stream').split(';')[0]
    let args
    if (type === 'application/json') args = bytes.length ? parse(new TextDecoder().decode(bytes)) : {}
    else if (type === 'application/octet-stream') args = bytes
    else return plain(500, `content type ${headers['content-type']} is not implemented`)

    const outcome = run(cmd, args, headers)
    if (!outcome) return never()
    const raw = outcome.value instanceof Uint8Array
    return new Response(raw ? outcome.value : stringify(outcome.value), {
      status: 200,
      headers: {
        'Kalvoren-Response': outcome.ok ? 'ok' : 'error',
        'Content-Type': raw ? 'application/octet-stream' : 'application/json',
        'Access-Control-Allow-Origin': '*',
        'Access-Control-Expose-Headers': 'Kalvoren-Response',
      },
    })
  }

  window.webkit = {
    messageHandlers: {
      ipc: {
        postMessage(text) {
          const message = parse(text)
          stub.messages.push(message)
          if (message.__kalvorenInvokeKey !== invokeKey) return
          const headers = (message.options && message.options.headers) || {}
          const outcome = run(message.cmd, message.payload == null ? {} : message.payload, headers)
          if (!outcome) return
          // The native half answers later, by evaluating a script in the page.
          Promise.resolve().then(() =>
            window.__BRIDGE__.runCallback(outcome.ok ? message.callback : message.error, outcome.value),
          )
        },
      },
    },
  }
}

const ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]

// One browser and one loopback page server per test file.
export async function startBrowser() {
  const pages = new Map()
  const server = createServer((request, response) => {
    const html = pages.get(request.url)
    response.writeHead(html === undefined ? 404 : 200, { 'Content-Type': 'text/html; charset=utf-8' })
    response.end(html ?? '')
  })
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  const origin = `http://127.0.0.1:${server.address().port}`
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ARGS, headless: true })
  let served = 0

  // Opens a page whose document start runs the stub and then the injected scripts.
  // Options: html (the page body), scheme ('stub' or 'refuse'), mac, withholdIpc, clock, init and
  // initArg (a page function run after the stub, before the scripts), script (assembleScripts options).
  async function open(options = {}) {
    const context = await browser.newContext({ viewport: { width: 800, height: 600 } })
    const page = await context.newPage()
    const errors = []
    page.on('pageerror', (error) => errors.push(error))
    if (options.clock) await page.clock.install()
    await page.addInitScript(installStub, {
      invokeKey: INVOKE_KEY,
      scheme: options.scheme ?? 'stub',
      macPlatform: Boolean(options.mac),
      withholdIpc: Boolean(options.withholdIpc),
    })
    if (options.init) await page.addInitScript(options.init, options.initArg)
    for (const source of assembleScripts(options.script)) await page.addInitScript({ content: source })
    const path = `/page${++served}`
    pages.set(path, `<!doctype html><html><head><meta charset="utf-8"></head><body>${options.html ?? ''}</body></html>`)
    await page.goto(origin + path)
    // Time moves only when the test moves it.
    if (options.clock) await page.clock.pauseAt(Date.now() + 1000)
    return {
      page,
      errors,
      stub: () => page.evaluate(() => JSON.parse(JSON.stringify(window.__stub))),
      close: () => context.close(),
    }
  }

  return {
    open,
    close: async () => {
      await browser.close()
      await new Promise((resolve) => server.close(resolve))
    },
  }
}

// A bridge call that is wrongly never answered would hang its test: fail it instead.
export const test = (name, body) => nodeTest(name, { timeout: 60_000 }, body)

// Runs body with a fresh page and closes it; the page must not have thrown meanwhile.
export async function withPage(browser, options, body) {
  const opened = await browser.open(options)
  try {
    await body(opened)
    assert.deepEqual(opened.errors, [], 'the page threw')
  } finally {
    await opened.close()
  }
}
