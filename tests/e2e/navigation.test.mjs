// The window shows only its app: scripts, forms, new windows and drops from other programs never
// take the page away; web links the user clicks open in the default browser.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { createServer } from 'node:http'
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Session, appWindows, geometry, sleep, until, x } from './harness.mjs'

const dragSource = process.env.KALVOREN_DRAG_SOURCE
if (!dragSource) throw new Error('KALVOREN_DRAG_SOURCE is not set')

// A stand-in for the user's browser: the default handler of http and https in a private XDG
// directory, which writes each address it is given to a file.
const home = mkdtempSync(join(tmpdir(), 'kalvoren-nav-'))
const opened = join(home, 'opened')
const browser = join(home, 'browser.sh')
writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`)
chmodSync(browser, 0o755)
mkdirSync(join(home, 'data/applications'), { recursive: true })
mkdirSync(join(home, 'config'), { recursive: true })
writeFileSync(join(home, 'data/applications/kalvoren-test-browser.desktop'),
  `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browser} %u\n` +
  'MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n')
writeFileSync(join(home, 'config/mimeapps.list'), '[Default Applications]\n' +
  'x-scheme-handler/http=kalvoren-test-browser.desktop\nx-scheme-handler/https=kalvoren-test-browser.desktop\n')
const browserSaw = () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : [])

// A local page that would replace the app if the web view loaded it.
const localPage = join(home, 'dropped.html')
writeFileSync(localPage, '<!doctype html><title>DROPPED</title><p>not the app</p>')
const localUrl = `file://${localPage}`

// A loopback server that records every request: nothing may be loaded from it. (WebKit may open
// a connection ahead of a link's navigation; that loads nothing.)
const requests = []
const server = createServer((req, res) => {
  requests.push(`${req.method} ${req.url}`)
  res.end('<title>SERVER</title>')
})
let web // http://127.0.0.1:port
let secure // https://127.0.0.1:port
let session

before(async () => {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
  web = `http://127.0.0.1:${server.address().port}`
  secure = `https://127.0.0.1:${server.address().port}`
  session = await Session.start({
    env: { XDG_DATA_HOME: join(home, 'data'), XDG_CONFIG_HOME: join(home, 'config') },
  })
  await until('the page', () => session.run('return document.readyState === "complete" && !!window.__BRIDGE__'))
  // Gone as soon as another document replaces this one.
  await session.run('window.__stillHere = true')
})

after(async () => {
  await session.close()
  server.close()
  rmSync(home, { recursive: true, force: true })
})

// Where the top frame is, and whether it is still the document that the test started with.
const topFrame = () => session.run(
  'return { href: location.href, here: window.__stillHere === true, title: document.title }')
const stayed = { href: 'app://localhost', here: true, title: 'Kalvoren' }

// Adds an element to the page where a pointer can reach it, and returns its WebDriver reference.
async function place(html) {
  await session.run(`document.getElementById('probe')?.remove()
    const holder = document.createElement('div')
    holder.id = 'probe'
    holder.style = 'position:fixed;left:200px;top:200px;z-index:99999;background:#fff;padding:8px'
    holder.innerHTML = arguments[0]
    document.body.append(holder)`, html)
  const found = await session.command('POST', '/element', { using: 'css selector', value: '#probe [data-click]' })
  return Object.values(found)[0]
}

// A click as the user makes it (WebDriver sends real pointer events), not a script's click().
const userClick = (element) => session.command('POST', `/element/${element}/click`, {})

test('scripts, forms and new windows never move the top frame off app://localhost', async () => {
  // Each attempt is followed by a check that the page is still the one the test started with.
  const attempts = [
    ['location.href set to a local file', () => session.run(`location.href = ${JSON.stringify(localUrl)}`)],
    ['location.assign to a web address', () => session.run(`location.assign('${web}/assigned')`)],
    ['a link a script clicks', async () => {
      await place(`<a data-click href="${web}/script-link">link</a>`)
      await session.run('document.querySelector("#probe a").click()')
    }],
    ['a link of another scheme, clicked by the user', async () => {
      await userClick(await place(`<a data-click href="ftp://127.0.0.1:${server.address().port}/file">ftp</a>`))
    }],
    ['a form posted to another origin, submitted by the user', async () => {
      const button = await place(`<form method="post" action="${web}/posted"><input name="q" value="1">` +
        '<button data-click type="submit">send</button></form>')
      await userClick(button)
    }],
    ['a form posted to a local file by a script', async () => {
      await place(`<form data-click method="post" action="${localUrl}"><input name="q" value="1"></form>`)
      await session.run('document.querySelector("#probe form").submit()')
    }],
    ['window.open', async () => {
      const result = await session.run(`return window.open('${web}/opened')`)
      assert.equal(result, null, 'window.open gives no window')
    }],
    ['a target="_blank" link to a local file, clicked by the user', async () => {
      await userClick(await place(`<a data-click target="_blank" href="${localUrl}">blank</a>`))
    }],
    ['a target="_blank" web link a script clicks', async () => {
      await place(`<a data-click target="_blank" href="${web}/script-blank">blank</a>`)
      await session.run('document.querySelector("#probe a").click()')
    }],
  ]
  for (const [what, attempt] of attempts) {
    await attempt()
    await sleep(300)
    assert.deepEqual(await topFrame(), stayed, what)
    assert.equal(appWindows().length, 1, `${what}: one window`)
  }

  // Web links that the user clicks go to the browser, in place or for a new window; after them,
  // anything that the attempts above started would have arrived too.
  await userClick(await place(`<a data-click href="${secure}/clicked?a=1#b">link</a>`))
  await userClick(await place(`<a data-click target="_blank" href="${web}/clicked-blank">blank</a>`))
  await userClick(await place(`<button data-click onclick="window.open('${web}/clicked-open')">open</button>`))
  const clicked = [`${secure}/clicked?a=1#b`, `${web}/clicked-blank`, `${web}/clicked-open`]
  await until('the browser to get the clicked links', () => browserSaw().length >= clicked.length)
  await sleep(500)
  assert.deepEqual(browserSaw().sort(), clicked.sort())
  assert.deepEqual(requests, [], 'nothing was loaded from another origin')
  assert.deepEqual(await topFrame(), stayed)
  assert.equal(appWindows().length, 1)
})

