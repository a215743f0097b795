#!/usr/bin/env bash
# The test scripts leave the developer's desktop alone. A screen of this test's own (an Xvfb)
# stands in for the desktop: with DISPLAY pointing at it and WAYLAND_DISPLAY and a session bus
# set as in a desktop session, a window that scripts/with_display.sh runs (as scripts/test.sh runs
# its suites) shows on a virtual screen of the script's own and never on the desktop, and the
# command sees neither the desktop's Wayland display nor its bus; with KALVOREN_TEST_DISPLAY=own
# the same window shows on the desktop.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/scripts/checks.sh"

for n in $(seq 170 220); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
done
desktop=":$n"
Xvfb "$desktop" -screen 0 800x600x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; rm -rf "$tmp"' EXIT
for _ in $(seq 200); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done

# Waits up to 20 s for FILE to exist.
await() { for _ in $(seq 400); do [ -e "$1" ] && return 0; sleep 0.05; done; return 1; }

# The command with_display.sh runs: a window named PROBE, reported once it is mapped; the
# environment it saw goes to $tmp/seen. It holds the window until the test has looked.
cat >"$tmp/probe.sh" <<'PROBE'
#!/usr/bin/env bash
set -eu
dir=$1
printf 'DISPLAY=%s\nWAYLAND_DISPLAY=%s\nDBUS_SESSION_BUS_ADDRESS=%s\n' \
  "${DISPLAY:-}" "${WAYLAND_DISPLAY:-}" "${DBUS_SESSION_BUS_ADDRESS:-}" >"$dir/seen"
xmessage -name kalvoren-display-probe -title kalvoren-display-probe probe &
window=$!
for _ in $(seq 400); do
  xdotool search --onlyvisible --name '^kalvoren-display-probe$' >/dev/null 2>&1 && break
  sleep 0.05
done
touch "$dir/shown"
for _ in $(seq 400); do [ -e "$dir/looked" ] && break; sleep 0.05; done
kill "$window"
PROBE
chmod +x "$tmp/probe.sh"

on_desktop() { DISPLAY=$desktop xdotool search --onlyvisible --name '^kalvoren-display-probe$' >/dev/null 2>&1; }

# Runs the probe through with_display.sh in a desktop session's environment, with the extra
# variables given, and records whether its window showed on the desktop.
run_probe() {
  rm -f "$tmp/shown" "$tmp/looked" "$tmp/seen"
  env -u KALVOREN_TEST_DISPLAY -u KALVOREN_VIRTUAL_DISPLAY DISPLAY="$desktop" WAYLAND_DISPLAY=wayland-desktop DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/desktop-bus \
    "$@" "$root/scripts/with_display.sh" "$tmp/probe.sh" "$tmp" &
  local runner=$!
  if await "$tmp/shown"; then
    if on_desktop; then shown_on_desktop=yes; else shown_on_desktop=no; fi
  else
    shown_on_desktop="never shown"
  fi
  touch "$tmp/looked"
  wait "$runner" && probe_status=0 || probe_status=$?
  seen=$(cat "$tmp/seen" 2>/dev/null || true)
}

run_probe
check "with_display.sh ends well" test "$probe_status" = 0
check "its window does not show on the desktop" test "$shown_on_desktop" = no
probe_display=$(sed -n 's/^DISPLAY=//p' <<<"$seen")
check "its command runs on another screen" test -n "$probe_display" -a "$probe_display" != "$desktop"
check "its command sees no Wayland display" grep -qx 'WAYLAND_DISPLAY=' <<<"$seen"
check "its command sees not the desktop's session bus" test -z "$(grep -F desktop-bus <<<"$seen")"
check "its screen is gone after it" test ! -e "/tmp/.X11-unix/X${probe_display#:}"

run_probe KALVOREN_TEST_DISPLAY=own
check "with KALVOREN_TEST_DISPLAY=own it ends well" test "$probe_status" = 0
check "with KALVOREN_TEST_DISPLAY=own its window shows on the desktop" test "$shown_on_desktop" = yes
check "with KALVOREN_TEST_DISPLAY=own its command sees no Wayland display" grep -qx 'WAYLAND_DISPLAY=' <<<"$seen"

run_probe KALVOREN_TEST_DISPLAY=mine
check "another KALVOREN_TEST_DISPLAY is refused" test "$probe_status" != 0 -a "$shown_on_desktop" = "never shown"

[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
