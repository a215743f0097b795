#!/usr/bin/env node
// The bridge in the real web view, each figure against its floor in the same page and run:
//  - app_info round trips per second vs. fetch() of a small app:// asset;
//  - a channel delivering 10,000 small messages and 100 messages of 64 KiB, in order, vs. the
//    same number of bare script evaluations from native code.
//
//   node bench/bridge_bench.mjs <kalvoren executable of a test build>   (needs DISPLAY)
import { Session, until } from '../tests/e2e/harness.mjs'

const session = await Session.start()
const inPage = (body) =>
  session.runAsync(`const done = arguments[arguments.length - 1];
    const bridge = window.__BRIDGE__;
    (async () => { ${body} })().then(done, (e) => done({ thrown: String(e) }));`)

try {
  await until('the page', () => session.run('return document.readyState === "complete" && !!window.__BRIDGE__'))
  const asset = await session.run(`return [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.getAttribute('href'))[0]`)

  const roundTrips = await inPage(`
    const rate = async (call, ms = 3000) => {
      for (let i = 0; i < 50; ++i) await call()   // warm up
      let n = 0
      const start = performance.now()
      while (performance.now() - start < ms) { await call(); ++n }
      return n / ((performance.now() - start) / 1000)
    }
    const results = { app_info: [], fetch: [] }
    for (let round = 0; round < 3; ++round) {
      results.app_info.push(await rate(() => bridge.invoke('app_info')))
      results.fetch.push(await rate(() => fetch('${asset}').then((r) => r.arrayBuffer())))
    }
    return results`)
  const best = (xs) => Math.max(...xs)
  console.log(`app_info round trips: ${best(roundTrips.app_info).toFixed(0)}/s`)
  console.log(`fetch of ${asset}:    ${best(roundTrips.fetch).toFixed(0)}/s`)
  console.log(`ratio app_info / fetch: ${(best(roundTrips.app_info) / best(roundTrips.fetch)).toFixed(3)} (target at least 0.8)`)

  for (const [name, messages] of [
    ['10,000 small messages', Array.from({ length: 10000 }, () => ({ json: 32 }))],
    ['100 messages of 64 KiB', Array.from({ length: 100 }, () => ({ json: 65536 }))],
  ]) {
    const result = await inPage(`
      const count = ${messages.length}
      const channel = () => new Promise((resolve) => {
        let next = 0
        const early = new Map()
        const start = performance.now()
        const id = bridge.transformCallback((item) => {
          if (item.end) return
          early.set(item.index, item.message)
          while (early.has(next)) { early.delete(next); ++next }
          if (next === count) { bridge.unregisterCallback(id); resolve(performance.now() - start) }
        })
        bridge.invoke('test_channel', { onEvent: '__CHANNEL__:' + id, messages: ${JSON.stringify(messages)} })
      })
      const bare = () => new Promise((resolve) => {
        let seen = 0
        const start = performance.now()
        window.__benchReceive = () => { if (++seen === count) resolve(performance.now() - start) }
        bridge.invoke('test_evaluate', { function: '__benchReceive', count })
      })
      const runs = { channel: [], bare: [] }
      for (let round = 0; round < 3; ++round) { runs.channel.push(await channel()); runs.bare.push(await bare()) }
      return runs`)
    const ms = (xs) => Math.min(...xs)
    const perSecond = (t) => (messages.length / (t / 1000)).toFixed(0)
    console.log(`channel, ${name}: ${perSecond(ms(result.channel))} messages/s; bare evaluations: ${perSecond(ms(result.bare))}/s; ratio ${(ms(result.bare) / ms(result.channel)).toFixed(3)}`)
  }
} finally {
  await session.close()
}
