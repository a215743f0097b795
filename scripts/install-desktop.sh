#!/usr/bin/env bash
# Installs a release bundle of Kalvoren for the desktop: the bundle, a desktop entry and the
# icons in the hicolor theme.
#
#   scripts/install-desktop.sh [--system] [--bundle PATH]
#
# PATH defaults to build/release/Kalvoren.app, made by
#   cmake --preset release && cmake --build --preset release
# For the user: ~/.local/share/kalvoren/Kalvoren.app, ~/.local/share/applications and
# ~/.local/share/icons/hicolor (or under $XDG_DATA_HOME). With --system (as root):
# /opt/kalvoren/Kalvoren.app, /usr/share/applications and /usr/share/icons/hicolor.
# DESTDIR, when set, is put in front of every path written (for packaging); the desktop entry
# still names the final path. scripts/uninstall-desktop.sh removes all of it again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/desktop_paths.sh
source "$root/scripts/desktop_paths.sh"

bundle="$root/build/release/Kalvoren.app"
system=0
while [ $# -gt 0 ]; do
  case "$1" in
    --system) system=1; shift ;;
    --bundle) bundle=${2:?--bundle needs a path}; shift 2 ;;
    -h | --help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "install-desktop: unknown argument $1" >&2; exit 2 ;;
  esac
done
desktop_paths "$system"

if [ ! -x "$bundle/Contents/MacOS/kalvoren" ]; then
  echo "install-desktop: no bundle at $bundle; build one first:" >&2
  echo "  cmake --preset release && cmake --build --preset release" >&2
  exit 1
fi
for size in "${!ICON_SOURCES[@]}"; do
  [ -f "$root/icons/${ICON_SOURCES[$size]}" ] || { echo "install-desktop: icons/${ICON_SOURCES[$size]} is missing" >&2; exit 1; }
done
check_writable

# A string value of a desktop entry holding one quoted Exec argument: inside the quotes ", `, $
# and \ are escaped, % is doubled, and the value's own escaping doubles every backslash.
exec_value() {
  local arg=$1
  case "$arg" in *$'\n'* | *$'\t'*) echo "install-desktop: $arg cannot be named in a desktop entry" >&2; exit 1 ;; esac
  arg=${arg//\\/\\\\}
  arg=${arg//\"/\\\"}
  arg=${arg//\`/\\\`}
  arg=${arg//\$/\\\$}
  arg=${arg//%/%%}
  arg="\"$arg\""
  printf '%s' "${arg//\\/\\\\}"
}

# The new bundle is copied beside the old one first, so a failed copy leaves the old one working.
mkdir -p "$(dirname "$BUNDLE_DIR")"
rm -rf "$BUNDLE_DIR.installing"
cp -a "$bundle/." "$BUNDLE_DIR.installing"
rm -rf "$BUNDLE_DIR"
mv "$BUNDLE_DIR.installing" "$BUNDLE_DIR"

for size in "${!ICON_SOURCES[@]}"; do
  install -D -m 0644 "$root/icons/${ICON_SOURCES[$size]}" "$ICON_ROOT/$size/apps/$ICON_NAME.png"
done

mkdir -p "$APPLICATIONS_DIR"
executable="$BUNDLE_FINAL/Contents/MacOS/kalvoren"
cat >"$APPLICATIONS_DIR/$DESKTOP_FILE" <<EOF
[Desktop Entry]
Type=Application
Version=1.4
Name=Kalvoren
GenericName=Trading Engine Client
Comment=Ask the trading engine about the market, positions, signals and risk
Exec=$(exec_value "$executable")
TryExec=$(printf '%s' "$executable" | sed 's/\\/\\\\/g')
Icon=$ICON_NAME
Terminal=false
Categories=Office;Finance;
Keywords=trading;market;engine;
StartupNotify=true
StartupWMClass=$WM_CLASS
EOF
chmod 0644 "$APPLICATIONS_DIR/$DESKTOP_FILE"

refresh_caches
echo "install-desktop: Kalvoren installed at $BUNDLE_FINAL"
echo "install-desktop: desktop entry $APPLICATIONS_DIR/$DESKTOP_FILE"
