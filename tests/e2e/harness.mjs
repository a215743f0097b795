// Drives the real application on the test screen: starts it, directly or with WebKit's WebDriver
// attached, reads the page, the windows and the program's output, and cleans up after each test.
//
// KALVOREN_DISPLAY_SERVER picks the display server the application runs on: "x11" (the default)
// puts it straight on the Xvfb screen with its window manager; "wayland" starts a weston of our own,
// nested in that screen through its X11 backend, and puts the application on it. xdotool's pointer
// and keys reach weston's seat through its X window, so the same user actions drive both.
import { spawn, execFileSync } from 'node:child_process'
import { createServer } from 'node:net'
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs'
import { AssertionError } from 'node:assert'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

export const executable = process.env.KALVOREN_EXECUTABLE
if (!executable) throw new Error('KALVOREN_EXECUTABLE is not set')
if (!process.env.DISPLAY) throw new Error('the end-to-end tests need a screen (DISPLAY)')

export const displayServer = process.env.KALVOREN_DISPLAY_SERVER || 'x11'
if (!['x11', 'wayland'].includes(displayServer))
  throw new Error(`KALVOREN_DISPLAY_SERVER must be x11 or wayland, not ${displayServer}`)
export const onWayland = displayServer === 'wayland'

export const screen = { width: 1920, height: 1200 }

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms))

// The promise's value, or null once `ms` have passed; the timer keeps no process alive.
export function within(promise, ms) {
  return Promise.race([promise, new Promise((resolve) => setTimeout(resolve, ms, null).unref())])
}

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

// Starts a program that dies with this process, however this process ends (a killed test run must
// not leave a compositor over the screen or a window on it): setpriv sets the parent-death signal,
// then becomes the program, pid and all.
// With `user` (a name or uid), the program runs as that user and its own group, without others.
function spawnTied(program, args, options, user) {
  const as = user === undefined ? [] : [`--reuid=${user}`, `--regid=${user}`, '--clear-groups']
  return spawn('setpriv', ['--pdeathsig', 'KILL', ...as, '--', program, ...args], options)
}

// A server for the whole test process (a compositor, a bus): started tied to this process, kept
// from holding it alive, its output collected. `output()` is what it wrote so far; `gone()` tells
// whether it has ended; `stop()` ends it.
function startDaemon(program, args, env = process.env) {
  const child = spawnTied(program, args, { env, stdio: ['ignore', 'pipe', 'pipe'] })
  let output = ''
  child.stdout.on('data', (d) => (output += d))
  child.stderr.on('data', (d) => (output += d))
  child.unref()
  child.stdout.unref()
  child.stderr.unref()
  let gone = false
  child.on('exit', () => (gone = true))
  return { output: () => output, gone: () => gone, stop: () => gone || child.kill() }
}

export function x(tool, ...args) {
  try {
    return execFileSync(tool, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim()
  } catch {
    return ''
  }
}

// --- The display server ------------------------------------------------------------------------

// weston's X window, the Wayland leg's whole screen.
export function compositorWindow() {
  return x('xdotool', 'search', '--onlyvisible', '--class', '^Weston Compositor$').split('\n').filter(Boolean)[0]
}

// The background weston.ini gives the desktop, as pixel() names it.
export const kDesktopBackground = 'srgb(32,40,48)'

async function startCompositor() {
  // A runtime folder of its own (mkdtemp makes it 0700, as Wayland wants) keeps the socket away
  // from any other compositor on the machine.
  const runtime = mkdtempSync(join(tmpdir(), 'kalvoren-wayland-'))
  const socket = 'wayland-kalvoren'
  const config = join(dirname(fileURLToPath(import.meta.url)), 'weston.ini')
  // Full screen at the screen's size: the output then maps 1:1 onto the X screen, so a pointer
  // position on the X screen is the same position on the Wayland output.
  const weston = startDaemon('weston', ['--backend=x11-backend.so', '--use-pixman', `--config=${config}`,
    `--socket=${socket}`, '--fullscreen', `--width=${screen.width}`, `--height=${screen.height}`],
  { ...process.env, XDG_RUNTIME_DIR: runtime })
  const stop = () => {
    weston.stop()
    rmSync(runtime, { recursive: true, force: true })
  }
  process.on('exit', stop)
  for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(1))

  await until('weston', () => {
    if (weston.gone()) throw new Error(`weston ended:\n${weston.output()}`)
    const id = compositorWindow()
    return existsSync(join(runtime, socket)) && weston.output().includes('weston-desktop-shell') && id &&
      geometry(id).width === screen.width && geometry(id).height === screen.height
  })
  // weston's X11 backend moves its pointer by the X pointer's steps, from where the last crossing
  // into its window put it; its window never sees a crossing at the right place (it covers the
  // screen and openbox moves it while making it full screen). Pushing into two opposite corners
  // pins its pointer to the output's edges, and from then on it is where the X pointer is.
  const id = compositorWindow()
  x('xdotool', 'windowactivate', '--sync', id)
  const [right, bottom] = [screen.width - 1, screen.height - 1]
  for (const [px, py] of [[0, 0], [right, bottom], [0, 0], [right, bottom], [0, 0]])
    x('xdotool', 'mousemove', '--sync', String(px), String(py))
  // The application inherits these, directly or through WebKitWebDriver.
  process.env.XDG_RUNTIME_DIR = runtime
  process.env.WAYLAND_DISPLAY = socket
}

