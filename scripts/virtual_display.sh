# Starts Xvfb (1920 x 1200 x 24) with openbox as its window manager and exports DISPLAY.
# Sourced by the run and test scripts; both are stopped when the calling shell exits.
start_virtual_display() {
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  Xvfb ":$n" -screen 0 1920x1200x24 -nolisten tcp >/dev/null 2>&1 &
  KALVOREN_XVFB_PID=$!
  for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
  export DISPLAY=":$n"
  openbox >/dev/null 2>&1 &
  KALVOREN_WM_PID=$!
  sleep 0.5
  trap 'kill $KALVOREN_WM_PID $KALVOREN_XVFB_PID 2>/dev/null || true' EXIT
}
