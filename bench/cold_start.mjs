#!/usr/bin/env node
// Cold start to page loaded: the application against a bare WebKitGTK window that loads the same
// page from a custom scheme (bench/floor_webview), alternating, in one run. Also sums the memory
// (PSS) of every process of each program at the moment its page has loaded.
//
//   node bench/cold_start.mjs <kalvoren executable> <floor_webview executable> [runs]
import { spawn } from 'node:child_process'
import { readFileSync, readdirSync } from 'node:fs'

const [app, floor, runsArg] = process.argv.slice(2)
const runs = Number(runsArg || 10)
if (!app || !floor || !process.env.DISPLAY) {
  console.error('usage: node cold_start.mjs <app> <floor> [runs]   (needs DISPLAY)')
  process.exit(2)
}

function descendants(pid) {
  const parents = new Map()
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1])
      parents.set(Number(entry), ppid)
    } catch {}
  }
  const all = [pid]
  for (let i = 0; i < all.length; ++i)
    for (const [child, parent] of parents) if (parent === all[i]) all.push(child)
  return all
}

function pssKiB(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8')
    return Number(rollup.match(/^Pss:\s+(\d+)/m)[1])
  } catch {
    return 0
  }
}

function once(executable, env) {
  return new Promise((resolve, reject) => {
    const started = process.hrtime.bigint()
    const child = spawn(executable, [], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'ignore'] })
    let out = ''
    const timer = setTimeout(() => { child.kill('SIGKILL'); reject(new Error(`${executable}: no load`)) }, 30000)
    child.stdout.on('data', (d) => {
      out += d
      if (!out.includes('page loaded')) return
      const ms = Number(process.hrtime.bigint() - started) / 1e6
      const processes = descendants(child.pid)
      const kib = processes.reduce((sum, pid) => sum + pssKiB(pid), 0)
      clearTimeout(timer)
      child.kill('SIGKILL')
      for (const pid of processes.slice(1)) try { process.kill(pid, 'SIGKILL') } catch {}
      child.on('exit', () => resolve({ ms, kib, processes: processes.length }))
      out = ''
    })
  })
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const results = { app: [], floor: [] }
await once(app, { KALVOREN_REPORT_LOAD: '1' }) // warm the file cache for both
await once(floor, {})
for (let i = 0; i < runs; ++i) {
  results.app.push(await once(app, { KALVOREN_REPORT_LOAD: '1' }))
  results.floor.push(await once(floor, {}))
}
for (const [name, list] of Object.entries(results)) {
  console.log(`${name.padEnd(6)} start to page loaded: median ${median(list.map((r) => r.ms)).toFixed(1)} ms` +
    `  memory at load: median ${(median(list.map((r) => r.kib)) / 1024).toFixed(1)} MiB PSS over ${list[0].processes} processes`)
}
const ratio = median(results.app.map((r) => r.ms)) / median(results.floor.map((r) => r.ms))
console.log(`cold start ratio app / floor: ${ratio.toFixed(3)} (target at most 1.15), ${runs} runs each`)
