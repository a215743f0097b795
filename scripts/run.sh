#!/usr/bin/env bash
# Builds Kalvoren and runs it. Without a display it runs on a virtual screen (Xvfb, 1920 x 1200)
# for a few seconds and saves a screenshot to build/screenshot.png.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
app=build/release/Kalvoren.app/Contents/MacOS/kalvoren

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$app" "$@"
fi

seconds=${KALVOREN_SCREENSHOT_AFTER:-8}
shot=build/screenshot.png
# shellcheck source=scripts/virtual_display.sh
source scripts/virtual_display.sh
start_virtual_display
"$app" "$@" &
app_pid=$!
sleep "$seconds"
import -window root "$shot"
kill "$app_pid" 2>/dev/null || true
wait "$app_pid" 2>/dev/null || true
echo "Screenshot after ${seconds}s: $shot"
