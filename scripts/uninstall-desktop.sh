#!/usr/bin/env bash
# Removes what scripts/install-desktop.sh installed: the bundle (with the version kept beside it
# and whatever an interrupted installation or update left there), the desktop entry, the icons
# and, with --system, the polkit actions; the data Kalvoren keeps beside the bundle stays.
#
#   scripts/uninstall-desktop.sh [--system]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
case "${1:-}" in
  -h | --help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
exec "$root/src/installer/kalvoren-install" --remove "$@"
