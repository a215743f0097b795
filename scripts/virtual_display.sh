# shellcheck shell=bash
# The screens that tests and benchmarks run their windows on. Sourced by the scripts (it is not a
# command of its own):
#   use_test_display      a virtual screen of our own (below), whatever DISPLAY or WAYLAND_DISPLAY
#                         say, so that nothing a test starts moves the developer's pointer, types
#                         into their session or shows on their desktop; KALVOREN_TEST_DISPLAY=own
#                         keeps the developer's own X screen (DISPLAY) instead
#   start_virtual_display Xvfb (1920 x 1200 x 24) with openbox as its window manager; exports
#                         DISPLAY and drops the developer's Wayland display and session bus
# The screen is stopped when the calling shell exits.

start_virtual_display() {
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
  KALVOREN_XVFB_PID=$!
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
  export DISPLAY=":$n"
  # Marks the screen as ours, so that a script started on it does not start another.
  export KALVOREN_VIRTUAL_DISPLAY=":$n"
  # GTK would prefer the developer's Wayland compositor, and the desktop's session bus would carry
  # our notifications and single-instance names to their session: the suites that need a bus
  # start one of their own, and GLib gives the others one tied to this screen.
  unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
  openbox >/dev/null 2>&1 &
  KALVOREN_WM_PID=$!
  sleep 0.5
  trap 'kill $KALVOREN_WM_PID $KALVOREN_XVFB_PID 2>/dev/null || true' EXIT
}

# True when windows started now land on the screen tests may use: ours, or the developer's when
# they asked for it.
on_test_display() {
  case ${KALVOREN_TEST_DISPLAY:-} in
    own) [ -n "${DISPLAY:-}" ] ;;
    '') [ -n "${DISPLAY:-}" ] && [ "$DISPLAY" = "${KALVOREN_VIRTUAL_DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] ;;
    *) return 1 ;;
  esac
}

use_test_display() {
  case ${KALVOREN_TEST_DISPLAY:-} in
    own)
      if [ -z "${DISPLAY:-}" ]; then
        echo "KALVOREN_TEST_DISPLAY=own, but there is no screen in DISPLAY" >&2
        return 1
      fi
      # The tests look for their windows on DISPLAY (the Wayland suites start a compositor there).
      unset WAYLAND_DISPLAY
      ;;
    '') on_test_display || start_virtual_display ;;
    *)
      echo "KALVOREN_TEST_DISPLAY is 'own' or unset, not '$KALVOREN_TEST_DISPLAY'" >&2
      return 1
      ;;
  esac
}
