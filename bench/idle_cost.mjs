#!/usr/bin/env node
// What the application costs while nobody touches it: CPU time (utime + stime from /proc) of the
// application and its WebKit processes over a window of time, as % of one core, in the real window
// under the test screen, each scene against the floor of the same page with its CSS animations
// paused and its timers stopped, in the same run:
//  - the conversation panel at rest, then while another X client has the focus (inactive), then
//    minimised;
//  - the splash held in its breathing (its script started afresh, its 2200 ms completion withheld);
//  - the floors: the panel, then the held splash, stopped.
// With a second executable (another test build, say the one before a change), the two run
// alternately, one run each in turn, and the medians are printed side by side with their ratio.
//
//   node bench/idle_cost.mjs <kalvoren executable of a test build> [runs] [seconds] [other executable]   (needs DISPLAY)
import { spawn } from 'node:child_process'
import { readFileSync } from 'node:fs'

const [app, runsArg, secondsArg, other] = process.argv.slice(2)
if (!app || !process.env.DISPLAY) {
  console.error('usage: node idle_cost.mjs <kalvoren executable> [runs=2] [seconds=20] [other executable]   (needs DISPLAY)')
  process.exit(2)
}
process.env.KALVOREN_EXECUTABLE = app
const runs = Number(runsArg || 2)
const seconds = Number(secondsArg || 20)
const { Session, appWindows, sleep, until, x } = await import('../tests/e2e/harness.mjs')
const { restartPage, stopPage } = await import('../tests/e2e/page_control.mjs')
const { coreShares } = await import('./app_cpu.mjs')

function loadAverage() {
  return readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')
}

/** % of one core used by the application's processes over `seconds`. */
async function cost(session) {
  return (await coreShares(session, seconds)).reduce((a, b) => a + b, 0)
}

const panelAtRest = () =>
  session.run(`return !!document.querySelector('.panel .head.breathe') && !document.querySelector('.splash-overlay')`)
const ask = (command) =>
  session.runAsync(`const done = arguments[0]; window.__BRIDGE__.invoke('${command}', { label: 'main' }).then(done, () => done(null))`)

const focused = () => session.run('return document.hasFocus()')

// Another X client (x11-utils' xmessage) takes the focus while the panel rests behind it.
async function measureInactive(id) {
  const other = spawn('xmessage', ['-geometry', '+40+40', 'another program'], { stdio: 'ignore' })
  try {
    const [otherId] = await until('the other window', () => {
      const ids = x('xdotool', 'search', '--onlyvisible', '--name', '^xmessage$').split('\n').filter(Boolean)
      return ids.length ? ids : null
    }, { timeout: 5000 })
    x('xdotool', 'windowactivate', '--sync', otherId)
    await until('the window to lose the focus', async () => !(await focused()), { timeout: 5000 })
    await sleep(2000)
    return await cost(session)
  } finally {
    other.kill()
    x('xdotool', 'windowactivate', '--sync', id)
    await until('the focus back', focused, { timeout: 5000 })
    await sleep(2000)
  }
}

const scenes = () => ({ panel: [], inactive: [], minimised: [], splash: [], 'panel floor': [], 'splash floor': [] })
const builds = other ? [['other', other, scenes()], ['this', app, scenes()]] : [['this', app, scenes()]]
let session
for (let turn = 0; turn < runs * builds.length; turn++) {
  const [name, binary, results] = builds[turn % builds.length]
  const run = Math.floor(turn / builds.length) + 1
  session = await Session.start({ binary })
  try {
    await until('the panel at rest', panelAtRest, { timeout: 30000 })
    await sleep(3000)
    results.panel.push(await cost(session))

    const [id] = appWindows()
    results.inactive.push(await measureInactive(id))
    await ask('plugin:window|minimize')
    await until('minimised', () => ask('plugin:window|is_minimized'), { timeout: 5000 })
    await sleep(2000)
    results.minimised.push(await cost(session))
    x('xdotool', 'windowactivate', id)
    await until('shown again', async () => !(await ask('plugin:window|is_minimized')), { timeout: 5000 })
    await sleep(2000)

    await stopPage(session)
    await sleep(2000)
    results['panel floor'].push(await cost(session))

    await restartPage(session, { withholdMs: 2200 })
    await until('the splash breathing', () =>
      session.run(`return !!document.querySelector('.splash__emblem.breathe')`), { timeout: 10000 })
    await sleep(1000)
    results.splash.push(await cost(session))

    await stopPage(session)
    await sleep(2000)
    results['splash floor'].push(await cost(session))
  } finally {
    await session.close()
  }
  console.log(`${builds.length > 1 ? `${name} ` : ''}run ${run}: ${Object.entries(results).map(([k, v]) => `${k} ${v.at(-1).toFixed(1)} %`).join(', ')}` +
    `  (load average ${loadAverage()})`)
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)]
console.log(`CPU of the application's processes, % of one core over ${seconds} s, median of ${runs} runs:`)
for (const [scene, floor] of [['panel', 'panel floor'], ['inactive', 'panel floor'], ['minimised', 'panel floor'],
  ['splash', 'splash floor']]) {
  for (const [name, , results] of builds) {
    console.log(`${builds.length > 1 ? `${name} `.padEnd(6) : ''}${scene.padEnd(10)} ` +
      `${median(results[scene]).toFixed(1).padStart(6)} %   floor ${median(results[floor]).toFixed(1).padStart(5)} %   ` +
      `(${results[scene].map((v) => v.toFixed(1)).join(', ')})`)
  }
  if (builds.length > 1) {
    const [theirs, ours] = builds.map(([, , results]) => median(results[scene]))
    console.log(`      ${scene.padEnd(10)} this / other ${(ours / theirs).toFixed(2)}`)
  }
}
