#!/usr/bin/env node
// The download of a 200 MB update archive from the page in the real window, through
// `plugin:updater|download` with a channel, from the call to its answer (the archive downloaded
// and verified), next to its peer in the same run: the curl tool writing the same archive to a
// file, then `minisign -V` on it. Rounds alternate; medians and their ratio are printed, with the
// number of events the page received and the longest gap between two animation frames of the page
// while the download ran (against the same while the tools ran, and while the page was idle).
//
// The application verifies against the public key compiled into it, so it must be a test build
// that trusts the bench key in KALVOREN_BENCH_KEYS (default build/bench-dl: bench.key, bench.pub;
// see the Benchmarks section of the README).
//
//   KALVOREN_EXECUTABLE=<that build> node bench/update_download_page.mjs [rounds] [megabytes]   (needs DISPLAY)
import { execFile, execFileSync } from 'node:child_process'
import { promisify } from 'node:util'
import { createServer } from 'node:https'
import { randomFillSync } from 'node:crypto'
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { loadavg, tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const rounds = Number(process.argv[2] || 4)
const size = Number(process.argv[3] || 200) * 1000 * 1000
const root = resolve(dirname(fileURLToPath(import.meta.url)), '..')
const keys = resolve(root, process.env.KALVOREN_BENCH_KEYS || 'build/bench-dl')
const secretKey = join(keys, 'bench.key')
const publicKey = join(keys, 'bench.pub')
if (!existsSync(secretKey) || !existsSync(publicKey)) throw new Error(`no bench key in ${keys}; see the README's Benchmarks`)

const load = () => loadavg().map((l) => l.toFixed(2)).join(' ')
console.log(`load average at start: ${load()}`)
const dir = mkdtempSync(join(tmpdir(), 'kalvoren-dlbench-'))
const openssl = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'ignore' })
openssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', 'ca.key',
  '-out', 'ca.pem', '-days', '2', '-subj', '/CN=bench CA', '-addext', 'basicConstraints=critical,CA:TRUE')
openssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-keyout', 'server.key',
  '-out', 'server.csr', '-subj', '/CN=127.0.0.1')
