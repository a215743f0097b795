#!/usr/bin/env bash
# Removes what scripts/install-desktop.sh installed: the bundle (and a previous version that a
# failed update left beside it), the desktop entry and the icons.
#
#   scripts/uninstall-desktop.sh [--system]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/desktop_paths.sh
source "$root/scripts/desktop_paths.sh"

system=0
while [ $# -gt 0 ]; do
  case "$1" in
    --system) system=1; shift ;;
    -h | --help) sed -n '2,5p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "uninstall-desktop: unknown argument $1" >&2; exit 2 ;;
  esac
done
desktop_paths "$system"
check_writable

folder=$(dirname "$BUNDLE_DIR")
rm -rf "$BUNDLE_DIR" "$BUNDLE_DIR.installing" "$folder/Kalvoren (previous version).app"
rmdir "$folder" 2>/dev/null || true
rm -f "$APPLICATIONS_DIR/$DESKTOP_FILE"
for size in "${!ICON_SOURCES[@]}"; do
  rm -f "$ICON_ROOT/$size/apps/$ICON_NAME.png"
done

refresh_caches
echo "uninstall-desktop: Kalvoren removed from $BUNDLE_FINAL"
