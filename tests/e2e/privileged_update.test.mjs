// Kalvoren installed for everyone (a root-owned bundle in a root-owned folder standing for
// /opt/kalvoren), updated from the badge by a user who cannot write there: the installation goes
// through the real pkexec and polkitd. Runs inside tests/privileged/sandbox.sh, whose rules answer
// pkexec by the user who asks: kalvoren-granted is let through, kalvoren-refused is refused, and
// kalvoren-asked gets a prompt that the cancelling agent dismisses.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { execFileSync, spawn } from 'node:child_process'
import { createHash } from 'node:crypto'
import { chmodSync, chownSync, copyFileSync, cpSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync,
  readlinkSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join, relative } from 'node:path'
import { createInterface } from 'node:readline'
import { Session, until, executable, noWindowsLeft, x } from './harness.mjs'
import { startHttpsServer } from './https_server.mjs'

const next = process.env.KALVOREN_NEXT_BUNDLE
const source = process.env.KALVOREN_SOURCE_DIR
const agentProgram = process.env.KALVOREN_CANCELLING_AGENT
if (!next || !source || !agentProgram)
  throw new Error('KALVOREN_NEXT_BUNDLE, KALVOREN_SOURCE_DIR and KALVOREN_CANCELLING_AGENT are not set')
if (!process.env.KALVOREN_SANDBOX) throw new Error('run this through tests/privileged/sandbox.sh')
const kFailedToMove = 'Failed to move the new app into place'

const builtBundle = dirname(dirname(dirname(executable)))
const work = mkdtempSync(join(tmpdir(), 'kalvoren-privileged-e2e-'))
// Outside /tmp, so that a /tmp of its own (the sandbox's --private-tmp) is another volume. What the
// users read there (the CA) is readable by all.
const system = mkdtempSync('/var/tmp/kalvoren-system-')
chmodSync(system, 0o755)

let server
const releases = {}  // version -> { manifest, archive }
let offered = '0.2.0'  // the version latest.json announces

// A release of `bundle` as `version`, signed with the test's key.
function release(bundle, version, key, pub) {
  const out = join(work, `release-${version}`)
  execFileSync('bash', [join(source, 'tools/make_release.sh'), '--bundle', bundle, '--version', version,
    '--secret-key', key, '--public-key', pub, '--base-url', `${server.origin}/${version}`, '--out', out,
    '--no-password'], { stdio: 'ignore' })
  return { manifest: readFileSync(join(out, 'latest.json'), 'utf8'), signature: readFileSync(join(out, 'latest.json.minisig')),
    archive: readFileSync(join(out, 'Kalvoren.app.tar.gz')) }
}

// The screen's accessibility bus address, which a web process of our users sets to a bus that
// ends with the sandbox: put back as it was afterwards, so that later programs on the screen do not
// find a bus that is gone.
const kAccessibilityBus = 'AT_SPI_BUS'
const accessibilityBus = x('xprop', '-root', kAccessibilityBus).match(/^\w+\(STRING\) = "(.*)"$/)?.[1]

before(async () => {
  const key = join(work, 'release.key')
  const pub = join(work, 'release.pub')
  execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', key], { stdio: 'ignore' })
  server = await startHttpsServer((req, res) => {
    if (req.url === '/latest.json') {
      res.writeHead(200, { 'content-type': 'application/json' })
      return res.end(releases[offered].manifest)
    }
    if (req.url === '/latest.json.minisig') {
      res.writeHead(200, { 'content-type': 'application/octet-stream' })
      return res.end(releases[offered].signature)
    }
    const version = Object.keys(releases).find((v) => req.url === `/${v}/Kalvoren.app.tar.gz`)
    if (!version) {
      res.writeHead(404)
      return res.end()
    }
    res.writeHead(200, { 'content-type': 'application/octet-stream' })
    res.end(releases[version].archive)
  })
  releases['0.2.0'] = release(next, '0.2.0', key, pub)
  // The next update: the 0.2.0 bundle repacked and announced as 0.3.0.
  const repacked = join(work, 'repacked', 'Kalvoren.app')
  cpSync(next, repacked, { recursive: true, verbatimSymlinks: true })
  const plist = join(repacked, 'Contents/Info.plist')
  writeFileSync(plist, readFileSync(plist, 'utf8').replaceAll('<string>0.2.0</string>', '<string>0.3.0</string>'))
  releases['0.3.0'] = release(repacked, '0.3.0', key, pub)

  copyFileSync(server.caFile, join(system, 'ca.pem'))
  chmodSync(join(system, 'ca.pem'), 0o644)
  process.env.SSL_CERT_FILE = join(system, 'ca.pem')
  process.env.KALVOREN_TEST_UPDATE_ENDPOINT = `${server.origin}/latest.json`
  process.env.KALVOREN_TEST_UPDATE_PUBKEY = readFileSync(pub).toString('base64')
})
after(() => {
  if (accessibilityBus) x('xprop', '-root', '-f', kAccessibilityBus, '8s', '-set', kAccessibilityBus, accessibilityBus)
  else x('xprop', '-root', '-remove', kAccessibilityBus)
  server?.close()
  execFileSync('rm', ['-rf', work, system, ...(server ? [dirname(server.caFile)] : [])])
})

