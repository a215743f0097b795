#!/usr/bin/env node
// Where the panel's idle cost goes, and what other ways of painting the sheen would cost: the
// running panel at rest is changed step by step from the outside (each step on top of the ones
// before it) and the CPU time of the application's processes is taken over a window after each
// step, as % of one core, with the share of each process (the UI process first).
//
//   node bench/idle_cost_parts.mjs <kalvoren executable of a test build> [seconds]   (needs DISPLAY)
const [app, secondsArg] = process.argv.slice(2)
if (!app || !process.env.DISPLAY) {
  console.error('usage: node idle_cost_parts.mjs <kalvoren executable> [seconds=10]   (needs DISPLAY)')
  process.exit(2)
}
process.env.KALVOREN_EXECUTABLE = app
const seconds = Number(secondsArg || 10)
const { Session, sleep, until } = await import('../tests/e2e/harness.mjs')
const { coreShares } = await import('./app_cpu.mjs')

async function cost(session) {
  const each = await coreShares(session, seconds)
  return `${each.reduce((a, b) => a + b, 0).toFixed(1).padStart(5)} %   (${each.map((v) => v.toFixed(1)).join(' + ')})`
}

// The head's sheen: at rest the page moves it at each head tick.
const sheen = `document.querySelector('.panel .head').getAnimations().find((a) => a.animationName === 'sweep')`

const changes = [
  ['as shipped', ''],
  // The same sweep at every frame, as an animation of its own that the head ticks leave alone.
  ['sheen at every frame', `${sheen}.cancel()
    window.__everyFrame = document.querySelector('.panel .head').animate(
      [{ backgroundPosition: '100% 0' }, { backgroundPosition: '0 0' }], { duration: 4200, delay: -900, iterations: Infinity })`],
  ['  in steps, 30 a second', `window.__everyFrame.effect.updateTiming({ easing: 'steps(126)' })`],
  ['  in steps, 11 a second, not with the ticks', `window.__everyFrame.effect.updateTiming({ easing: 'steps(46)' })`],
  ['sheen still (the ticks only)', `window.__everyFrame.cancel()`],
  ['  and the field hidden', `document.querySelector('.ascii-field').style.visibility = 'hidden'`],
  ['  and the head hidden', `document.querySelector('.panel .head').style.visibility = 'hidden'`],
  // The floor of any sheen that repaints the head's box at every frame: a plain gradient over a
  // box of the head's size, sliding at 60 frames a second, with no text and nothing else moving.
  ['the head box repainted at 60 fps', `const l = setTimeout(() => {}, 0); for (let i = 1; i <= l; i++) clearTimeout(i)
    const head = document.querySelector('.panel .head'), r = head.getBoundingClientRect()
    const box = document.createElement('div')
    box.style.cssText = 'position:fixed;left:' + r.left + 'px;top:' + r.top + 'px;width:' + r.width + 'px;height:' + r.height +
      'px;background:linear-gradient(115deg,#bbb 32%,#fff 50%,#bbb 68%);background-size:300% 100%'
    document.body.append(box)
    box.animate([{ backgroundPosition: '100% 0' }, { backgroundPosition: '0 0' }], { duration: 4200, iterations: Infinity })`],
  ['  the same box 20 x 20 px', `document.body.lastElementChild.style.width = document.body.lastElementChild.style.height = '20px'`],
]

const session = await Session.start()
try {
  await until('the panel at rest', () => session.run(
    `return !!document.querySelector('.panel .head.breathe') && !document.querySelector('.splash-overlay')`), { timeout: 30000 })
  await sleep(3000)
  const size = await session.run(`const r = document.querySelector('.panel .head').getBoundingClientRect()
    return Math.round(r.width) + ' x ' + Math.round(r.height)`)
  console.log(`% of one core over ${seconds} s (UI process + web processes); the head's box is ${size} px`)
  for (const [what, script] of changes) {
    if (script) await session.run(script)
    await sleep(1500)
    console.log(`${what.padEnd(44)} ${await cost(session)}`)
  }
} finally {
  await session.close()
}
