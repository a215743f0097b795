// The head and the field in the real window look as they did: pictures at fixed phases of the
// sheen and after fixed ticks, from a page restarted under a held clock and seeded draws, compared
// with the committed ones in look/ (UPDATE_LOOK=1 writes them afresh); their texts after each tick
// are the committed ones exactly.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { existsSync, readFileSync, writeFileSync } from 'node:fs'
import { Session, sleep, until } from './harness.mjs'
import { LOOK, comparePicture, elementShot, heldPanel, holdSheen, keepPainting, updating } from './look.mjs'
import { runFor } from './page_control.mjs'

test('the head and the field look as they did, at fixed sheen phases and after fixed ticks', async () => {
  const session = await Session.start()
  const textsFile = `${LOOK}webkit-texts.json`
  const texts = updating || !existsSync(textsFile) ? {} : JSON.parse(readFileSync(textsFile, 'utf8'))
  const failures = []
  try {
    await heldPanel(session)

    const checkTexts = async (name) => {
      const now = await session.run(`return { head: document.querySelector('.head').textContent,
        field: document.querySelector('.ascii-field').textContent }`)
      if (updating) Object.assign(texts, { [`${name} head`]: now.head, [`${name} field`]: now.field })
      assert.equal(now.head, texts[`${name} head`], `${name}: head`)
      assert.equal(now.field, texts[`${name} field`], `${name}: field`)
    }
    const shoot = async (name, at, withField = false) => {
      await holdSheen(session, at)
      await sleep(300)
      failures.push(comparePicture(`webkit-${name}-head.png`, await elementShot(session, '.head')))
      if (withField) failures.push(comparePicture(`webkit-${name}-field.png`, await elementShot(session, '.ascii-field')))
    }

    await keepPainting(session)
    await checkTexts('rest')
    for (const at of [0, 1050, 2100, 3150]) await shoot(`rest-${at}`, at, at === 0)
    await runFor(session, 270)
    await checkTexts('rest+270')
    await shoot('rest+270', 700, true)

    // A question: the head shrinks (0.4 s) and its box glides (0.5 s) on the real clock.
    await session.run(`const t = document.querySelector('textarea');
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(t, 'What moves?');
      t.dispatchEvent(new Event('input', { bubbles: true }));`)
    await runFor(session, 16)
    await session.run(`document.querySelector('textarea').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }))`)
    await sleep(900)
    await runFor(session, 540)
    await checkTexts('thinking')
    for (const at of [0, 700]) await shoot(`thinking-${at}`, at)
    await runFor(session, 720)
    await checkTexts('speaking')
    await shoot('speaking', 350)
    if (updating) writeFileSync(textsFile, `${JSON.stringify(texts, null, 1)}\n`)
    assert.deepEqual(failures.filter(Boolean), [])
  } finally {
    await session.close()
  }
})

// The head's sweep over one second of real frames: its time at each frame, and the timeline's.
const sweepFrames = (session) => session.runAsync(`const done = arguments[0]
  const sweep = document.querySelector('.panel .head').getAnimations().find((a) => a.animationName === 'sweep')
  const frames = []
  const first = performance.now()
  const frame = () => {
    frames.push({ state: sweep.playState, time: sweep.currentTime, clock: document.timeline.currentTime })
    if (performance.now() - first < 1000) requestAnimationFrame(frame)
    else done(frames)
  }
  requestAnimationFrame(frame)`)

test('at rest the sheen moves with the head ticks, where its own clock has it; otherwise at every frame', async () => {
  const session = await Session.start()
  try {
    await until('the panel at rest', () => session.run(
      `return !!document.querySelector('.panel .head.breathe') && !document.querySelector('.splash-overlay')`),
    { timeout: 30000 })
    await sleep(500)
    const rest = await sweepFrames(session)
    assert.ok(rest.length >= 24, `frames came: ${rest.length}`)
    assert.deepEqual([...new Set(rest.map((f) => f.state))], ['paused'])
    // A head tick every 90 ms: about 11 positions a second instead of one a frame.
    const positions = new Set(rest.map((f) => f.time)).size
    assert.ok(positions >= 6 && positions <= 15, `positions in a second at rest: ${positions} in ${rest.length} frames`)
    // It stands where the running animation would have stood at the last tick: behind the
    // timeline by a constant, plus the time since that tick (90 ms and a frame, more when a tick
    // comes late; a sheen that stood still would fall a whole second behind).
    const lag = rest.map((f) => f.clock - f.time)
    assert.ok(Math.max(...lag) - Math.min(...lag) <= 200, `lag ${Math.min(...lag)} to ${Math.max(...lag)} ms`)

    await session.run(`const t = document.querySelector('textarea');
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set.call(t, 'What moves?');
      t.dispatchEvent(new Event('input', { bubbles: true }));`)
    await sleep(100)
    await session.run(`document.querySelector('textarea').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }))`)
    await until('thinking', () => session.run(`return !!document.querySelector('.panel .head.head-thinking')`))
    await sleep(200)
    const thinking = await sweepFrames(session)
    assert.deepEqual([...new Set(thinking.map((f) => f.state))], ['running'])
    const moving = new Set(thinking.map((f) => f.time)).size
    assert.ok(moving >= thinking.length - 2, `positions while thinking: ${moving} of ${thinking.length} frames`)
    // On from where its clock stands: a constant offset to the timeline, the one it had at rest
    // less the time since the last tick, which at rest is at least a frame and at most a tick.
    const thinkingLag = thinking.map((f) => f.clock - f.time)
    const offset = Math.min(...thinkingLag)
    assert.ok(Math.max(...thinkingLag) - offset <= 1, `offset while thinking ${offset} to ${Math.max(...thinkingLag)} ms`)
    assert.ok(offset <= Math.min(...lag) + 1 && offset >= Math.min(...lag) - 100,
      `offset while thinking ${offset} ms, lag at rest ${Math.min(...lag)} to ${Math.max(...lag)} ms`)
  } finally {
    await session.close()
  }
})