if (onWayland) {
  process.env.GDK_BACKEND = 'wayland'
  await startCompositor()
} else {
  process.env.GDK_BACKEND = 'x11'
  delete process.env.WAYLAND_DISPLAY
}

// --- What the application prints ---------------------------------------------------------------

// GLib's log lines for warnings and criticals, whatever the domain (Gtk, Gdk, GLib, GLib-GObject,
// GLib-GIO, WebKit, ...): "(com.tavelle.kalvoren:123): Gtk-WARNING **: 10:00:00.000: text", or without a domain
// "** (com.tavelle.kalvoren:123): WARNING **: ...".
const kWarningLine = /(?:^|[\s:)])(?:[A-Za-z][\w-]*-)?(?:WARNING|CRITICAL) \*\*/

// Known harmless lines, each with the reason it is harmless.
const kAllowedWarnings = [
  // The accessibility bus, not ours: the suites that run the program on a session bus of their
  // own (one instance per session) start an accessibility bus through it, which ends with that
  // bus but stays advertised on the shared screen; a later program cannot reach it and says so.
  // The programs started here run without GTK's bridge to it (NO_AT_BRIDGE), which leaves the
  // web process's line; the bridge's is excused for programs started otherwise.
  /dbind-WARNING \*\*: .*Couldn't connect to accessibility bus/,
  /WebKitWebProcess:\d+\): WARNING \*\*: .*Can't connect to a11y bus/,
]

export function warningsIn(output) {
  return output.split('\n').filter((line) => kWarningLine.test(line) &&
    !kAllowedWarnings.some((allowed) => allowed.test(line)))
}

// Fails when the application's output holds a warning or critical.
export function assertCleanOutput(output, who = 'the application') {
  const warnings = warningsIn(output)
  if (warnings.length)
    throw new AssertionError({ message: `${who} (${displayServer}) printed warnings:\n${warnings.join('\n')}` })
}

// --- Windows -----------------------------------------------------------------------------------

// The top-level X windows titled "Kalvoren" (the frame openbox manages). Wayland clients have none.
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

// Starts the application as a child of this process; its output is collected.
function startApp(env, args, binary = executable, user = undefined) {
  // Without GTK's accessibility bridge: see the accessibility bus in the allow-list above.
  const child = spawnTied(binary, args,
    { env: { ...process.env, NO_AT_BRIDGE: '1', ...env }, stdio: ['ignore', 'pipe', 'pipe'] }, user)
  const app = { child, stdout: '', stderr: '' }
  child.stdout.on('data', (d) => (app.stdout += d))
  child.stderr.on('data', (d) => (app.stderr += d))
  app.exited = new Promise((resolve) =>
    child.on('exit', (code, signal) => resolve({ code, signal, stdout: app.stdout, stderr: app.stderr })))
  // The output ends when the program's web processes, which share it, have gone too.
  const outputEnded = new Promise((resolve) => child.on('close', resolve))
  // Ends the program if it still runs, then fails on any warning it or its web processes printed.
  app.stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL')
    const exit = await app.exited
    await within(outputEnded, 5000)
    assertCleanOutput(app.stdout + app.stderr)
    return exit
  }
  return app
}

