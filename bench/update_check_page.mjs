#!/usr/bin/env node
// One update check from the page in the real window against an HTTPS server on loopback, next to
// the curl tool run as a process against the same server (a peer), in one run. The in-process
// floor (a bare libcurl fetch) is bench/update_check_bench.cpp.
//
//   KALVOREN_EXECUTABLE=<test build> node bench/update_check_page.mjs [checks]   (needs DISPLAY)
import { execFile, execFileSync } from 'node:child_process'
import { promisify } from 'node:util'
import { createServer } from 'node:https'
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

const checks = Number(process.argv[2] || 50)
const dir = mkdtempSync(join(tmpdir(), 'kalvoren-bench-'))
const openssl = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: 'ignore' })
openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '2', '-subj', '/CN=bench CA')
openssl('req', '-newkey', 'rsa:2048', '-nodes', '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1')
writeFileSync(join(dir, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1\n')
openssl('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-out', 'server.pem', '-days', '2', '-extfile', 'ext.cnf')

const manifest = JSON.stringify({ version: '0.2.0', notes: 'n', pub_date: '2024-01-02T03:04:05Z',
  platforms: { 'linux-x86_64': { url: 'https://127.0.0.1/k.tar.gz', signature: 's' } } })
// Signed as published, with a key the program is told to trust: the check fetches both.
const { makeReleaseKey, ownDataFolder, signList } = await import('../tests/e2e/release_list.mjs')
const releaseKey = makeReleaseKey()
const removeDataFolder = ownDataFolder()
const signature = signList(releaseKey, manifest)
process.env.KALVOREN_TEST_UPDATE_PUBKEY = releaseKey.pubkey
const server = createServer({ key: readFileSync(join(dir, 'server.key')), cert: readFileSync(join(dir, 'server.pem')) },
  (req, res) => {
    const isSignature = req.url.startsWith('/latest.json.minisig')
    res.writeHead(200, { 'content-type': isSignature ? 'application/octet-stream' : 'application/json' })
    res.end(isSignature ? signature : manifest)
  })
server.on('connection', (socket) => socket.setNoDelay(true))
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve))
const url = `https://127.0.0.1:${server.address().port}/latest.json`
process.env.SSL_CERT_FILE = join(dir, 'ca.pem')
process.env.KALVOREN_TEST_UPDATE_ENDPOINT = url

const { Session, until } = await import('../tests/e2e/harness.mjs')
const session = await Session.start()
try {
  await until('the page', () => session.run('return document.readyState === "complete" && !!window.__BRIDGE__'))
  const times = await session.runAsync(`const done = arguments[0];
    (async () => {
      const b = window.__BRIDGE__, times = []
      for (let i = 0; i < 5; ++i) await b.invoke('plugin:updater|check')
      for (let i = 0; i < ${checks}; ++i) {
        const t = performance.now()
        const offer = await b.invoke('plugin:updater|check')
        times.push(performance.now() - t)
        await b.invoke('plugin:resources|close', { rid: offer.rid })
      }
      return times
    })().then(done, (e) => done(String(e)))`)
  const curl = []
  for (let i = 0; i < Math.min(checks, 30); ++i) {
    const t = process.hrtime.bigint()
    // Asynchronously: the server answering it runs in this process.
    await promisify(execFile)('curl', ['-sS', '--cacert', join(dir, 'ca.pem'), '-H', 'Accept: application/json', url])
    curl.push(Number(process.hrtime.bigint() - t) / 1e6)
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
  console.log(`check from the page: median ${median(times).toFixed(2)} ms over ${times.length}`)
  console.log(`curl tool as a process: median ${median(curl).toFixed(2)} ms over ${curl.length}`)
  console.log(`ratio page check / curl: ${(median(times) / median(curl)).toFixed(3)}`)
} finally {
  await session.close()
  server.close()
  releaseKey.remove()
  removeDataFolder()
}
