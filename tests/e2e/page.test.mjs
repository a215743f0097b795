// The page in the real window: the splash first, then the conversation panel with the version that
// the shell reports and the engine offline; the title bar's own buttons work the window.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { writeFileSync } from 'node:fs'
import { Session, launch, appWindows, geometry, until, x } from './harness.mjs'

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
    if (process.env.KALVOREN_E2E_SHOTS)
      writeFileSync(`${process.env.KALVOREN_E2E_SHOTS}/panel.png`, await session.screenshot())
  } finally {
    await session.close()
  }
})

test('the title bar buttons maximise, restore and minimise the window', async () => {
  const session = await Session.start()
  try {
    await until('the buttons', () => session.run('return document.querySelectorAll("header button").length === 3'))
    const click = (label) => session.run(`document.querySelector('header button[aria-label="${label}"]').click()`)
    const ask = (cmd) => session.runAsync(`const done = arguments[0]; window.__BRIDGE__.invoke('${cmd}').then(done, done)`)

    await click('Maximize')
    await until('maximised', () => ask('plugin:window|is_maximized'), { timeout: 5000 })
    await click('Maximize')
    await until('restored', async () => !(await ask('plugin:window|is_maximized')), { timeout: 5000 })
    await click('Minimize')
    await until('minimised', () => ask('plugin:window|is_minimized'), { timeout: 5000 })
  } finally {
    await session.close()
  }
})

test('the Close button ends the program with status 0', async () => {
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
      exit = await Promise.race([app.exited, new Promise((r) => setTimeout(() => r(null), 2000))])
    }
    assert.ok(exit, 'the program ended')
    assert.equal(exit.code, 0, exit.stderr)
  } finally {
    app.kill()
  }
})
