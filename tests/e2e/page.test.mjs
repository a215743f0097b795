// The page in the real window: the splash first, then the conversation panel with the version that
// the shell reports and the engine offline; the title bar's own buttons work the window.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { writeFileSync } from 'node:fs'
import {
  Session, activate, appWindows, desktopShowsAt, geometry, launch, onWayland, pageOrigin, screenGrab, sleep,
  until, untilMaximised, within, x,
} from './harness.mjs'

test('the splash, then the panel with V0.1.0 and "engine offline"', async () => {
  const session = await Session.start()
  try {
    const splash = await until('the splash', () =>
      session.run(`const s = document.querySelector('.splash');
        return s ? { name: !!document.querySelector('.splash__name'), panel: !!document.querySelector('.panel-header') } : null`))
    assert.deepEqual(splash, { name: true, panel: false })

    const panel = await until('the panel', () =>
      session.run(`const h = document.querySelector('.panel-header');
        const v = document.querySelector('.panel-header__version');
        return h && v && v.textContent === 'V0.1.0' && !document.querySelector('.splash-overlay')
          ? { version: v.textContent, header: h.textContent } : null`), { timeout: 30000 })
    assert.equal(panel.version, 'V0.1.0')
    assert.match(panel.header, /engine offline/)
    if (process.env.KALVOREN_E2E_SHOTS) {
      writeFileSync(`${process.env.KALVOREN_E2E_SHOTS}/panel${onWayland ? '-wayland' : ''}.png`, await session.screenshot())
      // On Wayland the screen is weston's desktop with the window where weston put it, a moment
      // after the page's own state: the splash fades out first.
      if (onWayland) {
        await sleep(2000)
        writeFileSync(`${process.env.KALVOREN_E2E_SHOTS}/screen-wayland.png`, screenGrab())
      }
    }
  } finally {
    await session.close()
  }
})

test('the title bar buttons maximise, restore and minimise the window', async () => {
  const session = await Session.start()
  try {
    await until('the buttons', () => session.run('return document.querySelectorAll("header button").length === 3'))
    // Clicked as a user would, with the pointer on the screen.
    let origin = await activate(session)
    const centreOf = (label) => session.run(`const r = document.querySelector('header button[aria-label="${label}"]')
      .getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]`)
    const click = async (label) => {
      const [bx, by] = await centreOf(label)
      x('xdotool', 'mousemove', '--sync', String(origin.x + bx), String(origin.y + by))
      x('xdotool', 'click', '1')
    }
    const ask = (cmd) => session.runAsync(`const done = arguments[0]; window.__BRIDGE__.invoke('${cmd}').then(done, done)`)

    await click('Maximize')
    await untilMaximised(session)
    origin = await pageOrigin(session)
    await click('Maximize')
    await until('restored', async () => !(await ask('plugin:window|is_maximized')), { timeout: 5000 })
    origin = await pageOrigin(session)
    if (onWayland) {
      // xdg-shell lets a client ask to be minimised but never tells it that it is (nor that it
      // is shown again), so GTK cannot answer is_minimized. weston's desktop shell honours the
      // request by taking the window off the screen: where the page was, its background shows.
      const onPage = [[origin.x + 720, origin.y + 512], [origin.x + 100, origin.y + 900]]
      assert.equal(desktopShowsAt(onPage), false, 'the page is on the screen before')
      await click('Minimize')
      await until('the window to leave the screen', () => desktopShowsAt(onPage), { timeout: 5000 })
    } else {
      await click('Minimize')
      await until('minimised', () => ask('plugin:window|is_minimized'), { timeout: 5000 })
    }
  } finally {
    await session.close()
  }
})

test('the Close button ends the program with status 0', async () => {
  if (onWayland) {
    // The window is found through the page (see the harness), then its Close button is clicked.
    const session = await Session.start()
    try {
      await until('the buttons', () => session.run('return document.querySelectorAll("header button").length === 3'))
      const origin = await pageOrigin(session)
      const [bx, by] = await session.run(`const r = document.querySelector('header button[aria-label="Close"]')
        .getBoundingClientRect(); return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)]`)
      x('xdotool', 'mousemove', '--sync', String(origin.x + bx), String(origin.y + by))
      x('xdotool', 'click', '1')
      const exit = await within(session.exited, 15000)
      assert.ok(exit, 'the program ended')
      assert.equal(exit.code, 0, exit.stderr)
    } finally {
      await session.close()
    }
    return
  }
  const app = await launch()
  try {
    const [id] = await until('the window', () => appWindows().length && appWindows())
    const g = geometry(id)
    // The Close button is the last 46 px of the 32 px title bar; until the page has drawn it a
    // click does nothing, so click again now and then.
    let exit = null
    for (let tries = 0; tries < 10 && !exit; ++tries) {
      x('xdotool', 'mousemove', '--sync', String(g.x + g.width - 30), String(g.y + 16))
      x('xdotool', 'click', '1')
      exit = await within(app.exited, 2000)
    }
    assert.ok(exit, 'the program ended')
    assert.equal(exit.code, 0, exit.stderr)
  } finally {
    await app.stop()
  }
})