// 0.1.0 installed for everyone: root's, directories and programs 0755, other files 0644, in a
// folder of root's.
function installForEveryone(name) {
  const opt = join(system, name)
  const bundle = join(opt, 'Kalvoren.app')
  mkdirSync(opt, { mode: 0o755 })
  execFileSync('cp', ['-R', '--no-preserve=ownership', builtBundle, bundle])
  execFileSync('chown', ['-R', 'root:root', opt])
  execFileSync('chmod', ['-R', 'u=rwX,go=rX', opt])
  return { opt, bundle }
}

// A user's environment: a home of its own (the page's data goes there) and runtime folder. No
// accessibility bridge in the window: the screen's accessibility bus may be another user's.
function userEnvironment(user) {
  const uid = Number(execFileSync('id', ['-u', user], { encoding: 'utf8' }))
  const home = mkdtempSync(join(system, `home-${user}-`))
  const runtime = join(home, 'runtime')
  mkdirSync(runtime, { mode: 0o700 })
  for (const dir of [home, runtime]) chownSync(dir, uid, uid)
  chmodSync(home, 0o700)
  return { HOME: home, XDG_RUNTIME_DIR: runtime, XDG_CACHE_HOME: join(home, '.cache'),
    XDG_CONFIG_HOME: join(home, '.config'), XDG_DATA_HOME: join(home, '.local/share'), NO_AT_BRIDGE: '1' }
}

// Every object below and including `root`: permission bits, owner, and a file's bytes or a link's
// target.
function snapshot(root) {
  const all = {}
  const visit = (path) => {
    const info = lstatSync(path)
    let what = 'dir'
    if (info.isSymbolicLink()) what = `link ${readlinkSync(path)}`
    else if (info.isFile()) what = `file ${createHash('sha256').update(readFileSync(path)).digest('hex')}`
    all[relative(root, path) || '.'] = `${(info.mode & 0o7777).toString(8)} ${info.uid}:${info.gid} ${what}`
    if (info.isDirectory()) for (const entry of readdirSync(path)) visit(join(path, entry))
  }
  visit(root)
  return all
}

// What is not root's, or is writable by group or others (a link's own bits mean nothing).
function notRootsAlone(root) {
  return Object.entries(snapshot(root)).filter(([, line]) => {
    const [mode, owner, kind] = line.split(' ')
    return owner !== '0:0' || (kind !== 'link' && (parseInt(mode, 8) & 0o022) !== 0)
  }).map(([path, line]) => `${path}: ${line.split(' ').slice(0, 2).join(' ')}`)
}

const programOf = (bundle) => join(bundle, 'Contents/MacOS/kalvoren')
const exeOf = (pid) => {
  try {
    return readlinkSync(`/proc/${pid}/exe`)
  } catch {
    return null  // it has ended
  }
}
const versionOnDisk = (bundle) =>
  readFileSync(join(bundle, 'Contents/Info.plist'), 'utf8').match(/CFBundleVersion<\/key>\s*<string>([^<]*)/)[1]
const badge = (session) => session.run(`const b = document.querySelector('.update-badge');
  return b ? { text: b.textContent, title: b.getAttribute('title') } : null`)
const clickBadge = (session) => session.run(`document.querySelector('.update-badge--action').click()`)

// Starts the app as `user` from `bundle`, takes the offered update and waits for the badge to settle.
async function updateFromTheBadge(session, version) {
  await until(`the offer of ${version}`, async () => (await badge(session))?.text === `UPDATE TO V${version}`,
    { timeout: 60000 })
  await clickBadge(session)
  return until('the installation', async () => {
    const now = await badge(session)
    return ['RESTART TO UPDATE', 'UPDATE FAILED'].includes(now?.text) && now
  }, { timeout: 120000, interval: 100 })
}

