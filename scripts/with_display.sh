#!/usr/bin/env bash
# Runs a command on a virtual screen (Xvfb 1920 x 1200 with openbox) unless one is already there.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${DISPLAY:-}" ]; then
  source scripts/virtual_display.sh
  start_virtual_display
fi
"$@"
