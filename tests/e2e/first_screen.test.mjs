// The first screen in the real window at its minimum size (1024 x 720): the whole welcome (the
// head, the title, the subtitle, the suggestions and the composer) with nothing to scroll, and its
// look pinned by a picture in look/ (UPDATE_LOOK=1 writes it afresh). X11 only: on Wayland nothing
// outside the compositor sizes a window, and window.test.mjs already drags one to this size there.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import { Session, appWindows, sleep, until, x } from './harness.mjs'
import { comparePicture, heldPanel, holdSheen, keepPainting } from './look.mjs'

// Runs in the page: the boxes of the welcome's parts and how far each box could scroll.
function welcome() {
  const box = (selector) => {
    const node = document.querySelector(selector)
    if (!node) return null
    const { top, bottom, left, right } = node.getBoundingClientRect()
    return { top, bottom, left, right }
  }
  const overflow = (selector) => {
    const node = document.querySelector(selector)
    return node.scrollHeight - node.clientHeight
  }
  return {
    panel: box('.frame__panel'),
    scrollBox: box('.messages'),
    parts: {
      head: box('.head'),
      title: box('.messages__title'),
      subtitle: box('.messages__subtitle'),
      suggestions: box('.composer__suggestions'),
      input: box('.composer__box'),
      footer: box('.composer__footer'),
    },
    toScroll: { scrollBox: overflow('.messages'), main: overflow('.panel__main'), panel: overflow('.frame__panel') },
  }
}

const inside = (inner, outer) => inner !== null && inner.top >= outer.top && inner.bottom <= outer.bottom &&
  inner.left >= outer.left && inner.right <= outer.right

test('at the minimum size the first screen shows the whole welcome and looks as it did', async () => {
  const session = await Session.start()
  try {
    const [id] = await until('the window', () => appWindows().length && appWindows())
    // Asked for less, the window keeps its minimum.
    x('xdotool', 'windowsize', id, '800', '600')
    await until('the minimum size', async () => {
      const [width, height] = await session.run('return [innerWidth, innerHeight]')
      return width === 1024 && height === 720
    }, { timeout: 5000 })
    await heldPanel(session)

    const seen = await session.run(`return (${welcome})()`)
    assert.deepEqual(seen.toScroll, { scrollBox: 0, main: 0, panel: 0 })
    for (const [name, part] of Object.entries(seen.parts))
      assert.ok(inside(part, seen.panel), `${name} ${JSON.stringify(part)} in the panel ${JSON.stringify(seen.panel)}`)
    assert.ok(inside(seen.parts.title, seen.scrollBox), 'the title in the scroll box')
    assert.ok(inside(seen.parts.subtitle, seen.scrollBox), 'the subtitle in the scroll box')

    // No blinking caret in the picture.
    await session.run('document.activeElement?.blur()')
    await holdSheen(session, 0)
    await keepPainting(session)
    await sleep(300)
    assert.equal(comparePicture('webkit-first-screen-1024x720.png', await session.screenshot()), null)
  } finally {
    await session.close()
  }
})
