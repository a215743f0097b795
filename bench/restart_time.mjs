#!/usr/bin/env node
// The time from the click on "RESTART TO UPDATE" to the new version's window: with the restart
// watched by the previous version (as an update restarts now), and direct (the kept previous
// bundle taken away before the click, so that the ending program starts the new one itself, as
// before the watch), alternately (ABBA) in one run. Each round installs 0.2.0 over a fresh 0.1.0 from a
// release served on loopback.
//
//   KALVOREN_EXECUTABLE=<test build> KALVOREN_NEXT_BUNDLE=<its 0.2.0> KALVOREN_SOURCE_DIR=. \
//     ./scripts/with_display.sh node bench/restart_time.mjs [rounds]
import { execFileSync } from 'node:child_process'
import { cpSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { performance } from 'node:perf_hooks'

const rounds = Number(process.argv[2] || 5)
const { Session, appWindows, executable, startSessionBus, until, x } = await import('../tests/e2e/harness.mjs')
const { startHttpsServer } = await import('../tests/e2e/https_server.mjs')
const next = process.env.KALVOREN_NEXT_BUNDLE
const source = process.env.KALVOREN_SOURCE_DIR || '.'
const work = mkdtempSync(join(tmpdir(), 'kalvoren-restart-bench-'))

await startSessionBus()
execFileSync('minisign', ['-G', '-W', '-p', join(work, 'r.pub'), '-s', join(work, 'r.key')], { stdio: 'ignore' })
let manifest, manifestSignature, archive
const server = await startHttpsServer((req, res) => {
  if (req.url === '/latest.json') return res.writeHead(200, { 'content-type': 'application/json' }), res.end(manifest)
  if (req.url === '/latest.json.minisig') return res.writeHead(200), res.end(manifestSignature)
  res.writeHead(200, { 'content-type': 'application/octet-stream' })
  res.end(archive)
})
execFileSync('bash', [join(source, 'tools/make_release.sh'), '--bundle', next, '--version', '0.2.0', '--secret-key',
  join(work, 'r.key'), '--public-key', join(work, 'r.pub'), '--base-url', `${server.origin}/release`, '--out',
  join(work, 'release'), '--no-password'], { stdio: 'ignore' })
manifest = readFileSync(join(work, 'release/latest.json'), 'utf8')
manifestSignature = readFileSync(join(work, 'release/latest.json.minisig'))
// What the programs remember of the lists they accepted stays in the bench's folder.
process.env.XDG_DATA_HOME = join(work, 'data')
archive = readFileSync(join(work, 'release/Kalvoren.app.tar.gz'))
process.env.SSL_CERT_FILE = server.caFile
process.env.KALVOREN_TEST_UPDATE_ENDPOINT = `${server.origin}/latest.json`
process.env.KALVOREN_TEST_UPDATE_PUBKEY = readFileSync(join(work, 'r.pub')).toString('base64')

const badge = (s) => s.run(`return document.querySelector('.update-badge')?.textContent ?? null`)
const pidOf = (id) => Number(x('xdotool', 'getwindowpid', id).trim())

async function restartOnce(round, watched) {
  const bundle = join(work, `r${round}`, 'Kalvoren.app')
  cpSync(dirname(dirname(dirname(executable))), bundle, { recursive: true, verbatimSymlinks: true })
  const program = join(bundle, 'Contents/MacOS/kalvoren')
  const session = await Session.start({ binary: program, env: { KALVOREN_TEST_UNIQUE: '1' } })
  try {
    await until('the offer', async () => (await badge(session)) === 'UPDATE TO V0.2.0', { timeout: 60000 })
    await session.run(`document.querySelector('.update-badge--action').click()`)
    await until('the installation', async () => (await badge(session)) === 'RESTART TO UPDATE', { timeout: 60000 })
    if (!watched) rmSync(join(dirname(bundle), '.Kalvoren.app.previous'), { recursive: true })
    const old = session.app.child.pid
    const start = performance.now()
    await session.run(`document.querySelector('.update-badge--action').click()`).catch(() => {})
    await until('the new window', () => appWindows().some((id) => pidOf(id) !== old), { timeout: 60000, interval: 5 })
    const took = performance.now() - start
    // Ended before its watcher has seen the page, the new version would be undone.
    await until('the watcher to end', () => !x('pgrep', '-f', '--', `--watch-start ${bundle}`), { timeout: 60000 })
    return took
  } finally {
    x('pkill', '-f', program)
    await session.close().catch(() => {})
    await until('no window', () => appWindows().length === 0, { timeout: 30000 })
  }
}

const times = { direct: [], watched: [] }
for (let round = 0; round < rounds * 2; ++round) {
  // direct, watched, watched, direct, ...: neither is always the later of a pair.
  const watched = round % 4 === 1 || round % 4 === 2
  times[watched ? 'watched' : 'direct'].push(await restartOnce(round, watched))
}
server.close()
const median = (a) => [...a].sort((p, q) => p - q)[a.length >> 1]
const show = (a) => a.map((t) => t.toFixed(0)).join(' ')
console.log(`click on "RESTART TO UPDATE" to the new window, ${rounds} rounds each, alternating (ms):`)
console.log(`  direct (as before): median ${median(times.direct).toFixed(0)}  [${show(times.direct)}]`)
console.log(`  watched (now):      median ${median(times.watched).toFixed(0)}  [${show(times.watched)}]`)
console.log(`  watched / direct:   ${(median(times.watched) / median(times.direct)).toFixed(2)}`)
rmSync(work, { recursive: true, force: true })
process.exit(0)
