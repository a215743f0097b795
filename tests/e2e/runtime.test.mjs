// The runtime under hostile networks, in the real window: a server that never answers cannot keep
// the program alive or the title bar busy, and a manifest nested a million arrays deep is refused.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { Session, appWindows, compositorWindow, onWayland, until, untilMaximised, x } from './harness.mjs'
import { startHttpsServer } from './https_server.mjs'
import { makeReleaseKey, ownDataFolder, signList } from './release_list.mjs'

let mode = 'silent'
let server
let releaseKey
let removeDataFolder

before(async () => {
  releaseKey = makeReleaseKey()
  removeDataFolder = ownDataFolder()
  // Signed, so that the program goes on to read it: its signature does not make it readable.
  const deep = '['.repeat(1_000_000) + ']'.repeat(1_000_000)
  const list = `{"version":"0.2.0","url":"https://127.0.0.1/a","signature":"s","extra":${deep}}`
  const signature = signList(releaseKey, list, { version: '0.2.0' })
  server = await startHttpsServer((req, res) => {
    if (mode === 'silent') return  // accepts the request and never answers
    const isSignature = req.url === '/latest.json.minisig'
    res.writeHead(200, { 'content-type': isSignature ? 'application/octet-stream' : 'application/json' })
    res.end(isSignature ? signature : list)
  })
  process.env.SSL_CERT_FILE = server.caFile
  process.env.KALVOREN_TEST_UPDATE_ENDPOINT = `${server.origin}/latest.json`
  process.env.KALVOREN_TEST_UPDATE_PUBKEY = releaseKey.pubkey
})
after(() => {
  server?.close()
  releaseKey?.remove()
  removeDataFolder?.()
})

async function startSession() {
  const session = await Session.start()
  await until('the page', () => session.run('return document.readyState === "complete" && !!window.__BRIDGE__'))
  return session
}

const ask = (session, cmd) =>
  session.runAsync(`const done = arguments[0]; window.__BRIDGE__.invoke('${cmd}').then(done, (e) => done({ failure: e }))`)

// Starts checks that hang on the silent server; they are never awaited.
const hang = (session, count) =>
  session.run(`for (let i = 0; i < ${count}; ++i) window.__BRIDGE__.invoke('plugin:updater|check').catch(() => {})`)

test('the title bar buttons work while two transfers hang', async () => {
  mode = 'silent'
  const session = await startSession()
  try {
    await until('the buttons', () => session.run('return document.querySelectorAll("header button").length === 3'))
    await hang(session, 2)
    const click = (label) => session.run(`document.querySelector('header button[aria-label="${label}"]').click()`)
    await click('Maximize')
    await untilMaximised(session)
    await click('Maximize')
    await until('restored', async () => !(await ask(session, 'plugin:window|is_maximized')), { timeout: 5000 })
  } finally {
    await session.close()
  }
})

test('closing the window while a check hangs ends the program within 3 s', async () => {
  mode = 'silent'
  const session = await startSession()
  try {
    await hang(session, 3)
    // Closed by the window manager on X11; weston has no such action, so there by Ctrl+W.
    let close
    if (onWayland) {
      x('xdotool', 'windowactivate', '--sync', compositorWindow())
      close = () => x('xdotool', 'key', 'ctrl+w')
    } else {
      const [id] = await until('the window', () => appWindows().length && appWindows())
      close = () => x('wmctrl', '-i', '-c', id)
    }
    let ended = false
    session.exited.then(() => (ended = true))
    const closedAt = Date.now()
    close()
    await until('the program to end', () => ended, { timeout: 10000, interval: 20 })
    const took = Date.now() - closedAt
    assert.ok(took < 3000, `the program ended ${took} ms after its window was closed`)
  } finally {
    await session.close()
  }
})

test('a manifest nested a million arrays deep is refused and the app lives on', async () => {
  mode = 'deep'
  const session = await startSession()
  try {
    assert.deepEqual(await ask(session, 'plugin:updater|check'), { failure: 'error decoding response body' })
    assert.deepEqual(await ask(session, 'app_info'), { version: '0.1.0', debug: false })
  } finally {
    await session.close()
  }
})
