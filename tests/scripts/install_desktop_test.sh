#!/usr/bin/env bash
# Installs a fake bundle for a user whose home folder is a fresh temporary one (with a blank in
# its name, which the desktop entry must quote), checks the entry, the icons and the bundle, and
# removes everything again; then the same for --system under DESTDIR. Run as root, the bundle
# belongs to someone else and has loose modes: no installation may keep either.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/scripts/fake_bundle.sh"
source "$root/tests/scripts/checks.sh"
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}'; }
# The files left under a folder, apart from the caches that the desktop tools rebuild.
files_under() { find "$1" -type f ! -name mimeinfo.cache ! -name icon-theme.cache | sort; }

make_fake_bundle "$tmp/build/Kalvoren.app" 0.1.0
printf 'data\n' >"$tmp/build/Kalvoren.app/Contents/Resources/shared.dat"
is_root=0
if [ "$(id -u)" = 0 ]; then
  is_root=1
  # Owner first: a change of owner would clear the set-id bit.
  chown -R -h 4321:4321 "$tmp/build/Kalvoren.app"
fi
chmod 0777 "$tmp/build/Kalvoren.app/Contents/MacOS/kalvoren" "$tmp/build/Kalvoren.app/Contents/Resources"
chmod 6666 "$tmp/build/Kalvoren.app/Contents/Resources/shared.dat"
# What may not be in an installed bundle: another owner than $1:$1, group or other write, set-id.
loose_entries() {
  find "$2" \( ! -user "$1" -o ! -group "$1" \) -printf 'owner %u:%g %p\n'
  find "$2" ! -type l -perm /6022 -printf 'mode %m %p\n'
}
export HOME="$tmp/home dir"
unset XDG_DATA_HOME DESTDIR
mkdir -p "$HOME"
data="$HOME/.local/share"
entry="$data/applications/com.tavelle.kalvoren.desktop"
bundle="$data/kalvoren/Kalvoren.app"

"$root/scripts/install-desktop.sh" --bundle "$tmp/build/Kalvoren.app" >/dev/null
# A second run replaces the first in place.
"$root/scripts/install-desktop.sh" --bundle "$tmp/build/Kalvoren.app" >/dev/null

check "the entry passes desktop-file-validate" desktop-file-validate "$entry"
check "the bundle is copied whole" diff -r --no-dereference "$tmp/build/Kalvoren.app" "$bundle"
check "the executable runs from its new place" test "$("$bundle/Contents/MacOS/kalvoren")" = "kalvoren 0.1.0"
check "the bundle is the installing user's and no one else may write to it" \
  test -z "$(loose_entries "$(id -u)" "$bundle")"
check "Exec names the executable, quoted" grep -qxF "Exec=\"$bundle/Contents/MacOS/kalvoren\"" "$entry"
check "the icon is named kalvoren" grep -qx 'Icon=kalvoren' "$entry"
check "the window class is the application's" grep -qx 'StartupWMClass=Kalvoren' "$entry"
check "it is in a menu category" grep -qx 'Categories=Office;Finance;' "$entry"
for size in 32x32 128x128 256x256; do
  icon="$data/icons/hicolor/$size/apps/kalvoren.png"
  check "a $size icon of that size" test "$(png_size "$icon" 2>/dev/null)" = "$size"
done
expected=$(
  printf '%s\n' "$entry" "$data/icons/hicolor/"{32x32,128x128,256x256}"/apps/kalvoren.png"
  files_under "$tmp/build" | sed "s|^$tmp/build/Kalvoren.app|$bundle|"
)
check "nothing else was written" test "$(files_under "$HOME")" = "$(sort <<<"$expected")"

"$root/scripts/uninstall-desktop.sh" >/dev/null
check "uninstalling leaves no file of ours" test -z "$(files_under "$HOME")"
check "and no bundle folder" test ! -e "$data/kalvoren"

# --system, written under DESTDIR as a package build would; the entry names /opt.
export DESTDIR="$tmp/package"
# A folder left writable for others by an earlier installation: it must not stay so.
mkdir -p "$DESTDIR/opt/kalvoren"
chmod 0777 "$DESTDIR/opt/kalvoren"
if [ "$is_root" = 0 ]; then
  refusal=$("$root/scripts/install-desktop.sh" --system --bundle "$tmp/build/Kalvoren.app" 2>&1) && status=0 || status=$?
  check "--system without root is refused" test "$status" = 1 -a -n "$(grep -F 'run it as root' <<<"$refusal")"
  echo "skipped: the --system installation itself needs root" >&2
  [ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
  exit 0
fi
"$root/scripts/install-desktop.sh" --system --bundle "$tmp/build/Kalvoren.app" >/dev/null
system_entry="$DESTDIR/usr/share/applications/com.tavelle.kalvoren.desktop"
check "the system entry passes desktop-file-validate" desktop-file-validate "$system_entry"
check "the system entry names /opt/kalvoren" grep -qxF 'Exec="/opt/kalvoren/Kalvoren.app/Contents/MacOS/kalvoren"' "$system_entry"
check "the system bundle is under /opt" test -x "$DESTDIR/opt/kalvoren/Kalvoren.app/Contents/MacOS/kalvoren"
check "the system icons are in /usr/share" test -f "$DESTDIR/usr/share/icons/hicolor/256x256/apps/kalvoren.png"
check "everything installed is root's and no one else may write to it" test -z "$(loose_entries 0 "$DESTDIR")"
check "the program kept its execute bits" test "$(stat -c %a "$DESTDIR/opt/kalvoren/Kalvoren.app/Contents/MacOS/kalvoren")" = 755
"$root/scripts/uninstall-desktop.sh" --system >/dev/null
check "uninstalling --system leaves no file" test -z "$(find "$DESTDIR" -type f)"

missing=$("$root/scripts/install-desktop.sh" --bundle "$tmp/none" 2>&1) && status=0 || status=$?
check "a missing bundle is refused with the build command" \
  test "$status" = 1 -a -n "$(grep -F 'cmake --preset release && cmake --build --preset release' <<<"$missing")"

[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
