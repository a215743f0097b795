// Drives the real application on the test screen: starts it directly or through WebKit's
// WebDriver, reads the page and the X windows, and cleans up after each test.
import { spawn, execFileSync } from 'node:child_process'
import { createServer } from 'node:net'
import { mkdtempSync, readFileSync, readdirSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

export const executable = process.env.KALVOREN_EXECUTABLE
if (!executable) throw new Error('KALVOREN_EXECUTABLE is not set')
if (!process.env.DISPLAY) throw new Error('the end-to-end tests need a screen (DISPLAY)')

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

export async function until(what, probe, { timeout = 20000, interval = 100 } = {}) {
  const deadline = Date.now() + timeout
  for (;;) {
    const value = await probe()
    if (value) return value
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`)
    await sleep(interval)
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer()
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address()
      server.close(() => resolve(port))
    })
    server.on('error', reject)
  })
}

export function x(tool, ...args) {
  try {
    return execFileSync(tool, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim()
  } catch {
    return ''
  }
}

// The top-level X windows titled "Kalvoren" (the frame openbox manages).
export function appWindows() {
  return x('xdotool', 'search', '--onlyvisible', '--name', '^Kalvoren$').split('\n').filter(Boolean)
}

export function geometry(id) {
  const out = x('xdotool', 'getwindowgeometry', '--shell', id)
  const value = (k) => Number((out.match(new RegExp(`^${k}=(-?\\d+)`, 'm')) || [])[1])
  return { x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') }
}

// Waits until no window of an earlier test is left on the screen.
export function noWindowsLeft() {
  return until('earlier windows to go', () => appWindows().length === 0)
}

// Starts the application as a user would; resolves with its exit status and output.
export async function launch(env = {}, args = []) {
  await noWindowsLeft()
  const child = spawn(executable, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] })
  let stdout = ''
  let stderr = ''
  child.stdout.on('data', (d) => (stdout += d))
  child.stderr.on('data', (d) => (stderr += d))
  const exited = new Promise((resolve) =>
    child.on('exit', (code, signal) => resolve({ code, signal, stdout, stderr })))
  return { child, exited, kill: () => child.kill('SIGKILL') }
}

// A process and all of its descendants, by /proc (the first entry is the process itself).
export function processTree(pid) {
  const parents = new Map()
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8')
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]))
    } catch {}
  }
  const all = [pid]
  for (let i = 0; i < all.length; ++i)
    for (const [child, parent] of parents) if (parent === all[i]) all.push(child)
  return all
}

// A WebDriver session on the application's own window.
export class Session {
  // `env`: more environment for the application, which the driver passes on when it starts it.
  // `binary`: another copy of the application (an installed bundle) in place of the build's.
  static async start({ env = {}, binary = executable } = {}) {
    await noWindowsLeft()
    const port = await freePort()
    const driver = spawn('WebKitWebDriver', [`--port=${port}`], { stdio: 'ignore', env: { ...process.env, ...env } })
    const session = new Session(driver, `http://127.0.0.1:${port}`)
    await until('WebDriver', () => session.request('GET', '/status').then((s) => s.value?.ready, () => false))
    const created = await session.request('POST', '/session', {
      capabilities: {
        alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } },
      },
    })
    if (!created.value?.sessionId) throw new Error(`no session: ${JSON.stringify(created)}`)
    session.id = created.value.sessionId
    return session
  }

  constructor(driver, base) {
    this.driver = driver
    this.base = base
  }

  async request(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    return response.json()
  }

  async command(method, path, body) {
    const answer = await this.request(method, `/session/${this.id}${path}`, body)
    if (answer.value && answer.value.error) throw new Error(`${path}: ${answer.value.error} ${answer.value.message}`)
    return answer.value
  }

  run(script, ...args) {
    return this.command('POST', '/execute/sync', { script, args })
  }

  runAsync(script, ...args) {
    return this.command('POST', '/execute/async', { script, args })
  }

  async screenshot() {
    return Buffer.from(await this.command('GET', '/screenshot'), 'base64')
  }

  // The application and its web processes: the driver's descendants.
  appProcesses() {
    return processTree(this.driver.pid).slice(1)
  }

  async close() {
    const processes = this.appProcesses()
    try {
      await this.request('DELETE', `/session/${this.id}`)
    } finally {
      this.driver.kill()
      for (const pid of processes) try { process.kill(pid, 'SIGKILL') } catch {}
      await noWindowsLeft()
    }
  }
}

// Number of distinct colours in a PNG (ImageMagick).
export function colourCount(png) {
  const dir = mkdtempSync(join(tmpdir(), 'kalvoren-shot-'))
  const file = join(dir, 'shot.png')
  execFileSync('sh', ['-c', `cat > ${file}`], { input: png })
  return Number(execFileSync('convert', [file, '-format', '%k', 'info:'], { encoding: 'utf8' }))
}

export function screenGrab() {
  const dir = mkdtempSync(join(tmpdir(), 'kalvoren-screen-'))
  const file = join(dir, 'screen.png')
  execFileSync('import', ['-window', 'root', file])
  return readFileSync(file)
}
