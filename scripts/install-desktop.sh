#!/usr/bin/env bash
# Installs a built bundle of Kalvoren for the desktop: the bundle, a desktop entry and the icons
# in the hicolor theme, with the same installer that the release archive carries
# (src/installer/kalvoren-install, in the bundle as Contents/MacOS/kalvoren-install).
#
#   scripts/install-desktop.sh [--system] [--bundle PATH]
#
# PATH defaults to build/release/Kalvoren.app, made by
#   cmake --preset release && cmake --build --preset release
# For the user: ~/.local/share/kalvoren/Kalvoren.app, ~/.local/share/applications and
# ~/.local/share/icons/hicolor (or under $XDG_DATA_HOME). With --system (as root):
# /opt/kalvoren/Kalvoren.app, owned by root, /usr/share/applications and /usr/share/icons/hicolor.
# DESTDIR, when set, is put in front of every path written (for packaging); the desktop entry
# still names the final path. scripts/uninstall-desktop.sh removes all of it again. --system
# installs a copy of the bundle that root makes first, since root installs only its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

bundle="$root/build/release/Kalvoren.app"
options=()
while [ $# -gt 0 ]; do
  case "$1" in
    --system) options+=(--system); shift ;;
    --bundle) bundle=${2:?--bundle needs a path}; shift 2 ;;
    -h | --help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "install-desktop: unknown argument $1" >&2; exit 2 ;;
  esac
done

if [ ! -x "$bundle/Contents/MacOS/kalvoren" ]; then
  echo "install-desktop: no bundle at $bundle; build one first:" >&2
  echo "  cmake --preset release && cmake --build --preset release" >&2
  exit 1
fi
if [ ${#options[@]} -eq 0 ]; then
  exec "$root/src/installer/kalvoren-install" --bundle "$bundle"
fi
# Root installs only a bundle that is root's alone: a copy of the build, made by root in a folder
# of its own.
if [ "$(id -u)" != 0 ]; then
  echo "install-desktop: --system writes to /opt and /usr/share, owned by root: run it as root (with sudo)" >&2
  exit 1
fi
own=$(mktemp -d)
trap 'rm -rf "$own"' EXIT
cp -RP "$bundle" "$own/Kalvoren.app"
chown -R -h 0:0 "$own/Kalvoren.app"
chmod -R go-w,ug-s "$own/Kalvoren.app"
"$root/src/installer/kalvoren-install" --system --bundle "$own/Kalvoren.app"
