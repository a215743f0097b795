// The main window as a user meets it: size, place, minimum, the page inside, closing.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { writeFileSync } from 'node:fs'
import { Session, appWindows, colourCount, geometry, launch, screenGrab, until, x } from './harness.mjs'

const screen = { width: 1920, height: 1200 }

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

    const [id] = appWindows()
    assert.ok(id, 'a window titled Kalvoren')
    const g = geometry(id)
    // The window's frame may add a few pixels of resize border around the content.
    const centreX = g.x + g.width / 2
    const centreY = g.y + g.height / 2
    assert.ok(Math.abs(centreX - screen.width / 2) <= 2, `centred horizontally: ${JSON.stringify(g)}`)
    assert.ok(Math.abs(centreY - screen.height / 2) <= 2, `centred vertically: ${JSON.stringify(g)}`)

    // Something is drawn: the page becomes more than its background colour (its faces may take a
    // moment to load, and text waits for them).
    await until('the page to paint more than a flat background',
      async () => colourCount(await session.screenshot()) > 8, { timeout: 15000, interval: 500 })
    const grab = screenGrab()
    if (process.env.KALVOREN_E2E_SHOTS) writeFileSync(`${process.env.KALVOREN_E2E_SHOTS}/window.png`, grab)
    assert.ok(colourCount(grab) > 8)
  } finally {
    await session.close()
  }
})

test('the window cannot be made smaller than 1024 x 720 and grows without limit', async () => {
  const session = await Session.start()
  try {
    const [id] = await until('the window', () => appWindows().length && appWindows())
    const inner = () => session.run('return [innerWidth, innerHeight]')
    x('xdotool', 'windowsize', id, '800', '600')
    const small = await until('the smaller size', async () => {
      const size = await inner()
      return size[0] !== 1440 ? size : null
    })
    assert.deepEqual(small, [1024, 720])
    x('xdotool', 'windowsize', id, '1700', '1100')
    const large = await until('the larger size', async () => {
      const size = await inner()
      return size[0] > 1024 ? size : null
    })
    assert.ok(large[0] >= 1680 && large[1] >= 1080, `grew to ${large}`)
  } finally {
    await session.close()
  }
})

for (const [how, close] of [
  ['the window manager', (id) => x('wmctrl', '-i', '-c', id)],
  ['Close Window (Ctrl+W)', () => x('xdotool', 'key', 'ctrl+w')],
]) {
  test(`closing the only window through ${how} ends the program with status 0`, async () => {
    const app = await launch()
    try {
      const [id] = await until('the window', () => appWindows().length && appWindows())
      x('xdotool', 'windowactivate', '--sync', id)
      close(id)
      const exit = await Promise.race([app.exited, new Promise((r) => setTimeout(() => r(null), 15000))])
      assert.ok(exit, 'the program ended')
      assert.equal(exit.code, 0, exit.stderr)
    } finally {
      app.kill()
    }
  })
}

test('a failure while building the descriptor ends the program with 101 before any window', async () => {
  const app = await launch({ KALVOREN_TEST_FAIL_DESCRIPTOR: '1' })
  const exit = await app.exited
  assert.equal(exit.code, 101)
  assert.equal(exit.stderr, 'the generated application context failed during its creation\n')
  assert.deepEqual(appWindows(), [])
})


test('updater settings that do not validate stop the start before any window', async () => {
  const app = await launch({ KALVOREN_TEST_UPDATE_ENDPOINT: 'http://127.0.0.1:9/latest.json' })
  const exit = await app.exited
  assert.notEqual(exit.code, 0)
  assert.equal(exit.stderr,
    'error while running the application: invalid configuration of `plugins.updater`: ' +
    'The configured updater endpoint must use a secure protocol like `https`.\n')
  assert.deepEqual(appWindows(), [])
})
