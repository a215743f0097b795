#!/usr/bin/env bash
# Runs a command on a virtual screen of its own (Xvfb 1920 x 1200 with openbox), whether or not
# DISPLAY or WAYLAND_DISPLAY point at the developer's desktop; one already started by another of
# these scripts is used again. KALVOREN_TEST_DISPLAY=own runs it on the developer's own screen.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/virtual_display.sh
use_test_display
"$@"
