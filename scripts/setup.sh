#!/usr/bin/env bash
# Installs everything that building, running and testing Kalvoren needs on Debian 12.
# Idempotent: packages already present are left alone, npm ci only runs when the lock file changed.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "setup: run as root or install sudo" >&2; exit 1; }
  SUDO="sudo"
fi

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git
  # shell and its libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev nlohmann-json3-dev libcurl4-openssl-dev
  libsodium-dev libarchive-dev libplist-dev libfmt-dev libssl-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev minisign tinyproxy hyperfine
  xvfb xauth xdotool wmctrl x11-utils imagemagick openbox webkit2gtk-driver dbus-x11 fonts-dejavu-core weston
  chromium clang-19 libclang-rt-19-dev curl ca-certificates openssl
  # style and lint (the README's commands)
  clang-format shellcheck
  # desktop integration
  desktop-file-utils
  # who else may write a checkout that root installs from (getfacl)
  acl
  # the privileged update path, tested with the real programs (and an agent of our own)
  pkexec polkitd libpolkit-agent-1-dev
  # page
  nodejs npm
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# A node from another source (for example a newer one) satisfies the page's needs too.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# npm dependencies of the page and of the bridge script tests, reinstalled only when a lock file
# changed.
for dir in page tests/bridge_js; do
  stamp=$dir/node_modules/.kalvoren-lock
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$dir/package-lock.json" "$stamp"
  fi
done