writeFileSync(join(dir, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n')
openssl('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out',
  'server.pem', '-days', '2', '-extfile', 'ext.cnf')

// Random bytes, signed as releases are: prehashed, with the version in the trusted comment.
const archive = Buffer.allocUnsafe(size)
for (let offset = 0; offset < size; offset += 1 << 16) randomFillSync(archive, offset, Math.min(1 << 16, size - offset))
const archiveFile = join(dir, 'archive')
const signatureFile = join(dir, 'archive.sig')
writeFileSync(archiveFile, archive)
execFileSync('minisign', ['-S', '-s', secretKey, '-m', archiveFile, '-x', signatureFile,
  '-t', 'timestamp:1\tfile:Kalvoren.app.tar.gz\tversion:0.2.0'], { stdio: 'ignore' })
const signature = readFileSync(signatureFile).toString('base64')
// The release list, signed by the same key as releases are.
let list  // set once the server's address is known
let listSignature
const { ownDataFolder, signList } = await import('../tests/e2e/release_list.mjs')
const removeDataFolder = ownDataFolder()

const server = createServer({ key: readFileSync(join(dir, 'server.key')), cert: readFileSync(join(dir, 'server.pem')) },
  (req, res) => {
    if (req.url === '/archive') {
      res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': size })
      // In pieces, as the socket drains: one write of it all takes node almost three times as long.
      let sent = 0
      const pump = () => {
        while (sent < size) {
          const more = res.write(archive.subarray(sent, sent + (1 << 20)))
          sent += 1 << 20
          if (!more) return res.once('drain', pump)
        }
        res.end()
      }
      pump()
      return
    }
    if (req.url === '/latest.json.minisig') return res.writeHead(200), res.end(listSignature)
    res.writeHead(200, { 'content-type': 'application/json' })
    res.end(list)
  })
server.on('connection', (socket) => socket.setNoDelay(true))
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
const origin = `https://127.0.0.1:${server.address().port}`
list = JSON.stringify({ version: '0.2.0', notes: 'bench', pub_date: '2024-01-02T03:04:05Z',
  platforms: { 'linux-x86_64': { url: `${origin}/archive`, signature } } })
listSignature = signList({ dir, key: secretKey }, list)
process.env.SSL_CERT_FILE = join(dir, 'ca.pem')
delete process.env.SSL_CERT_DIR
process.env.KALVOREN_TEST_UPDATE_ENDPOINT = `${origin}/latest.json`

// The tools run asynchronously: the server answering them runs in this process.
const run = promisify(execFile)
async function peer() {
  const file = join(dir, 'downloaded')
  rmSync(file, { force: true })
  const start = process.hrtime.bigint()
  await run('curl', ['-sSf', '--cacert', join(dir, 'ca.pem'), '-o', file, `${origin}/archive`])
  const downloaded = process.hrtime.bigint()
  await run('minisign', ['-V', '-q', '-p', publicKey, '-m', file, '-x', signatureFile])
  const end = process.hrtime.bigint()
  return { curl: Number(downloaded - start) / 1e6, both: Number(end - start) / 1e6 }
}

const { Session, until, sleep } = await import('../tests/e2e/harness.mjs')
const session = await Session.start()
const inPage = (body) => session.runAsync(`const done = arguments[arguments.length - 1];
  (async () => { ${body} })().then(done, (e) => done({ thrown: String(e) }))`)
try {
  await until('the page', () => session.run('return document.readyState === "complete" && !!window.__BRIDGE__'))
  await sleep(3000)  // the splash plays while these run; the page's own update check is answered
  // Every animation frame's time, from now on.
  await session.run(`window.__frames = []
    const tick = (t) => { window.__frames.push(t); requestAnimationFrame(tick) }
    requestAnimationFrame(tick)`)
  // The longest gap between two frames within [from, to], counting the frames just outside, and
  // the median gap (the usual frame interval).
  const frameGaps = `(from, to) => {
      const f = window.__frames
      let first = f.findLastIndex((t) => t <= from), last = f.findIndex((t) => t >= to)
      if (first < 0) first = 0
      if (last < 0) last = f.length - 1
      const gaps = []
      for (let i = first + 1; i <= last; ++i) gaps.push(f[i] - f[i - 1])
      gaps.sort((a, b) => a - b)
      return { gap: gaps.at(-1) ?? 0, usual: gaps[Math.floor(gaps.length / 2)] ?? 0 }
    }`

  // The peer, with the page's longest frame gap while it ran: the same load on the machine
  // without the application doing the work.
  const peerWithGap = async () => {
    const from = await session.run('return performance.now()')
    const times = await peer()
    const to = await session.run('return performance.now()')
    await sleep(50)
    return { ...times, ...await session.run(`return (${frameGaps})(arguments[0], arguments[1])`, from, to) }
  }

  const download = () => inPage(`const bridge = window.__BRIDGE__
    const offer = await bridge.invoke('plugin:updater|check')
    if (!offer) throw new Error('no offer')
    const events = { Started: 0, Progress: 0, Finished: 0 }
    let bytes = 0, next = 0
    const early = new Map()
    const deliver = (event) => { events[event.event] += 1; if (event.event === 'Progress') bytes += event.data.chunkLength }
    const id = bridge.transformCallback((item) => {
      if (item.end) return
      early.set(item.index, item.message)
      while (early.has(next)) { deliver(early.get(next)); early.delete(next); ++next }
    })
    const from = performance.now()
    const rid = await bridge.invoke('plugin:updater|download', { rid: offer.rid, onEvent: '__CHANNEL__:' + id })
    const to = performance.now()
    await new Promise((r) => requestAnimationFrame(r))
    await new Promise((r) => setTimeout(r, 50))  // events still on their way are counted
    bridge.unregisterCallback(id)
    await bridge.invoke('plugin:resources|close', { rid })
    await bridge.invoke('plugin:resources|close', { rid: offer.rid })
    return { ms: to - from, events, bytes, ...(${frameGaps})(from, to) }`)

  // Warm-up: the connection's first use, the file system; and whether the build trusts the key.
  const first = await download()
  if (first.thrown) {
    throw new Error(`${first.thrown}\n(the application must be built with -DKALVOREN_UPDATE_PUBKEY=` +
      `${readFileSync(publicKey).toString('base64')}: bench/update_download_app.sh)`)
  }
  await peerWithGap()
  const ours = []
  const peers = []
  console.log('round   page ms   events  frame gap ms   curl ms   curl+minisign ms  frame gap ms')
  for (let round = 0; round < rounds; ++round) {
    let mine, theirs
    if (round % 2 === 0) {
      mine = await download()
      theirs = await peerWithGap()
    } else {
      theirs = await peerWithGap()
      mine = await download()
    }
    if (mine.thrown) throw new Error(mine.thrown)
    if (mine.bytes !== size) throw new Error(`the page counted ${mine.bytes} bytes, not ${size}`)
    ours.push(mine)
    peers.push(theirs)
    const total = mine.events.Started + mine.events.Progress + mine.events.Finished
    console.log(`${String(round + 1).padStart(5)} ${mine.ms.toFixed(0).padStart(9)} ${String(total).padStart(8)}` +
      ` ${mine.gap.toFixed(1).padStart(14)} ${theirs.curl.toFixed(0).padStart(9)} ${theirs.both.toFixed(0).padStart(18)} ${theirs.gap.toFixed(1).padStart(13)}`)
  }
  const idle = await inPage(`const from = performance.now()
    await new Promise((r) => setTimeout(r, 2000))
    await new Promise((r) => requestAnimationFrame(r))
    return (${frameGaps})(from, performance.now())`)
  const median = (xs) => {
    const s = [...xs].sort((a, b) => a - b)
    return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
  }
  const page = median(ours.map((o) => o.ms))
  const both = median(peers.map((p) => p.both))
  const e = ours.at(-1).events
  console.log(`\nmedians over ${rounds} rounds of ${statSync(archiveFile).size} bytes (load average now ${load()}):`)
  console.log(`download from the page, call to answer:  ${page.toFixed(0)} ms`)
  console.log(`curl -o file:                            ${median(peers.map((p) => p.curl)).toFixed(0)} ms`)
  console.log(`curl -o file, then minisign -V:          ${both.toFixed(0)} ms`)
  console.log(`ratio page / (curl + minisign):          ${(page / both).toFixed(3)}`)
  console.log(`events the page received:                ${e.Started} Started, ${e.Progress} Progress, ${e.Finished} Finished`)
  const gaps = (runs) => `${Math.max(...runs.map((r) => r.gap)).toFixed(1)} ms (median of the rounds ` +
    `${median(runs.map((r) => r.gap)).toFixed(1)} ms; usual interval ${median(runs.map((r) => r.usual)).toFixed(1)} ms)`
  console.log(`longest gap between animation frames:    ${gaps(ours)} during the page's downloads;`)
  console.log(`                                         ${gaps(peers)} while the tools ran;`)
  console.log(`                                         ${idle.gap.toFixed(1)} ms (usual ${idle.usual.toFixed(1)} ms) in 2 s idle afterwards`)
} finally {
  await session.close()
  server.close()
  removeDataFolder()
  rmSync(dir, { recursive: true, force: true })
}
