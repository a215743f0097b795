// Holds the page in the real window still, or starts it afresh under a clock that moves only when
// told, through WebDriver scripts: WebKit offers no way to run a script before the page's own.

// Runs in the page. Every timer, interval and frame request of the running page ends (their ids
// count up from 1 in WebKit), and every CSS animation pauses where it is.
function stopInPage() {
  const lastTimer = setTimeout(() => {}, 0)
  for (let id = 1; id <= lastTimer; id++) {
    clearTimeout(id)
    clearInterval(id)
  }
  const lastFrame = requestAnimationFrame(() => {})
  for (let id = 1; id <= lastFrame; id++) cancelAnimationFrame(id)
  for (const animation of document.getAnimations()) animation.pause()
}

// Runs in the page (asynchronously, the WebDriver callback last). Stops the running page, then runs
// its script again on a fresh root, so that the splash starts over. Options:
//  - held: the page's timers, frames and clock move only through window.__held.runFor(ms), in
//    steps of 16 ms (one frame) after each of which the page's queued work (React) may run;
//  - seed: Math.random becomes a seeded generator (window.__held.reseed(n) restarts it);
//  - withholdMs: timers of exactly this delay never fire (2200 holds the splash: its completion);
//  - shorten: [from, to]: timers and intervals of exactly `from` ms take `to` ms instead (the
//    update checks' six hours);
//  - noOverlayTransitions: the splash overlay fades without a transition, so its end comes from
//    the page's own timer rather than from the real clock.
async function restartInPage(options) {
  const done = arguments[arguments.length - 1]
  try {
    ;(stopInPage)()
    const settle = async () => {
      for (let i = 0; i < 5; i++) {
        await new Promise((resolve) => {
          const channel = new MessageChannel()
          channel.port1.onmessage = () => resolve()
          channel.port2.postMessage(null)
        })
      }
    }
    if (options.seed !== undefined) {
      let state = options.seed >>> 0
      Math.random = () => {
        state = (state + 0x6d2b79f5) >>> 0
        let t = state
        t = Math.imul(t ^ (t >>> 15), t | 1)
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61)
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296
      }
      window.__reseed = (seed) => (state = seed >>> 0)
    }
    if (options.shorten !== undefined) {
      const [from, to] = options.shorten
      for (const name of ['setTimeout', 'setInterval']) {
        const real = window[name].bind(window)
        window[name] = (fn, ms, ...args) => real(fn, Number(ms) === from ? to : ms, ...args)
      }
    }
    if (options.withholdMs !== undefined) {
      const realSetTimeout = window.setTimeout.bind(window)
      window.setTimeout = (fn, ms, ...args) =>
        Number(ms) === options.withholdMs ? realSetTimeout(() => {}, 2 ** 31 - 1) : realSetTimeout(fn, ms, ...args)
    }
    if (options.held) {
      let now = 0
      let nextId = 1
      const timers = new Map()
      const add = (fn, ms, args, every) => {
        const id = nextId++
        timers.set(id, { at: now + Math.max(0, Number(ms) || 0), fn, args, every })
        return id
      }
      window.setTimeout = (fn, ms, ...args) => add(fn, ms, args, 0)
      window.setInterval = (fn, ms, ...args) => add(fn, ms, args, Math.max(1, Number(ms) || 0))
      window.clearTimeout = window.clearInterval = (id) => void timers.delete(id)
      window.requestAnimationFrame = (fn) => add(() => fn(now), 16 - (now % 16), [], 0)
      window.cancelAnimationFrame = window.clearTimeout
      performance.now = () => now
      const runTo = (end) => {
        for (;;) {
          let due = null
          for (const [id, timer] of timers) {
            if (timer.at <= end && (!due || timer.at < due[1].at)) due = [id, timer]
          }
          if (!due) break
          const [id, timer] = due
          now = timer.at
          if (timer.every) timer.at += timer.every
          else timers.delete(id)
          if (typeof timer.fn === 'function') timer.fn(...timer.args)
        }
        now = end
      }
      window.__held = {
        async runFor(ms) {
          const end = now + ms
          while (now < end) {
            runTo(Math.min(end, now + 16))
            await settle()
          }
          return now
        },
        now: () => now,
      }
    }
    if (options.noOverlayTransitions) {
      const style = document.createElement('style')
      style.textContent = '.splash-overlay, .splash-overlay * { transition: none !important; }'
      document.head.append(style)
    }
    const old = document.getElementById('root')
    const root = old.cloneNode(false)
    old.replaceWith(root)
    // The app scheme ignores the query; a new one gives a fresh instance of the page's module.
    const script = document.querySelector('script[type=module]').getAttribute('src')
    await import(`${script}?restart=${Date.now()}`)
    await settle()
    done(true)
  } catch (error) {
    done({ thrown: String(error) })
  }
}

export function stopPage(session) {
  return session.run(`(${stopInPage})()`)
}

export async function restartPage(session, options = {}) {
  const answer = await session.runAsync(`const stopInPage = ${stopInPage}; return (${restartInPage}).apply(null, arguments)`, options)
  if (answer !== true) throw new Error(`restarting the page: ${JSON.stringify(answer)}`)
}

/** Moves the held clock of a restarted page; resolves with the page's time. */
export function runFor(session, ms) {
  return session.runAsync('const done = arguments[arguments.length - 1]; window.__held.runFor(arguments[0]).then(done)', ms)
}
