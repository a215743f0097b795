// The main window as a user meets it: size, place, minimum, the page inside, closing. On X11 and,
// through the harness's nested weston, on Wayland, where the compositor has the last word on
// placing and sizing a window and the client is told less about it.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import {
  Session, activate, appWindows, colourCount, compositorWindow, desktopShowsAt, drag, geometry, launch,
  onWayland, pageOrigin, screen, screenGrab, sleep, until, within, x,
} from './harness.mjs'

test('the window opens 1440 x 1024 in the centre with the page from app://localhost', async () => {
  const session = await Session.start()
  try {
    const page = await until('the page', async () => {
      const state = await session.run(
        'return document.readyState === "complete" && document.getElementById("root")?.childElementCount > 0 ' +
          '? { href: location.href, shell: window.isShell, width: innerWidth, height: innerHeight, title: document.title } : null')
      return state
    })
    assert.equal(page.href, 'app://localhost')
    assert.equal(page.shell, true)
    assert.equal(page.title, 'Kalvoren')
    assert.deepEqual([page.width, page.height], [1440, 1024])

    if (onWayland) {
      // The compositor places a Wayland window (weston's desktop shell picks a spot of its own),
      // so the centring of the window definition is not ours to honour here.
      // What the client does know is its size, and the page must lie wholly on the screen.
      const rect = await session.command('GET', '/window/rect')
      assert.deepEqual([rect.width, rect.height], [1440, 1024])
      const origin = await pageOrigin(session)
      assert.ok(origin.x >= 0 && origin.y >= 0 && origin.x + 1440 <= screen.width && origin.y + 1024 <= screen.height,
        `on the screen: ${JSON.stringify(origin)}`)
    } else {
      const [id] = appWindows()
      assert.ok(id, 'a window titled Kalvoren')
      const g = geometry(id)
      // The window's frame may add a few pixels of resize border around the content.
      const centreX = g.x + g.width / 2
      const centreY = g.y + g.height / 2
      assert.ok(Math.abs(centreX - screen.width / 2) <= 2, `centred horizontally: ${JSON.stringify(g)}`)
      assert.ok(Math.abs(centreY - screen.height / 2) <= 2, `centred vertically: ${JSON.stringify(g)}`)
    }

    // Something is drawn: the page becomes more than its background colour (its faces may take a
    // moment to load, and text waits for them).
    await until('the page to paint more than a flat background',
      async () => colourCount(await session.screenshot()) > 8, { timeout: 15000, interval: 500 })
    // On Wayland the screen is weston's output, so the grab shows what the compositor drew.
    const grab = screenGrab()
    if (process.env.KALVOREN_E2E_SHOTS)
      writeFileSync(`${process.env.KALVOREN_E2E_SHOTS}/window${onWayland ? '-wayland' : ''}.png`, grab)
    assert.ok(colourCount(grab) > 8)
  } finally {
    await session.close()
  }
})

test('the window cannot be made smaller than 1024 x 720 and grows without limit', async () => {
  const session = await Session.start()
  try {
    const inner = () => session.run('return [innerWidth, innerHeight]')
    const changed = (from) => until('the new size', async () => {
      const size = await inner()
      return size[0] !== from[0] || size[1] !== from[1] ? size : null
    }, { timeout: 5000 })
    // The page's size once it has changed and then held still for a moment.
    const settled = (from) => until('the size to settle', async () => {
      const size = await changed(from)
      await sleep(300)
      const again = await inner()
      return again[0] === size[0] && again[1] === size[1] ? size : null
    }, { timeout: 10000 })
    let small, large
    if (onWayland) {
      // Nothing outside the compositor can resize a Wayland window, so the user's way is taken: a
      // drag on the bottom-right corner, whose resize edge GTK puts just outside the page. First
      // the window goes to the top left (by its title bar), so that it has room to grow.
      await until('the page', () => session.run('return document.readyState === "complete" && !!window.__BRIDGE__'))
      let origin = await pageOrigin(session)
      await drag(origin.x + 300, origin.y + 12, 40 - origin.x, 40 - origin.y)
      origin = await until('the window at the top left', async () => {
        const at = await pageOrigin(session)
        return Math.abs(at.x - 40) <= 8 && Math.abs(at.y - 40) <= 8 ? at : null
      }, { timeout: 5000 })
      await drag(origin.x + 1440 + 3, origin.y + 1024 + 3, -800, -600,
        async () => (small = await settled([1440, 1024])))
      await drag(origin.x + small[0] + 3, origin.y + small[1] + 3, 1700 - small[0], 1100 - small[1],
        async () => (large = await settled(small)))
    } else {
      const [id] = await until('the window', () => appWindows().length && appWindows())
      x('xdotool', 'windowsize', id, '800', '600')
      small = await changed([1440, 1024])
      x('xdotool', 'windowsize', id, '1700', '1100')
      large = await changed(small)
    }
    assert.deepEqual(small, [1024, 720])
    assert.ok(large[0] >= 1680 && large[1] >= 1080, `grew to ${large}`)
  } finally {
    await session.close()
  }
})

