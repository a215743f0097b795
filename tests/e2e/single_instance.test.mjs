// One Kalvoren per desktop session: a second launch hands over to the running one, which comes
// forward, and ends with 0. The rule lives on the session bus, so the suite brings its own.
import { test, before } from 'node:test'
import assert from 'node:assert/strict'
import { Session, appWindows, busNameOwner, launchBeside, onWayland, startSessionBus, until, within } from './harness.mjs'

const kIdentifier = 'com.tavelle.kalvoren'

before(startSessionBus)

const minimised = (session) => session.runAsync(`const done = arguments[0]
  window.__BRIDGE__.invoke('plugin:window|is_minimized').then(done, (e) => done(String(e)))`)

test('a second launch brings the running window forward and ends with 0', async () => {
  // Automated runs are side by side by default; this one keeps the rule.
  const session = await Session.start({ env: { KALVOREN_TEST_UNIQUE: '1' } })
  try {
    await until('the page', () => session.run('return document.readyState === "complete" && !!window.__BRIDGE__'))
    assert.equal(busNameOwner(kIdentifier), session.app.child.pid, 'the running program owns the name')
    // A Wayland program is never told that it is minimised: there the window stays where it is.
    if (!onWayland) {
      await session.run(`window.__BRIDGE__.invoke('plugin:window|minimize')`)
      await until('minimised', async () => (await minimised(session)) === true, { timeout: 5000 })
    }

    const second = launchBeside()
    const exit = await within(second.exited, 30000)
    // However it went, the second program goes, and its output must be clean.
    const stopped = await second.stop()
    assert.ok(exit, 'the second launch ended by itself')
    assert.deepEqual({ code: stopped.code, signal: stopped.signal }, { code: 0, signal: null })

    if (!onWayland) {
      await until('the window to come back', async () => (await minimised(session)) === false, { timeout: 10000 })
      assert.equal(appWindows().length, 1)
    }
    assert.equal(session.app.child.exitCode, null, 'the first program still runs')
    assert.equal(await minimised(session), false, 'its window still answers')
    assert.equal(busNameOwner(kIdentifier), session.app.child.pid)
  } finally {
    await session.close()
  }
})
