// The whole update as a person sees it, in the real window: 0.1.0 installed in a folder of the
// test's own offers 0.2.0 (made by the release tool, served over HTTPS on loopback), downloads it
// with a rising percentage, installs it and restarts into it; a tampered archive is refused and
// leaves the installed bundle as it was.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { cpSync, mkdtempSync, readFileSync, readlinkSync, readdirSync, statSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { Session, until, noWindowsLeft, executable, sleep, x } from './harness.mjs'
import { startHttpsServer } from './https_server.mjs'

const next = process.env.KALVOREN_NEXT_BUNDLE
const source = process.env.KALVOREN_SOURCE_DIR
if (!next || !source) throw new Error('KALVOREN_NEXT_BUNDLE and KALVOREN_SOURCE_DIR are not set')
const builtBundle = dirname(dirname(dirname(executable)))
const work = mkdtempSync(join(tmpdir(), 'kalvoren-update-e2e-'))

let server
let manifest
let archive
let served  // what the server sends for the archive

before(async () => {
  const key = join(work, 'release.key')
  const pub = join(work, 'release.pub')
  execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', key], { stdio: 'ignore' })
  // The archive goes out in small pieces with pauses, so that the download can be watched.
  server = await startHttpsServer(async (req, res) => {
    if (req.url === '/latest.json') {
      res.writeHead(200, { 'content-type': 'application/json' })
      return res.end(manifest)
    }
    if (req.url !== '/release/Kalvoren.app.tar.gz') {
      res.writeHead(404)
      return res.end()
    }
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': served.length })
    const piece = Math.ceil(served.length / 40)
    for (let at = 0; at < served.length && !res.destroyed; at += piece) {
      res.write(served.subarray(at, at + piece))
      await sleep(50)
    }
    res.end()
  })
  const out = join(work, 'release')
  execFileSync('bash', [join(source, 'tools/make_release.sh'), '--bundle', next, '--version', '0.2.0',
    '--secret-key', key, '--public-key', pub, '--base-url', `${server.origin}/release`, '--out', out,
    '--no-password'], { stdio: 'ignore' })
  manifest = readFileSync(join(out, 'latest.json'), 'utf8')
  archive = readFileSync(join(out, 'Kalvoren.app.tar.gz'))
  process.env.SSL_CERT_FILE = server.caFile
  process.env.KALVOREN_TEST_UPDATE_ENDPOINT = `${server.origin}/latest.json`
  process.env.KALVOREN_TEST_UPDATE_PUBKEY = readFileSync(pub).toString('base64')
})
after(() => server?.close())

// 0.1.0 copied into a folder of its own, as a user's installation.
function install(name) {
  const bundle = join(work, name, 'Kalvoren.app')
  cpSync(builtBundle, bundle, { recursive: true, verbatimSymlinks: true })
  return bundle
}

const programOf = (bundle) => join(bundle, 'Contents/MacOS/kalvoren')
const versionOnDisk = (bundle) =>
  readFileSync(join(bundle, 'Contents/Info.plist'), 'utf8').match(/CFBundleVersion<\/key>\s*<string>([^<]*)/)[1]
const badge = (session) => session.run(`const b = document.querySelector('.update-badge');
  return b ? { text: b.textContent, title: b.getAttribute('title') } : null`)
const clickBadge = (session) => session.run(`document.querySelector('.update-badge--action').click()`)
// A restart ends the program under the session: the click comes a moment after the script has
// answered, and an answer lost to the ending program does not count.
const clickRestart = (session) =>
  session.run(`setTimeout(() => document.querySelector('.update-badge--action').click(), 300)`).catch(() => {})

async function offered(session) {
  return until('the offer', async () => (await badge(session))?.text === 'UPDATE TO V0.2.0', { timeout: 60000 })
}

// Every badge text seen until `last` shows.
async function watchBadge(session, last) {
  const seen = []
  await until(`"${last}"`, async () => {
    const now = await badge(session)
    if (now && seen.at(-1)?.text !== now.text) seen.push(now)
    return now?.text === last
  }, { timeout: 60000, interval: 20 })
  return seen
}

