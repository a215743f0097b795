// The whole update as a person sees it, in the real window: 0.1.0 installed in a folder of the
// test's own offers 0.2.0 and its notes (made by the release tool, served over HTTPS on loopback),
// downloads it with a rising percentage, installs it and restarts into it; a tampered archive is
// refused and leaves the installed bundle as it was; a 0.2.0 that passes its check but does not come
// up at its real start is undone, and 0.1.0 runs again. The program keeps its one-instance rule here,
// on a session bus of the suite's own, so the restart must reach the new version's window through it.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { createHash } from 'node:crypto'
import { cpSync, lstatSync, mkdtempSync, readFileSync, readlinkSync, readdirSync, statSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { Session, appWindows, busNameOwner, until, noWindowsLeft, executable, sleep, startSessionBus, x } from './harness.mjs'
import { startHttpsServer } from './https_server.mjs'
import { ownDataFolder, signList } from './release_list.mjs'
import { restartPage } from './page_control.mjs'

const next = process.env.KALVOREN_NEXT_BUNDLE
const source = process.env.KALVOREN_SOURCE_DIR
if (!next || !source) throw new Error('KALVOREN_NEXT_BUNDLE and KALVOREN_SOURCE_DIR are not set')
const builtBundle = dirname(dirname(dirname(executable)))
const work = mkdtempSync(join(tmpdir(), 'kalvoren-update-e2e-'))

// The release's notes, as a publisher writes them: lines, and markup that must stay text.
const notes = 'Faster charts\n<b>Dark</b> tables <script>window.__ran = 1</script>'
let server
let manifest
let manifestSignature
let removeDataFolder
let archive
let served  // what the server sends for the archive
let pause = 50  // between the archive's pieces
let offering = true  // false: the list offers the running version, "no update"
let sameVersion  // that list and its signature
const counts = { offers: 0, offersWhileDownloading: 0, downloads: 0 }
let downloading = false

before(async () => {
  await startSessionBus()
  const key = join(work, 'release.key')
  const pub = join(work, 'release.pub')
  execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', key], { stdio: 'ignore' })
  // The archive goes out in small pieces with pauses, so that the download can be watched.
  server = await startHttpsServer(async (req, res) => {
    if (req.url === '/latest.json') {
      if (!offering) {
        res.writeHead(200, { 'content-type': 'application/json' })
        return res.end(sameVersion.list)
      }
      counts.offers++
      if (downloading) counts.offersWhileDownloading++
      res.writeHead(200, { 'content-type': 'application/json' })
      return res.end(manifest)
    }
    if (req.url === '/latest.json.minisig') {
      res.writeHead(200, { 'content-type': 'application/octet-stream' })
      return res.end(offering ? manifestSignature : sameVersion.signature)
    }
    if (req.url !== '/release/Kalvoren.app.tar.gz') {
      res.writeHead(404)
      return res.end()
    }
    counts.downloads++
    downloading = true
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': served.length })
    const piece = Math.ceil(served.length / 40)
    for (let at = 0; at < served.length && !res.destroyed; at += piece) {
      res.write(served.subarray(at, at + piece))
      await sleep(pause)
    }
    res.end()
    downloading = false
  })
  const out = join(work, 'release')
  writeFileSync(join(work, 'notes.txt'), `${notes}\n`)
  execFileSync('bash', [join(source, 'tools/make_release.sh'), '--bundle', next, '--version', '0.2.0',
    '--secret-key', key, '--public-key', pub, '--base-url', `${server.origin}/release`, '--out', out,
    '--notes-file', join(work, 'notes.txt'), '--no-password'], { stdio: 'ignore' })
  manifest = readFileSync(join(out, 'latest.json'), 'utf8')
  manifestSignature = readFileSync(join(out, 'latest.json.minisig'))
  // Signed at the same second as the release's list: the program takes both, in either order.
  const signedAt = Number(manifestSignature.toString().match(/^trusted comment: timestamp:(\d+)\t/m)[1])
  const list = JSON.stringify({ version: '0.1.0', url: `${server.origin}/release/Kalvoren.app.tar.gz`, signature: 's' })
  sameVersion = { list, signature: signList({ dir: work, key }, list, { timestamp: signedAt }) }
  removeDataFolder = ownDataFolder()
  archive = readFileSync(join(out, 'Kalvoren.app.tar.gz'))
  process.env.SSL_CERT_FILE = server.caFile
  process.env.KALVOREN_TEST_UPDATE_ENDPOINT = `${server.origin}/latest.json`
  process.env.KALVOREN_TEST_UPDATE_PUBKEY = readFileSync(pub).toString('base64')
})
after(() => {
  server?.close()
  removeDataFolder?.()
})

// 0.1.0 copied into a folder of its own, as a user's installation.
function install(name) {
  const bundle = join(work, name, 'Kalvoren.app')
  cpSync(builtBundle, bundle, { recursive: true, verbatimSymlinks: true })
  return bundle
}

const programOf = (bundle) => join(bundle, 'Contents/MacOS/kalvoren')
const keptOf = (bundle) => join(dirname(bundle), '.Kalvoren.app.previous')
const kIdentifier = 'com.tavelle.kalvoren'
const kCheckIntervalMs = 21_600_000
const versionOnDisk = (bundle) =>
  readFileSync(join(bundle, 'Contents/Info.plist'), 'utf8').match(/CFBundleVersion<\/key>\s*<string>([^<]*)/)[1]
const badge = (session) => session.run(`const b = document.querySelector('.update-badge');
  return b ? { text: b.textContent, title: b.getAttribute('title') } : null`)
// What the badge tells beside its label: its tooltip, the text that describes it to assistive
// technology, and whether anything of the notes' markup became an element or ran.
const told = (session) => session.run(`const b = document.querySelector('.update-badge')
  const described = document.getElementById(b.getAttribute('aria-describedby'))
  return { title: b.title, description: described && described.textContent,
    elements: document.querySelectorAll('.panel-header b, .panel-header script').length, ran: window.__ran ?? null }`)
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
  // As a user runs it: one instance per session. The relaunched program inherits the setting.
  let session = await Session.start({ binary: programOf(bundle), env: { KALVOREN_TEST_UNIQUE: '1' } })
  try {
    await until('the name on the bus', () => busNameOwner(kIdentifier) === session.app.child.pid)
    await offered(session)
    // The offer tells what the new version brings, as plain text, through the download to the restart.
    const whatsNew = `Kalvoren 0.2.0\n\n${notes}`
    assert.deepEqual(await told(session), { title: whatsNew, description: whatsNew, elements: 0, ran: null })
    await clickBadge(session)
    const seen = await watchBadge(session, 'RESTART TO UPDATE')
    assert.deepEqual(seen.filter((s) => s.title !== whatsNew), [], 'every state after the offer keeps the notes')
    assert.deepEqual(await told(session), { title: whatsNew, description: whatsNew, elements: 0, ran: null })
    const percentages = seen.map((s) => s.text.match(/^DOWNLOADING (\d+)%$/)).filter(Boolean).map((m) => Number(m[1]))
    assert.ok(percentages.length >= 2, `a rising percentage: ${JSON.stringify(seen)}`)
    assert.deepEqual(percentages, [...percentages].sort((a, b) => a - b))
    assert.ok(percentages.at(-1) > percentages[0])
    assert.equal(versionOnDisk(bundle), '0.2.0')
    assert.ok(statSync(programOf(bundle)).mode & 0o100, 'the new program keeps its executable bit')
    assert.equal(statSync(bundle).mode & 0o777, 0o755)
    assert.deepEqual(readdirSync(join(work, 'good')), ['.Kalvoren.app.previous', 'Kalvoren.app'],
      'the previous version is kept beside it, and no work directory is left')
    assert.equal(versionOnDisk(keptOf(bundle)), '0.1.0')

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
    // The new version did not hand over to the ending one: it owns the name and shows its window.
    await until('the new program to own the name', () => busNameOwner(kIdentifier) === Number(relaunched))
    await until('the new window', () => appWindows().length === 1, { timeout: 30000 })
    // It came up: the previous version stays kept until the next update.
    await until('the watcher to end', () => !x('pgrep', '-f', '--', '--watch-start'))
    assert.equal(versionOnDisk(keptOf(bundle)), '0.1.0')
    assert.equal(versionOnDisk(bundle), '0.2.0')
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

// An impatient user, run in the page: whenever the badge offers the update, it is clicked, until
// the installation has ended one way or the other. Every badge text is kept.
function impatientUser() {
  const user = (window.__impatient = { clicks: 0, seen: [], final: null })
  const look = () => {
    const badge = document.querySelector('.update-badge')
    if (!badge) return
    const text = badge.textContent
    if (user.seen.at(-1) !== text) user.seen.push(text)
    if (text === 'RESTART TO UPDATE' || text === 'UPDATE FAILED') {
      user.final = text
      observer.disconnect()
    } else if (badge.tagName === 'BUTTON') {
      user.clicks++
      badge.click()
    }
  }
  const observer = new MutationObserver(look)
  observer.observe(document.body, { subtree: true, childList: true, characterData: true })
}

test('checks that answer during a download leave its one installation running, and their offers are closed', async () => {
  served = archive
  pause = 150
  offering = false
  const bundle = install('impatient')
  const session = await Session.start({ binary: programOf(bundle) })
  try {
    // The page from its start again, checking every second instead of every six hours. The page
    // it replaces has mounted its watcher, whose check was offered nothing, before it stops: so
    // no watcher of it is left to be offered anything later.
    await until('the panel', () => session.run(`const v = document.querySelector('.panel-header__version')
      return !!v && v.textContent.startsWith('V')`), { timeout: 30000 })
    await sleep(500)
    await restartPage(session, { shorten: [kCheckIntervalMs, 1000] })
    await session.run(`(${impatientUser})()`)
    Object.assign(counts, { offers: 0, offersWhileDownloading: 0, downloads: 0 })
    offering = true
    const final = await until('the installation to end', () => session.run('return window.__impatient.final'),
      { timeout: 90000, interval: 50 })
    offering = false
    const { clicks, seen } = await session.run('return window.__impatient')
    assert.ok(counts.offersWhileDownloading >= 2, `checks answered during the download: ${JSON.stringify(counts)}`)
    assert.equal(final, 'RESTART TO UPDATE', JSON.stringify(seen))
    assert.equal(counts.downloads, 1, `one installation: ${JSON.stringify(seen)}`)
    assert.equal(clicks, 1, JSON.stringify(seen))
    assert.equal(versionOnDisk(bundle), '0.2.0')

    // Offers are numbered from 1 in the window's table, and this page was the only one offered
    // anything. It holds one; closing each number tells whether the table still has it.
    await sleep(1500)  // a check under way settles
    const left = await session.runAsync(`const done = arguments[0]
      const close = (rid) => window.__BRIDGE__.invoke('plugin:resources|close', { rid }).then(() => rid, () => null)
      Promise.all(Array.from({ length: ${counts.offers + 3} }, (_, n) => close(n + 1)))
        .then((rids) => done(rids.filter(Boolean)))`)
    assert.equal(left.length, 1, `offers still in the table: ${JSON.stringify(left)} of ${counts.offers}`)
  } finally {
    pause = 50
    offering = true
    await session.close()
  }
})

test('a download from the page: Started, gathered Progress and Finished arrive in order on its channel; installing its bytes uses them up', async () => {
  served = archive
  const bundle = install('events')
  const session = await Session.start({ binary: programOf(bundle) })
  try {
    await until('the bridge', () => session.run('return !!window.__BRIDGE__'))
    const { items, answer, offerRid } = await session.runAsync(`const done = arguments[0]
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
        done({ items, answer, offerRid: offer.rid })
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

    // The installation takes the bytes out of the table: a second one with them is refused.
    const installs = await session.runAsync(`const done = arguments[0]
      const install = () => window.__BRIDGE__.invoke('plugin:updater|install', { updateRid: ${offerRid}, bytesRid: ${answer} })
        .then((value) => ({ value }), (failure) => ({ failure }))
      install().then(async (first) => done([first, await install()]))`)
    assert.deepEqual(installs, [{ value: null }, { failure: `The resource id ${answer} is invalid.` }])
    assert.equal(versionOnDisk(bundle), '0.2.0')
  } finally {
    await session.close()
  }
})

// Every file, folder and link below `root` with its mode and contents (or target).
function tree(root, at = '') {
  const out = {}
  for (const name of readdirSync(join(root, at)).sort()) {
    const path = join(at, name)
    const info = lstatSync(join(root, path))
    const mode = (info.mode & 0o7777).toString(8)
    if (info.isSymbolicLink()) out[path] = `${mode} link ${readlinkSync(join(root, path))}`
    else if (info.isDirectory()) Object.assign(out, { [path]: `${mode} dir` }, tree(root, path))
    else out[path] = `${mode} ${createHash('sha256').update(readFileSync(join(root, path))).digest('hex')}`
  }
  return out
}

// What is sent to the desktop's notification service on our session bus (nobody serves it here;
// the monitor sees the call all the same).
function watchNotifications() {
  const monitor = spawn('dbus-monitor', ['--session', "interface='org.freedesktop.Notifications'"],
    { stdio: ['ignore', 'pipe', 'ignore'] })
  let seen = ''
  monitor.stdout.on('data', (d) => (seen += d))
  return { seen: () => seen, stop: () => monitor.kill() }
}

// 0.2.0 passes its check before the exchange, then (a test-only fault of its start) ends at once
// or never reports its page: the watcher puts 0.1.0 back and starts it.
const kShowLimitMs = 20000
for (const [fault, reason] of [
  ['exit', 'it ended with status 3'],
  ['silent', `it did not show its window within ${kShowLimitMs / 1000} seconds`],
]) {
  test(`a 0.2.0 that passes its check but ${fault === 'exit' ? 'dies at its start' : 'never shows its page'} is undone: 0.1.0 is back and runs`, async () => {
    served = archive
    const bundle = install(`rollback-${fault}`)
    const original = tree(bundle)
    const notifications = watchNotifications()
    const text = `Kalvoren 0.2.0 did not start (${reason}); 0.1.0 was restored`
    const session = await Session.start({
      binary: programOf(bundle),
      env: { KALVOREN_TEST_UNIQUE: '1', KALVOREN_TEST_BROKEN_START: `0.2.0:${fault}`, KALVOREN_TEST_SHOW_LIMIT_MS: `${kShowLimitMs}` },
    })
    try {
      await offered(session)
      await clickBadge(session)
      await watchBadge(session, 'RESTART TO UPDATE')
      assert.equal(versionOnDisk(bundle), '0.2.0')
      const before = x('pgrep', '-f', programOf(bundle)).split('\n').filter(Boolean)
      await clickRestart(session)

      await until('the notification', () => notifications.seen().includes(`string "${text}"`),
        { timeout: kShowLimitMs + 40000 })
      assert.ok(session.app.stderr.includes(`${text}\n`), session.app.stderr)
      assert.deepEqual(tree(bundle), original, '0.1.0 is back byte for byte')
      assert.deepEqual(readdirSync(join(work, `rollback-${fault}`)), ['Kalvoren.app'], 'nothing of 0.2.0 is kept')
      // 0.1.0 runs again from the bundle, with its arguments, and shows its window.
      const again = await until('0.1.0 running again', () => {
        const pids = x('pgrep', '-f', programOf(bundle)).split('\n').filter((p) => p && !before.includes(p))
        return pids.length === 1 && pids[0]
      }, { timeout: 30000 })
      assert.equal(readlinkSync(`/proc/${again}/exe`), programOf(bundle))
      assert.deepEqual(readFileSync(`/proc/${again}/cmdline`, 'utf8').split('\0').filter(Boolean),
        [programOf(bundle), '--automation'])
      await until('its window', () => appWindows().length === 1, { timeout: 30000 })
    } finally {
      x('pkill', '-f', programOf(bundle))
      notifications.stop()
      await session.close()
    }
  })
}
