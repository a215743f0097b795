#!/usr/bin/env bash
# Builds the application for bench/update_download_page.mjs: the test build, trusting a bench
# signing key (no password) made once in build/bench-dl. The page is reused from build/test when
# it was built there. Prints the executable's path.
#   bench/update_download_app.sh
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/bench-dl
mkdir -p "$dir"
[ -f "$dir/bench.key" ] || minisign -G -W -p "$dir/bench.pub" -s "$dir/bench.key" >/dev/null
page=()
if [ -f build/test/page-dist/index.html ]; then
  page=(-DKALVOREN_BUILD_PAGE=OFF "-DKALVOREN_PAGE_DIST=$PWD/build/test/page-dist")
fi
cmake --preset test -B "$dir" -DKALVOREN_UPDATE_PUBKEY="$(base64 -w0 "$dir/bench.pub")" \
  -DKALVOREN_BUILD_TESTS=OFF -DKALVOREN_BUILD_BENCH=OFF "${page[@]}" >/dev/null
cmake --build "$dir" -j2 --target kalvoren >&2
echo "$dir/Kalvoren.app/Contents/MacOS/kalvoren"
