# shellcheck shell=bash
# make_fake_bundle DIR VERSION: a small bundle shaped like the real one, for the script tests.
make_fake_bundle() {
  local dir=$1 version=$2 root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
  mkdir -p "$dir/Contents/MacOS" "$dir/Contents/Resources"
  printf '#!/bin/sh\necho "kalvoren %s"\n' "$version" >"$dir/Contents/MacOS/kalvoren"
  chmod 0755 "$dir/Contents/MacOS/kalvoren"
  sed "s/@KALVOREN_VERSION@/$version/" "$root/cmake/Info.plist.in" >"$dir/Contents/Info.plist"
  cp "$root/icons/32x32.png" "$root/icons/128x128.png" "$root/icons/128x128@2x.png" \
    "$root/src/installer/com.tavelle.kalvoren.policy" "$dir/Contents/Resources/"
  ln -s ../MacOS/kalvoren "$dir/Contents/Resources/kalvoren-link"
}