// The cancelling agent for the app's process, once polkitd knows it; stop() ends it and gives
// what it was asked.
async function cancellingAgent(pid) {
  const agent = spawn('setpriv', ['--pdeathsig', 'KILL', '--', agentProgram, String(pid)],
    { stdio: ['ignore', 'pipe', 'inherit'] })
  const lines = []
  const ended = new Promise((resolve) => agent.on('exit', resolve))
  createInterface({ input: agent.stdout }).on('line', (line) => lines.push(line))
  await until('the agent', () => {
    if (agent.exitCode !== null) throw new Error('the cancelling agent ended')
    return lines[0] === 'ready'
  })
  return {
    stop: async () => {
      agent.kill('SIGTERM')
      await ended
      return lines.slice(1)
    },
  }
}

test('granted: 0.1.0 installed for everyone updates to 0.2.0, then to 0.3.0, and stays root\'s', async () => {
  const { opt, bundle } = installForEveryone('granted')
  const env = userEnvironment('kalvoren-granted')
  for (const version of ['0.2.0', '0.3.0']) {
    offered = version
    const session = await Session.start({ binary: programOf(bundle), user: 'kalvoren-granted', env })
    try {
      assert.deepEqual(await updateFromTheBadge(session, version), { text: 'RESTART TO UPDATE', title: `Kalvoren ${version}` })
    } finally {
      await session.close()
    }
    assert.equal(versionOnDisk(bundle), version)
    assert.deepEqual(notRootsAlone(bundle), [], 'every file of the new bundle is root\'s and only root\'s to write')
    assert.ok(lstatSync(programOf(bundle)).mode & 0o100, 'the new program keeps its executable bit')
    assert.deepEqual(readdirSync(opt), ['.Kalvoren.app.previous', 'Kalvoren.app'],
      'the previous version is kept beside it, and no work directory is left')
    assert.equal(versionOnDisk(join(opt, '.Kalvoren.app.previous')), version === '0.2.0' ? '0.1.0' : '0.2.0')
    assert.deepEqual(notRootsAlone(opt), [], 'the kept bundle is root\'s alone too')
  }
  await noWindowsLeft()
})

test('granted: a 0.2.0 that dies at its start is undone through root, and 0.1.0 runs again', async () => {
  offered = '0.2.0'
  const { opt, bundle } = installForEveryone('rollback')
  const before = snapshot(bundle)
  const user = 'kalvoren-granted'
  const session = await Session.start({ binary: programOf(bundle), user,
    env: { ...userEnvironment(user), KALVOREN_TEST_BROKEN_START: '0.2.0:exit' } })
  try {
    assert.deepEqual(await updateFromTheBadge(session, '0.2.0'), { text: 'RESTART TO UPDATE', title: 'Kalvoren 0.2.0' })
    const old = session.app.child.pid
    await session.run(`setTimeout(() => document.querySelector('.update-badge--action').click(), 300)`).catch(() => {})
    const text = 'Kalvoren 0.2.0 did not start (it ended with status 3); 0.1.0 was restored'
    await until('the rollback', () => session.app.stderr.includes(text), { timeout: 60000 })
    assert.deepEqual(snapshot(bundle), before, '0.1.0 is back byte for byte, root\'s')
    assert.deepEqual(readdirSync(opt), ['Kalvoren.app'], 'nothing of 0.2.0 is kept')
    await until('0.1.0 running again', () => x('pgrep', '-f', programOf(bundle)).split('\n')
      .some((pid) => pid && Number(pid) !== old && exeOf(pid) === programOf(bundle)))
  } finally {
    x('pkill', '-f', programOf(bundle))
    await session.close()
  }
  await noWindowsLeft()
})

test('refused or dismissed: "UPDATE FAILED", and the bundle is as it was', async () => {
  for (const { user, prompt } of [{ user: 'kalvoren-refused', prompt: false }, { user: 'kalvoren-asked', prompt: true }]) {
    offered = '0.2.0'
    const { opt, bundle } = installForEveryone(user)
    const before = snapshot(bundle)
    const session = await Session.start({ binary: programOf(bundle), user, env: userEnvironment(user) })
    let agent
    try {
      if (prompt) agent = await cancellingAgent(session.app.child.pid)
      assert.deepEqual(await updateFromTheBadge(session, '0.2.0'), { text: 'UPDATE FAILED', title: kFailedToMove },
        user)
    } finally {
      const asked = await agent?.stop()
      await session.close()
      if (prompt) assert.equal(asked?.length, 1, `the prompt was shown and dismissed: ${JSON.stringify(asked)}`)
    }
    assert.deepEqual(snapshot(bundle), before, `${user}: the bundle byte for byte`)
    assert.deepEqual(readdirSync(opt), ['Kalvoren.app'], `${user}: no work directory is left beside it`)
  }
})