test('the app reloads its own page', async () => {
  await session.run('location.reload()')
  // A new document of the app: the marker is gone and the page draws itself again.
  // While the old document unloads, WebDriver may answer that the frame is gone: ask again.
  const href = await until('the reloaded page', () => session.run(
    'return !window.__stillHere && !!window.__BRIDGE__ && document.getElementById("root")?.childElementCount > 0 ' +
    '? location.href : null').catch((error) => {
    if (/no such frame|unload/.test(error.message)) return null
    throw error
  }))
  assert.equal(href, 'app://localhost')
  await session.run('window.__stillHere = true')
})

// Drags `uri` from another program's window and drops it at (x, y) on the screen; what the other
// program reported.
async function dropFromAnotherProgram(uri, at) {
  const source = spawn(dragSource, [uri, '10', '10'], { stdio: ['ignore', 'pipe', 'ignore'] })
  let said = ''
  source.stdout.on('data', (d) => (said += d))
  try {
    await until('the drag source', () => said.includes('ready'))
    const [id] = await until('its window', () => {
      const ids = x('xdotool', 'search', '--onlyvisible', '--name', '^drag source$').split('\n').filter(Boolean)
      return ids.length ? ids : null
    })
    const from = geometry(id)
    const start = { x: from.x + 60, y: from.y + 40 }
    x('xdotool', 'mousemove', '--sync', String(start.x), String(start.y))
    x('xdotool', 'mousedown', '1')
    for (let step = 1; step <= 20; ++step) {
      x('xdotool', 'mousemove', '--sync', String(Math.round(start.x + ((at.x - start.x) * step) / 20)),
        String(Math.round(start.y + ((at.y - start.y) * step) / 20)))
      await sleep(30)
    }
    // A last wiggle over the target, as a hand would make.
    x('xdotool', 'mousemove', '--sync', String(at.x + 2), String(at.y + 2))
    await sleep(200)
    x('xdotool', 'mousemove', '--sync', String(at.x), String(at.y))
    await sleep(200)
    x('xdotool', 'mouseup', '1')
    await until('the drag to end', () => /accepted|failed/.test(said))
    return said.split('\n').filter(Boolean)
  } finally {
    source.kill()
  }
}

test('files and links dropped from another program leave the page in place and the title bar working', async () => {
  await until('the composer', () => session.run('return !!document.querySelector("textarea")'), { timeout: 30000 })
  await session.run(`window.__dragEvents = []
    for (const type of ['dragenter', 'dragover', 'drop'])
      window.addEventListener(type, (e) => window.__dragEvents.push(type), true)`)
  const [id] = appWindows()
  const rectOf = (selector) => session.run(`const r = document.querySelector('${selector}').getBoundingClientRect()
    return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) }`)
  const onScreen = (point) => {
    const g = geometry(id)
    return { x: g.x + point.x, y: g.y + point.y }
  }
  const middle = onScreen(await session.run('return { x: innerWidth / 2, y: innerHeight / 2 }'))
  const composer = onScreen(await rectOf('textarea'))
  const browserBefore = browserSaw()

  for (const [what, uri, at] of [
    ['a local HTML file on the middle of the page', localUrl, middle],
    ['a web link on the composer', `${web}/dropped-link`, composer],
  ]) {
    const said = await dropFromAnotherProgram(uri, at)
    // The shell took the drop and asked nothing of it: the web view never had the address.
    assert.deepEqual(said, ['ready', 'accepted'], what)
    assert.deepEqual(await topFrame(), stayed, what)
  }
  assert.deepEqual(await session.run('return window.__dragEvents'), [], 'the page saw no drag')
  assert.equal(await session.run('return document.querySelector("textarea").value'), '')
  assert.deepEqual(requests, [])
  assert.deepEqual(browserSaw(), browserBefore)

  // The page's title bar still works the window, clicked with the real pointer.
  const ask = (cmd) => session.runAsync(`const done = arguments[0]; window.__BRIDGE__.invoke('${cmd}').then(done, done)`)
  const clickMaximize = async () => {
    const button = onScreen(await rectOf('header button[aria-label="Maximize"]'))
    x('xdotool', 'mousemove', '--sync', String(button.x), String(button.y))
    x('xdotool', 'click', '1')
  }
  await clickMaximize()
  await until('maximised', () => ask('plugin:window|is_maximized'), { timeout: 5000 })
  await clickMaximize()
  await until('restored', async () => !(await ask('plugin:window|is_maximized')), { timeout: 5000 })
})
