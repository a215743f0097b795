// Pictures of the real window compared with the committed ones in look/ (UPDATE_LOOK=1 writes
// them afresh), and the page held still for them.
import { execFileSync } from 'node:child_process'
import { existsSync, mkdirSync, writeFileSync } from 'node:fs'
import { fileURLToPath } from 'node:url'
import { until } from './harness.mjs'
import { restartPage, runFor } from './page_control.mjs'

export const LOOK = fileURLToPath(new URL('./look/', import.meta.url))
const ARTIFACTS = fileURLToPath(new URL('../../build/e2e-look/', import.meta.url))
export const updating = process.env.UPDATE_LOOK === '1'
// A channel difference above 1.5 % (4 levels of 255) counts as a change, on at most 0.01 % of the
// pixels: the field's glyphs are white at 8 % and fade out towards the middle, so a tick more or
// less or a glyph moved there differs by only a few levels, and the sheen one head tick (90 ms)
// further on by about 5.
const FUZZ = '1.5%'
const MAX_CHANGED = 0.0001

function changedPixels(a, b) {
  try {
    execFileSync('compare', ['-metric', 'AE', '-fuzz', FUZZ, a, b, 'null:'], { stdio: 'pipe' })
    return 0
  } catch (error) {
    const count = Number(String(error.stderr ?? '').trim().split(/\s+/)[0])
    return Number.isFinite(count) ? count : -1
  }
}

export function comparePicture(name, png) {
  const reference = `${LOOK}${name}`
  if (updating) {
    mkdirSync(LOOK, { recursive: true })
    writeFileSync(reference, png)
    return null
  }
  mkdirSync(ARTIFACTS, { recursive: true })
  const actual = `${ARTIFACTS}${name}`
  writeFileSync(actual, png)
  if (!existsSync(reference)) return `${name}: no reference picture`
  const [w, h] = execFileSync('identify', ['-format', '%w %h', reference], { encoding: 'utf8' }).split(' ').map(Number)
  const changed = changedPixels(reference, actual)
  const allowed = Math.floor(w * h * MAX_CHANGED)
  if (changed < 0) return `${name}: size differs from the reference (see ${actual})`
  return changed > allowed ? `${name}: ${changed} pixels differ, at most ${allowed} allowed (see ${actual})` : null
}

// Runs in the page before the restart: counts the field's measuring probes (on mount, then on its
// first size report) and, on mount, starts the draws afresh from a seed and notes the time, so
// that nothing the splash drew before matters.
function watchField() {
  window.probes = 0
  new MutationObserver((records) => {
    for (const record of records) {
      if (!record.target.classList?.contains('ascii-field')) continue
      if (![...record.addedNodes].some((n) => n.nodeName === 'SPAN')) continue
      if (window.probes++ > 0) continue
      window.mountedAt = performance.now()
      window.__reseed(7)
    }
  }).observe(document.body, { childList: true, subtree: true })
}

// The window's picture cut to the element's box (WebKit's own element pictures leave out parts
// of boxes that lie inside clipping ancestors).
export async function elementShot(session, selector) {
  const box = await session.run(`const r = document.querySelector('${selector}').getBoundingClientRect();
    return [r.width, r.height, r.x, r.y].map(Math.round)`)
  const shot = await session.screenshot()
  return execFileSync('convert', ['png:-', '-crop', `${box[0]}x${box[1]}+${box[2]}+${box[3]}`, '+repage', 'png:-'], { input: shot })
}

export const holdSheen = (session, at) =>
  session.run(`for (const a of document.getAnimations())
    if (a instanceof CSSAnimation && a.animationName !== 'look-frames') { a.pause(); a.currentTime = ${at} }`)

// The window's picture waits for the page's next paint, and a page held still never paints: one
// pixel of the title bar keeps changing, unseen, so that frames keep coming.
export const keepPainting = (session) =>
  session.run(`const style = document.createElement('style');
    style.textContent = '@keyframes look-frames { from { opacity: 0.99 } to { opacity: 1 } }' +
      '#look-frames { position: fixed; left: 0; top: 0; width: 1px; height: 1px; background: #1c1c1c;' +
      ' animation: look-frames 1s infinite alternate; }';
    const pixel = document.createElement('div');
    pixel.id = 'look-frames';
    document.head.append(style);
    document.body.append(pixel);`)

// Starts the page afresh under a held clock and seeded draws and runs it past the splash to the
// panel, 700 ms after the panel's field was mounted: the same picture every time.
export async function heldPanel(session) {
  await until('the page', () => session.run('return document.readyState === "complete" && !!document.querySelector(".splash")'))
  await session.run(`return document.fonts.ready.then(() => true)`)
  await session.run(`(${watchField})()`)
  await restartPage(session, { held: true, seed: 1, noOverlayTransitions: true })
  const step = async (condition, limit) => {
    for (let ms = 0; !(await session.run(`return ${condition}`)); ms += 16) {
      if (ms > limit) throw new Error(`not reached: ${condition}`)
      await runFor(session, 16)
    }
  }
  await step('window.probes >= 1', 6000)
  await until('the field measured again', () => session.run('return window.probes >= 2'), { timeout: 5000, interval: 50 })
  await step('!document.querySelector(".splash-overlay")', 1000)
  await runFor(session, await session.run('return 700 - (performance.now() - window.mountedAt)'))
}