// On Wayland the window is not an X window, so neither xdotool nor wmctrl can find it; the test
// follows the program through WebDriver instead, which also tells when its page is there.
async function openWindow() {
  if (onWayland) {
    const session = await Session.start()
    await until('the page', () => session.run('return document.readyState === "complete" && !!window.__BRIDGE__'))
    // Keys go to weston's X window, and from its seat to the Wayland window with keyboard focus.
    x('xdotool', 'windowactivate', '--sync', compositorWindow())
    return { exited: session.exited, stop: () => session.close() }
  }
  const app = await launch()
  const [id] = await until('the window', () => appWindows().length && appWindows())
  x('xdotool', 'windowactivate', '--sync', id)
  return { id, exited: app.exited, stop: app.stop }
}

test('the keyboard shortcuts edit the composer, toggle full screen and minimise', async () => {
  const session = await Session.start()
  try {
    const composer = 'document.querySelector("textarea.composer__input")'
    await until('the composer', () => session.run(`return !!${composer} && !document.querySelector('.splash-overlay')`),
      { timeout: 30000 })
    let origin = await activate(session)
    // Into the composer as a user would: a click on it, then keys.
    const [cx, cy] = await session.run(`const r = ${composer}.getBoundingClientRect()
      return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]`)
    x('xdotool', 'mousemove', '--sync', String(origin.x + cx), String(origin.y + cy))
    x('xdotool', 'click', '1')
    await until('the composer to have the keyboard',
      () => session.run(`return document.hasFocus() && document.activeElement === ${composer}`), { timeout: 5000 })
    const text = (expected) => until(`the composer to read "${expected}"`,
      async () => (await session.run(`return ${composer}.value`)) === expected, { timeout: 5000 })
    x('xdotool', 'type', '--delay', '30', 'abc')
    await text('abc')
    for (const [keys, expected] of [
      [['ctrl+a', 'ctrl+x'], ''],  // select all, cut
      [['ctrl+v'], 'abc'],  // paste, through the display server's clipboard
      [['ctrl+v'], 'abcabc'],
      [['ctrl+z'], 'abc'],  // undo
      [['ctrl+shift+z'], 'abcabc'],  // redo
    ]) {
      for (const key of keys) x('xdotool', 'key', key)
      await text(expected)
    }

    const ask = (cmd) => session.runAsync(`const done = arguments[0]
      window.__BRIDGE__.invoke('${cmd}').then(done, () => done(null))`)
    const inner = () => session.run('return [innerWidth, innerHeight]')
    x('xdotool', 'key', 'F11')
    await until('full screen', async () => (await ask('plugin:window|is_fullscreen')) &&
      (await inner())[0] === screen.width, { timeout: 5000 })
    assert.deepEqual(await inner(), [screen.width, screen.height])
    x('xdotool', 'key', 'F11')
    await until('back from full screen', async () => !(await ask('plugin:window|is_fullscreen')) &&
      (await inner())[0] === 1440, { timeout: 5000 })

    origin = await pageOrigin(session)
    const onPage = [[origin.x + 720, origin.y + 512], [origin.x + 100, origin.y + 900]]
    x('xdotool', 'key', 'ctrl+m')
    // As with the Minimize button: on Wayland only the screen tells (see the page suite).
    if (onWayland) await until('the window to leave the screen', () => desktopShowsAt(onPage), { timeout: 5000 })
    else await until('minimised', () => ask('plugin:window|is_minimized'), { timeout: 5000 })
  } finally {
    await session.close()
  }
})