// Starts the application as a user would; resolves with its exit status and output.
export async function launch(env = {}, args = []) {
  await noWindowsLeft()
  return startApp(env, args)
}

// Starts the application while another one may be on the screen (a second launch).
export function launchBeside(env = {}, args = []) {
  return startApp(env, args)
}

// --- The session bus ---------------------------------------------------------------------------

// A session bus of the test's own, for the applications started after this: the one-instance rule
// lives on it. The suites that do not call this run the application without one of ours.
export async function startSessionBus() {
  const daemon = startDaemon('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'])
  process.on('exit', daemon.stop)
  const address = await until('the session bus', () => {
    if (daemon.gone()) throw new Error(`dbus-daemon ended:\n${daemon.output()}`)
    const out = daemon.output()
    return out.includes('\n') && out.split('\n')[0].trim()
  })
  process.env.DBUS_SESSION_BUS_ADDRESS = address
  return address
}

// The process that owns a name on our session bus, or null when nobody does.
export function busNameOwner(name) {
  const answer = x('gdbus', 'call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
    '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', name)
  const pid = answer.match(/^\(uint32 (\d+),\)$/)
  return pid ? Number(pid[1]) : null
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

// A WebDriver session on the application's own window. The application is our child (so that its
// output and exit status are ours to read) and WebKitWebDriver attaches to its automation server.
export class Session {
  // `env`: more environment for the application. `binary`: another copy of the application (an
  // installed bundle) in place of the build's. `user`: run it as this user (the test runs as root);
  // `env` then gives it a HOME of its own.
  static async start({ env = {}, binary = executable, user = undefined } = {}) {
    await noWindowsLeft()
    const [inspector, port] = [await freePort(), await freePort()]
    const app = startApp({ ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspector}` }, ['--automation'], binary,
      user)
    const driver = spawnTied('WebKitWebDriver', [`--port=${port}`, `--target=127.0.0.1:${inspector}`],
      { stdio: 'ignore' })
    const session = new Session(app, driver, `http://127.0.0.1:${port}`)
    try {
      await until('WebDriver', () => session.request('GET', '/status').then((s) => s.value?.ready, () => false))
      // The application's automation server comes up with its window; until then the driver
      // cannot reach it.
      const created = await until('a session', async () => {
        if (app.child.exitCode !== null) throw new Error(`the application ended: ${app.stderr}`)
        const answer = await session.request('POST', '/session', { capabilities: {} }).catch(() => null)
        return answer?.value?.sessionId ? answer : null
      }, { interval: 250 })
      session.id = created.value.sessionId
    } catch (error) {
      driver.kill()
      app.child.kill('SIGKILL')
      throw error
    }
    return session
  }

  constructor(app, driver, base) {
    this.app = app
    this.driver = driver
    this.base = base
  }

  // The application's exit: { code, signal, stdout, stderr }.
  get exited() {
    return this.app.exited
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

  // The application and its web processes.
  appProcesses() {
    return processTree(this.app.child.pid)
  }

  // Ends the session and the program, then fails on any warning the program printed. The window
  // is closed as its Close button would, so that the program's own way out is checked too.
  async close() {
    try {
      if (this.app.child.exitCode === null) {
        await this.run(`window.__BRIDGE__?.invoke('plugin:window|close')`).catch(() => {})
        await within(this.app.exited, 10000)
      }
    } finally {
      this.driver.kill()
      await this.app.stop()
      await noWindowsLeft()
    }
  }
}

// Waits until the window is maximised and has drawn itself so, filling the screen (neither desktop
// has a panel). weston can miss a request to restore that comes before the maximised window has
// drawn a frame (seen here: the window stayed maximised), so tests restore only after this.
export async function untilMaximised(session) {
  await until('maximised', async () =>
    (await session.runAsync(`const done = arguments[0]
      window.__BRIDGE__.invoke('plugin:window|is_maximized').then(done, () => done(false))`)) &&
    (await session.run('return innerWidth')) === screen.width, { timeout: 5000 })
  await session.runAsync('const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))')
}

// --- The pointer -------------------------------------------------------------------------------

// Presses the primary button at (fromX, fromY), drags by (dx, dy) in ten steps and lets go, after
// `settled` (if given) has resolved: a compositor may end a resize at the size the window last
// drew, so a resize is held at its end until the window has followed.
export async function drag(fromX, fromY, dx, dy, settled) {
  x('xdotool', 'mousemove', '--sync', String(fromX), String(fromY))
  x('xdotool', 'mousedown', '1')
  await sleep(300)
  try {
    for (let step = 1; step <= 10; ++step) {
      x('xdotool', 'mousemove', '--sync', String(Math.round(fromX + (dx * step) / 10)),
        String(Math.round(fromY + (dy * step) / 10)))
      await sleep(30)
    }
    await settled?.()
  } finally {
    x('xdotool', 'mouseup', '1')
  }
}

// Where the page's top-left corner is on the screen. A Wayland client is never told where the
// compositor put its window, so the pointer finds it: moved onto the page, it shows up there at a
// page position. A second step to a known place confirms the answer, so that a late event of an
// earlier move cannot mislead. The screen's centre lies on any 1440 x 1024 window on a 1920 x 1200
// screen; the other points are for smaller or moved windows.
export async function pageOrigin(session) {
  await session.run(`if (!('__pointerAt' in window))
    addEventListener('pointermove', (e) => (window.__pointerAt = [e.clientX, e.clientY]), true)`)
  const seenAt = async (px, py, expected) => {
    // From a step away, so that there is a motion even if the pointer is already there.
    x('xdotool', 'mousemove', '--sync', String(px - 1), String(py - 1))
    await session.run('window.__pointerAt = null')
    x('xdotool', 'mousemove', '--sync', String(px), String(py))
    return until('the pointer on the page', async () => {
      const at = await session.run('return window.__pointerAt')
      return at && (!expected || (at[0] === expected[0] && at[1] === expected[1])) ? at : null
    }, { timeout: 1000, interval: 50 }).catch(() => null)
  }
  const points = [[960, 600]]
  for (const py of [150, 450, 750, 1050]) for (const px of [240, 720, 1200, 1680]) points.push([px, py])
  for (const [px, py] of points) {
    const first = await seenAt(px, py)
    if (!first) continue
    const origin = { x: px - first[0], y: py - first[1] }
    if (await seenAt(px + 7, py + 5, [px + 7 - origin.x, py + 5 - origin.y])) return origin
  }
  throw new Error('the pointer never reached the page')
}

// Gives the window the keyboard and tells where its page is on the screen. On Wayland the keys go
// to weston's X window, whose seat hands them to the Wayland window with the keyboard focus.
export async function activate(session) {
  x('xdotool', 'windowactivate', '--sync', onWayland ? compositorWindow() : appWindows()[0])
  return pageOrigin(session)
}

// --- Pictures ----------------------------------------------------------------------------------

// Number of distinct colours in a PNG (ImageMagick).
export function colourCount(png) {
  return Number(execFileSync('convert', ['png:-', '-format', '%k', 'info:'], { input: png, encoding: 'utf8' }))
}

// The colour of one pixel of a PNG, as ImageMagick names it ("srgb(32,40,48)").
export function pixel(png, px, py) {
  return execFileSync('convert', ['png:-', '-format', `%[pixel:p{${px},${py}}]`, 'info:'],
    { input: png, encoding: 'utf8' })
}

// Whether weston's desktop background shows at every one of these screen points.
export function desktopShowsAt(points) {
  const grab = screenGrab()
  return points.every(([px, py]) => pixel(grab, px, py) === kDesktopBackground)
}

// The whole screen; on Wayland that is weston's output.
export function screenGrab() {
  return execFileSync('import', ['-window', 'root', 'png:-'], { maxBuffer: 64 << 20 })
}
