// The update check from the page in the real window, against an HTTPS server on loopback whose
// certificate comes from a CA made here and trusted through SSL_CERT_FILE.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { copyFileSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { Session, until, executable } from './harness.mjs'
import { startHttpsServer } from './https_server.mjs'

let answer = { status: 204, body: '' }
let requests = []
let server
let session

before(async () => {
  server = await startHttpsServer((req, res) => {
    requests.push({ url: req.url, accept: req.headers.accept, agent: req.headers['user-agent'] })
    res.writeHead(answer.status, { 'content-type': 'application/json' })
    res.end(answer.body)
  })
  process.env.SSL_CERT_FILE = server.caFile
  process.env.KALVOREN_TEST_UPDATE_ENDPOINT = `${server.origin}/latest.json?v={{current_version}}&t={{target}}`
  session = await Session.start()
  await until('the page', () => session.run('return document.readyState === "complete" && !!window.__BRIDGE__'))
})
after(async () => {
  try {
    await session?.close()
  } finally {
    server?.close()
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
  answer = { status: 200, body: JSON.stringify(manifest) }
  requests = []
  const { value, order } = await check()
  assert.deepEqual(order, ['rid', 'currentVersion', 'version', 'date', 'body', 'rawJson'])
  assert.equal(typeof value.rid, 'number')
  assert.deepEqual({ ...value, rid: 0 }, {
    rid: 0, currentVersion: '0.1.0', version: '0.2.0', date: '2024-01-02T03:04:05.12+01:00',
    body: 'Faster charts', rawJson: manifest,
  })
  assert.deepEqual(requests.map((r) => [r.url, r.accept]), [['/latest.json?v=0.1.0&t=linux', 'application/json']])
  assert.match(requests[0].agent, /^[\w-]+\/[\w.]+$/)

  const closed = await session.runAsync(`const done = arguments[0];
    const close = () => window.__BRIDGE__.invoke('plugin:resources|close', { rid: ${value.rid} })
    close().then(() => close()).then(done, done)`)
  assert.equal(closed, `The resource id ${value.rid} is invalid.`)
})

test('no update: the same version, or 204', async () => {
  answer = { status: 200, body: JSON.stringify({ version: '0.1.0', url: 'https://127.0.0.1/a', signature: 's' }) }
  assert.deepEqual(await check(), { value: null, order: null })
  answer = { status: 204, body: '' }
  assert.deepEqual(await check(), { value: null, order: null })
})

test('failures reach the page as their texts', async () => {
  for (const [status, body, failure] of [
    [404, '', 'Could not fetch a valid release JSON from the remote'],
    [200, 'not json', 'error decoding response body'],
    [200, JSON.stringify({ version: '0.2.0', platforms: { 'darwin-aarch64': { url: 'https://x/', signature: 's' } } }),
      'None of the fallback platforms `["linux-x86_64-app", "linux-x86_64"]` were found in the response `platforms` object'],
    [200, JSON.stringify({ version: '0.2.0', url: 'https://127.0.0.1/a' }),
      'the `signature` field was not set on the updater response'],
  ]) {
    answer = { status, body }
    assert.deepEqual(await check(), { failure }, `${status} ${body}`)
  }
})

test('a program outside a bundle offers nothing to install: its folder is never taken for one', async () => {
  await session.close()
  const folder = mkdtempSync(join(tmpdir(), 'kalvoren-lone-'))
  copyFileSync(executable, join(folder, 'kalvoren'))
  writeFileSync(join(folder, 'notes.txt'), 'the user\'s own file')
  answer = { status: 200, body: JSON.stringify({ version: '0.2.0', url: 'https://127.0.0.1/a', signature: 's' }) }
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
