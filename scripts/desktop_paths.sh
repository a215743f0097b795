# shellcheck shell=bash
# shellcheck disable=SC2034  # the names are read by the scripts that source this file
# Where the desktop installation of Kalvoren lives; shared by install-desktop.sh and
# uninstall-desktop.sh so that removal finds exactly what installation wrote.

# The desktop entry is named after the application id, which Wayland compositors match windows
# by; X11 desktops match the window class instead.
DESKTOP_FILE=com.tavelle.kalvoren.desktop
WM_CLASS=Kalvoren
ICON_NAME=kalvoren
declare -A ICON_SOURCES=([32x32]=32x32.png [128x128]=128x128.png [256x256]=128x128@2x.png)

# desktop_paths SYSTEM: sets BUNDLE_FINAL (the path the entry names), and BUNDLE_DIR,
# APPLICATIONS_DIR and ICON_ROOT (the paths written, under DESTDIR when it is set).
desktop_paths() {
  SYSTEM=$1
  local data
  if [ "$SYSTEM" = 1 ]; then
    BUNDLE_FINAL=/opt/kalvoren/Kalvoren.app
    data=/usr/share
  else
    data=${XDG_DATA_HOME:-$HOME/.local/share}
    BUNDLE_FINAL=$data/kalvoren/Kalvoren.app
  fi
  BUNDLE_DIR=${DESTDIR:-}$BUNDLE_FINAL
  APPLICATIONS_DIR=${DESTDIR:-}$data/applications
  ICON_ROOT=${DESTDIR:-}$data/icons/hicolor
}

check_writable() {
  if [ "$SYSTEM" = 1 ] && [ -z "${DESTDIR:-}" ] && [ "$(id -u)" -ne 0 ]; then
    echo "$(basename "$0"): --system writes to /opt and /usr/share: run it with sudo" >&2
    exit 1
  fi
}

# Menus and icon lookups read these caches; a packaging run (DESTDIR) leaves them to the package.
refresh_caches() {
  [ -z "${DESTDIR:-}" ] || return 0
  if command -v update-desktop-database >/dev/null && [ -d "$APPLICATIONS_DIR" ]; then
    update-desktop-database -q "$APPLICATIONS_DIR" || echo "$(basename "$0"): update-desktop-database failed" >&2
  fi
  if command -v gtk-update-icon-cache >/dev/null && [ -d "$ICON_ROOT" ]; then
    gtk-update-icon-cache -q -f -t "$ICON_ROOT" || echo "$(basename "$0"): gtk-update-icon-cache failed" >&2
  fi
}
