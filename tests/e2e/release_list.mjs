// Release lists signed as the release tool signs them, with a key made for the suite: the program
// under test trusts it through KALVOREN_TEST_UPDATE_PUBKEY and takes only signed lists.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

const kProduct = 'com.tavelle.kalvoren'

// A key pair in a folder of its own; `pubkey` is the updater setting (base64 of the .pub file).
export function makeReleaseKey() {
  const dir = mkdtempSync(join(tmpdir(), 'kalvoren-list-key-'))
  const key = join(dir, 'release.key')
  const pub = join(dir, 'release.pub')
  execFileSync('minisign', ['-G', '-W', '-p', pub, '-s', key], { stdio: 'ignore' })
  return { dir, key, pub, pubkey: readFileSync(pub).toString('base64'), remove: () => rmSync(dir, { recursive: true, force: true }) }
}

// The text of the .minisig file of the list `body` (its version read from it unless given), valid
// for a day from now unless told otherwise.
export function signList(releaseKey, body, { version, timestamp, expires } = {}) {
  const now = Math.floor(Date.now() / 1000)
  timestamp ??= now
  expires ??= now + 86400
  if (version === undefined) {
    const list = JSON.parse(body)
    version = list.version ?? list.name
  }
  const file = join(releaseKey.dir, 'list')
  writeFileSync(file, body)
  rmSync(`${file}.minisig`, { force: true })
  const comment = `timestamp:${timestamp}\ttype:release-list\tproduct:${kProduct}\tversion:${version}\texpires:${expires}`
  execFileSync('minisign', ['-S', '-W', '-s', releaseKey.key, '-m', file, '-x', `${file}.minisig`, '-t', comment],
    { stdio: 'ignore' })
  return readFileSync(`${file}.minisig`, 'utf8')
}

// A data folder of the suite's own for the programs it starts: what they remember of the lists
// they accepted stays out of the user's, and out of other suites'.
export function ownDataFolder() {
  const dir = mkdtempSync(join(tmpdir(), 'kalvoren-data-'))
  process.env.XDG_DATA_HOME = dir
  return () => rmSync(dir, { recursive: true, force: true })
}
