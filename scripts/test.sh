#!/usr/bin/env bash
# Builds Kalvoren and runs every test suite: C++ unit and integration tests, the page's unit and
# browser tests, the bridge scripts in Chromium, the end-to-end tests of the real application
# under Xvfb on X11 and on Wayland, the C++ tests again under ASan + UBSan, the runtime's threading tests under TSan,
# and short fuzzing runs.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh

cmake --preset test >/dev/null
cmake --build --preset test

# The end-to-end suites need a screen; one virtual display of our own serves the whole run (the
# Wayland cases start their own weston inside it), never the developer's desktop unless
# KALVOREN_TEST_DISPLAY=own asks for it.
source scripts/virtual_display.sh
use_test_display
ctest --preset test --timeout 600

# The C++ unit and integration tests once more under AddressSanitizer and UBSan.
cmake --preset asan >/dev/null
cmake --build --preset asan --target kalvoren_unit_tests kalvoren_runtime_tests kalvoren_update_integration_tests \
  kalvoren_update_signature_tests kalvoren_install_integration_tests kalvoren_relaunch_tests \
  kalvoren_privileged_install_tests kalvoren-cancelling-agent
ctest --preset asan --timeout 600 -E '^(page|bridge|tools|desktop|scripts|app)\.'

# The runtime's threading tests under ThreadSanitizer.
cmake --preset tsan >/dev/null
cmake --build --preset tsan --target kalvoren_runtime_tests
ctest --preset tsan --timeout 600

./scripts/fuzz.sh "${KALVOREN_FUZZ_SECONDS:-20}"
