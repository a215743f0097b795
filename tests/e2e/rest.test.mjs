// The panel's decorations rest while the window is not in use, in the real window: another
// program's window takes the focus, and the head and the field hold still until the window is
// active again.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { Session, activate, onWayland, pageOrigin, sleep, until, x } from './harness.mjs'

const otherProgram = process.env.KALVOREN_DRAG_SOURCE
if (!otherProgram) throw new Error('KALVOREN_DRAG_SOURCE is not set')

const decorations = `return { head: document.querySelector('.head').textContent,
  field: document.querySelector('.ascii-field').textContent }`

test('another window takes the focus: the field and the head hold still; active again, they go on', async () => {
  const session = await Session.start()
  let other
  try {
    await until('the panel at rest', () => session.run(
      `return !!document.querySelector('.panel .head.breathe') && !document.querySelector('.splash-overlay')`),
    { timeout: 30000 })
    await activate(session)
    await until('the window to have the focus', () => session.run('return document.hasFocus()'), { timeout: 5000 })

    // A window of another program comes up and takes the focus, as a desktop gives it.
    other = spawn(otherProgram, ['file:///dev/null', '200', '200'], { stdio: ['ignore', 'pipe', 'ignore'] })
    let said = ''
    other.stdout.on('data', (d) => (said += d))
    await until('the other window', () => said.includes('ready'))
    // weston gives a new window the focus; an X11 window manager may hold it back, so it is asked.
    if (!onWayland) {
      const [id] = x('xdotool', 'search', '--onlyvisible', '--name', '^drag source$').split('\n')
      x('xdotool', 'windowactivate', '--sync', id)
    }
    await until('the window to lose the focus', () => session.run('return !document.hasFocus()'), { timeout: 5000 })
    const resting = await session.run(decorations)
    await sleep(1000)
    assert.deepEqual(await session.run(decorations), resting, 'the decorations held still')

    // A click on the page, where the pointer finds it uncovered, makes the window active again.
    await pageOrigin(session)
    x('xdotool', 'click', '1')
    await until('the focus back', () => session.run('return document.hasFocus()'), { timeout: 5000 })
    const back = await session.run(decorations)
    await until('the field to change', async () => (await session.run(decorations)).field !== back.field,
      { timeout: 1000, interval: 50 })
  } finally {
    other?.kill()
    await session.close()
  }
})