for (const [how, close, waylandSkip] of [
  ['the window manager', (app) => x('wmctrl', '-i', '-c', app.id),
    // weston's desktop shell draws no title bar for a client-side decorated window and has no
    // key or menu that asks a window to close (its only binding ends the client's process).
    'weston offers no way to ask a window to close'],
  ['Close Window (Ctrl+W)', () => x('xdotool', 'key', 'ctrl+w')],
  ['Quit (Ctrl+Q)', () => x('xdotool', 'key', 'ctrl+q')],
]) {
  test(`closing the only window through ${how} ends the program with status 0`,
    { skip: onWayland && waylandSkip }, async () => {
      const app = await openWindow()
      try {
        close(app)
        const exit = await within(app.exited, 15000)
        assert.ok(exit, 'the program ended')
        assert.equal(exit.code, 0, exit.stderr)
      } finally {
        await app.stop()
      }
    })
}

test('desktops match the window to its entry, and the page keeps its storage under the package name', async () => {
  const home = mkdtempSync(join(tmpdir(), 'kalvoren-home-'))
  // On Wayland the app id is only seen in the protocol, which the client prints when asked.
  const app = await launch({
    XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'),
    ...(onWayland ? { WAYLAND_DEBUG: 'client' } : {}),
  })
  try {
    if (onWayland) {
      const ids = await until('the app id', () => app.stderr.match(/set_app_id\("[^"]*"\)/g))
      assert.deepEqual([...new Set(ids)], ['set_app_id("com.tavelle.kalvoren")'])
    } else {
      const [id] = await until('the window', () => appWindows().length && appWindows())
      // The instance names the entry (com.tavelle.kalvoren.desktop), the class is its StartupWMClass.
      assert.equal(x('xprop', '-id', id, 'WM_CLASS').trim(), 'WM_CLASS(STRING) = "com.tavelle.kalvoren", "Kalvoren"')
    }
    await until('the page\'s storage', () => existsSync(join(home, 'data', 'kalvoren')), { timeout: 15000 })
    assert.deepEqual(readdirSync(join(home, 'data')), ['kalvoren'])
    assert.ok(!existsSync(join(home, 'cache', 'com.tavelle.kalvoren')))
  } finally {
    await app.stop()
    rmSync(home, { recursive: true, force: true })
  }
})

test('a GTK warning in the program\'s output fails the run', async () => {
  // Debian's GTK is built without its debugging aids and warns that it ignores GTK_DEBUG.
  const session = await Session.start({ env: { GTK_DEBUG: 'no-such-flag' } })
  await assert.rejects(session.close(), /Gtk-WARNING \*\*: .*GTK_DEBUG set but ignored/)
})

test('a failure while building the descriptor ends the program with 101 before any window', async () => {
  const app = await launch({ KALVOREN_TEST_FAIL_DESCRIPTOR: '1' })
  const exit = await app.exited
  assert.equal(exit.code, 101)
  assert.equal(exit.stderr, 'the generated application context failed during its creation\n')
  // A Wayland window is no X window: there the exit before the window shows is what tells.
  if (!onWayland) assert.deepEqual(appWindows(), [])
})

test('updater settings that do not validate stop the start before any window', async () => {
  const app = await launch({ KALVOREN_TEST_UPDATE_ENDPOINT: 'http://127.0.0.1:9/latest.json' })
  const exit = await app.exited
  assert.notEqual(exit.code, 0)
  assert.equal(exit.stderr,
    'error while running the application: invalid configuration of `plugins.updater`: ' +
    'The configured updater endpoint must use a secure protocol like `https`.\n')
  if (!onWayland) assert.deepEqual(appWindows(), [])
})