test('0.1.0 offers 0.2.0, downloads, installs and restarts into it', async () => {
  served = archive
  const bundle = install('good')
  let session = await Session.start({ binary: programOf(bundle) })
  try {
    await offered(session)
    await clickBadge(session)
    const seen = await watchBadge(session, 'RESTART TO UPDATE')
    const percentages = seen.map((s) => s.text.match(/^DOWNLOADING (\d+)%$/)).filter(Boolean).map((m) => Number(m[1]))
    assert.ok(percentages.length >= 2, `a rising percentage: ${JSON.stringify(seen)}`)
    assert.deepEqual(percentages, [...percentages].sort((a, b) => a - b))
    assert.ok(percentages.at(-1) > percentages[0])
    assert.equal(versionOnDisk(bundle), '0.2.0')
    assert.ok(statSync(programOf(bundle)).mode & 0o100, 'the new program keeps its executable bit')
    assert.equal(statSync(bundle).mode & 0o777, 0o755)
    assert.deepEqual(readdirSync(join(work, 'good')), ['Kalvoren.app'], 'no work directory is left beside it')

    const before = x('pgrep', '-f', programOf(bundle)).split('\n').filter(Boolean)
    await clickRestart(session)
    // The program ends and starts again from the installed bundle, with its arguments.
    const relaunched = await until('the relaunched program', () => {
      const pids = x('pgrep', '-f', programOf(bundle)).split('\n').filter((p) => p && !before.includes(p))
      return pids.length === 1 && pids[0]
    }, { timeout: 30000 })
    assert.equal(readlinkSync(`/proc/${relaunched}/exe`), programOf(bundle))
    const args = readFileSync(`/proc/${relaunched}/cmdline`, 'utf8').split('\0').filter(Boolean)
    assert.deepEqual(args, [programOf(bundle), '--automation'])
    await until('the old program to end', () => before.every((pid) => !x('ps', '-o', 'pid=', '-p', pid)))
  } finally {
    // Whatever runs from this installation, the relaunched program among it, goes.
    x('pkill', '-f', programOf(bundle))
    await session.close()
  }
  await noWindowsLeft()

  // The installed bundle is the new version: its header says so.
  session = await Session.start({ binary: programOf(bundle) })
  try {
    const version = await until('the panel', () => session.run(`const v = document.querySelector('.panel-header__version');
      return v && v.textContent.startsWith('V0') && v.textContent`), { timeout: 30000 })
    assert.equal(version, 'V0.2.0')
  } finally {
    await session.close()
  }
})

test('a tampered archive shows "UPDATE FAILED" and leaves the installed bundle as it was', async () => {
  served = Buffer.from(archive)
  served[served.length >> 1] ^= 0x01
  const bundle = install('tampered')
  const programBefore = readFileSync(programOf(bundle))
  const session = await Session.start({ binary: programOf(bundle) })
  try {
    await offered(session)
    await clickBadge(session)
    await watchBadge(session, 'UPDATE FAILED')
    assert.deepEqual(await badge(session), { text: 'UPDATE FAILED', title: 'The signature verification failed' })
    assert.equal(versionOnDisk(bundle), '0.1.0')
    assert.ok(readFileSync(programOf(bundle)).equals(programBefore))
    assert.deepEqual(readdirSync(join(work, 'tampered')), ['Kalvoren.app'])
  } finally {
    await session.close()
  }
})

test('a download from the page: Started, gathered Progress and Finished arrive in order on its channel', async () => {
  served = archive
  const bundle = install('events')
  const session = await Session.start({ binary: programOf(bundle) })
  try {
    await until('the bridge', () => session.run('return !!window.__BRIDGE__'))
    const { items, answer } = await session.runAsync(`const done = arguments[0]
      const bridge = window.__BRIDGE__
      const items = []
      let ended
      const end = new Promise((r) => (ended = r))
      const id = bridge.transformCallback((item) => {
        items.push(item)
        if (item.end) ended()
      })
      bridge.invoke('plugin:updater|check').then(async (offer) => {
        const answer = await bridge.invoke('plugin:updater|download', { rid: offer.rid, onEvent: '__CHANNEL__:' + id })
        await end
        done({ items, answer })
      }).catch((failure) => done({ items, answer: { failure } }))`)
    assert.equal(typeof answer, 'number', JSON.stringify(answer))
    assert.deepEqual(items.map((i) => i.index), items.map((_, n) => n), 'arrival in index order')
    const events = items.filter((i) => !i.end).map((i) => i.message)
    assert.deepEqual(events[0], { event: 'Started', data: { contentLength: archive.length } })
    assert.deepEqual(events.at(-1), { event: 'Finished' })
    const progress = events.slice(1, -1)
    assert.ok(progress.length >= 2 && progress.every((e) => e.event === 'Progress'))
    assert.equal(progress.reduce((sum, e) => sum + e.data.chunkLength, 0), archive.length)
    assert.deepEqual(items.at(-1), { end: true, index: items.length - 1 })
    assert.equal(versionOnDisk(bundle), '0.1.0', 'a download alone installs nothing')
  } finally {
    await session.close()
  }
})
