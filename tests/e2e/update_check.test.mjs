// The update check from the page in the real window, against an HTTPS server on loopback whose
// certificate comes from a CA made here and trusted through SSL_CERT_FILE. Lists are signed with a
// key of the suite's own, which the program trusts, and served with their signature beside them.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { copyFileSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Session, until, executable } from './harness.mjs'
import { startHttpsServer } from './https_server.mjs'
import { makeReleaseKey, ownDataFolder, signList } from './release_list.mjs'

// The list's answer, and its signature (none: 404).
let answer = { status: 204, body: '' }
let requests = []
let server
let session
let releaseKey
let removeDataFolder

// An answer of a list signed as published.
const signed = (body, options) => ({ status: 200, body, signature: signList(releaseKey, body, options) })

before(async () => {
  releaseKey = makeReleaseKey()
  removeDataFolder = ownDataFolder()
  server = await startHttpsServer((req, res) => {
    requests.push({ url: req.url, accept: req.headers.accept, agent: req.headers['user-agent'] })
    if (req.url.startsWith('/latest.json.minisig')) {
      res.writeHead(answer.signature === undefined ? 404 : 200, { 'content-type': 'application/octet-stream' })
      return res.end(answer.signature ?? '')
    }
    res.writeHead(answer.status, { 'content-type': 'application/json' })
    res.end(answer.body)
  })
  process.env.SSL_CERT_FILE = server.caFile
  process.env.KALVOREN_TEST_UPDATE_ENDPOINT = `${server.origin}/latest.json?v={{current_version}}&t={{target}}`
  process.env.KALVOREN_TEST_UPDATE_PUBKEY = releaseKey.pubkey
  session = await Session.start()
  await until('the page', () => session.run('return document.readyState === "complete" && !!window.__BRIDGE__'))
})
after(async () => {
  try {
    await session?.close()
  } finally {
    server?.close()
    releaseKey?.remove()
    removeDataFolder?.()
  }
})

const check = () => session.runAsync(`const done = arguments[0];
  window.__BRIDGE__.invoke('plugin:updater|check').then(
    (value) => done({ value, order: value && Object.keys(value) }), (failure) => done({ failure }))`)

test('a newer release is offered and stored under a resource id', async () => {
  const manifest = {
    version: 'v0.2.0', notes: 'Faster charts', pub_date: '2024-01-02T03:04:05.120+01:00',
    platforms: { 'linux-x86_64': { url: 'https://127.0.0.1/kalvoren.tar.gz', signature: 'c2ln' } },
  }
  answer = signed(JSON.stringify(manifest))
  requests = []
  const { value, order } = await check()
  assert.deepEqual(order, ['rid', 'currentVersion', 'version', 'date', 'body', 'rawJson'])
  assert.equal(typeof value.rid, 'number')
  assert.deepEqual({ ...value, rid: 0 }, {
    rid: 0, currentVersion: '0.1.0', version: '0.2.0', date: '2024-01-02T03:04:05.12+01:00',
    body: 'Faster charts', rawJson: manifest,
  })
  // The signature beside the list, through the same client.
  assert.deepEqual(requests.map((r) => [r.url, r.accept]), [['/latest.json?v=0.1.0&t=linux', 'application/json'],
    ['/latest.json.minisig?v=0.1.0&t=linux', 'application/json']])
  assert.match(requests[0].agent, /^[\w-]+\/[\w.]+$/)
  assert.equal(requests[1].agent, requests[0].agent)

  const closed = await session.runAsync(`const done = arguments[0];
    const close = () => window.__BRIDGE__.invoke('plugin:resources|close', { rid: ${value.rid} })
    close().then(() => close()).then(done, done)`)
  assert.equal(closed, `The resource id ${value.rid} is invalid.`)
})

test('no update: a signed list of the same version; a 204 carries no signature and is refused', async () => {
  answer = signed(JSON.stringify({ version: '0.1.0', url: 'https://127.0.0.1/a', signature: 's' }))
  assert.deepEqual(await check(), { value: null, order: null })
  answer = { status: 204, body: '' }
  assert.deepEqual(await check(), { failure: 'the release list has no signature' })
})

test('failures reach the page as their texts', async () => {
  const offer = JSON.stringify({ version: '0.2.0', url: 'https://127.0.0.1/a', signature: 's', notes: 'Faster charts' })
  const now = Math.floor(Date.now() / 1000)
  for (const [name, served, failure] of [
    ['404', { status: 404, body: '' }, 'Could not fetch a valid release JSON from the remote'],
    ['not JSON, signed', signed('not json', { version: '0.2.0' }), 'error decoding response body'],
    ['no entry for this machine',
      signed(JSON.stringify({ version: '0.2.0', platforms: { 'darwin-aarch64': { url: 'https://x/', signature: 's' } } })),
      'None of the fallback platforms `["linux-x86_64-app", "linux-x86_64"]` were found in the response `platforms` object'],
    ['no signature in the list', signed(JSON.stringify({ version: '0.2.0', url: 'https://127.0.0.1/a' })),
      'the `signature` field was not set on the updater response'],
    ['unsigned', { status: 200, body: offer }, 'the release list has no signature'],
    ['notes changed after signing', { ...signed(offer), body: offer.replace('Faster', 'Slower') },
      'the release list does not match its signature'],
    ['expired', signed(offer, { timestamp: now - 7200, expires: now - 3600 }),
      `the release list expired at ${new Date((now - 3600) * 1000).toISOString().replace('.000Z', 'Z')}`],
    ['signed for another version', signed(offer, { version: '0.3.0' }),
      'the release list is signed for version 0.3.0 but offers version 0.2.0'],
  ]) {
    answer = served
    assert.deepEqual(await check(), { failure }, name)
    // Also in the program's messages, where a user can read why nothing is offered.
    await until(`${name} on standard error`, () => session.app.stderr.includes(`kalvoren: update check failed: ${failure}\n`))
  }
})

test('a program outside a bundle offers nothing to install: its folder is never taken for one', async () => {
  await session.close()
  const folder = mkdtempSync(join(tmpdir(), 'kalvoren-lone-'))
  copyFileSync(executable, join(folder, 'kalvoren'))
  writeFileSync(join(folder, 'notes.txt'), 'the user\'s own file')
  answer = signed(JSON.stringify({ version: '0.2.0', url: 'https://127.0.0.1/a', signature: 's' }))
  session = await Session.start({ binary: join(folder, 'kalvoren') })
  try {
    await until('the page', () => session.run('return document.readyState === "complete" && !!window.__BRIDGE__'))
    assert.deepEqual(await check(), { failure: 'Failed to determine updater package extract path.' })
    assert.deepEqual(readdirSync(folder).sort(), ['kalvoren', 'notes.txt'])
  } finally {
    await session.close()
    session = null
    rmSync(folder, { recursive: true, force: true })
  }
})
