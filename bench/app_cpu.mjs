// The CPU time of the application's processes, read from /proc, for the idle benchmarks.
import { readFileSync } from 'node:fs'

const TICKS_PER_SECOND = 100 // USER_HZ on Linux

/** User + system time of a process so far, in seconds; 0 once it has gone. */
function cpuSeconds(pid) {
  try {
    const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')
    return (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND
  } catch {
    return 0
  }
}

/**
 * % of one core that each of the session's processes used over the next `seconds` (the UI process
 * first; processes started meanwhile count from 0).
 */
export async function coreShares(session, seconds) {
  const before = new Map(session.appProcesses().map((pid) => [pid, cpuSeconds(pid)]))
  const started = process.hrtime.bigint()
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000))
  const elapsed = Number(process.hrtime.bigint() - started) / 1e9
  return session.appProcesses().map((pid) => (100 * (cpuSeconds(pid) - (before.get(pid) ?? 0))) / elapsed)
}
