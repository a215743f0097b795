#!/usr/bin/env bash
# What a person given the release archive does: makes nothing, unpacks Kalvoren.app.tar.gz from
# tools/make_release.sh, runs the installer it carries, opens Kalvoren from the menu entry, later
# installs again over it (also over an update: the version replaced is kept), puts back the kept
# version and finally removes it. The bundle is a real build (BUNDLE, default
# build/test/Kalvoren.app); the window is looked for on the test screen (scripts/with_display.sh).
#
#   tests/scripts/release_install_test.sh [BUNDLE]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/virtual_display.sh"
on_test_display || exec "$root/scripts/with_display.sh" bash "$0" "$@"
source "$root/tests/scripts/checks.sh"
built=$(cd "${1:-$root/build/test/Kalvoren.app}" && pwd)
version=$(grep -A1 '<key>CFBundleShortVersionString</key>' "$built/Contents/Info.plist" | sed -n 's:.*<string>\(.*\)</string>.*:\1:p')

minisign -G -W -p "$tmp/release.pub" -s "$tmp/release.key" >/dev/null
"$root/tools/make_release.sh" --bundle "$built" --version "$version" --secret-key "$tmp/release.key" --no-password \
  --public-key "$tmp/release.pub" --base-url https://updates.example.test/kalvoren --out "$tmp/release" >/dev/null
mkdir "$tmp/download"
tar -xzf "$tmp/release/Kalvoren.app.tar.gz" -C "$tmp/download"
installer="$tmp/download/Kalvoren.app/Contents/MacOS/kalvoren-install"
check "the archive carries the installer, executable" test -x "$installer"

export HOME="$tmp/home"
unset XDG_DATA_HOME DESTDIR
mkdir -p "$HOME"
data="$HOME/.local/share"
entry="$data/applications/com.tavelle.kalvoren.desktop"
bundle="$data/kalvoren/Kalvoren.app"
icons=("$data/icons/hicolor/"{32x32,128x128,256x256}"/apps/kalvoren.png")

"$installer" >"$tmp/install.log" 2>&1 && status=0 || status=$?
check "the installer from the archive installs" test "$status" = 0
check "the entry passes desktop-file-validate" desktop-file-validate "$entry"
check "the bundle is the one in the archive" diff -r --no-dereference "$tmp/download/Kalvoren.app" "$bundle"
for icon in "${icons[@]}"; do check "icon ${icon#"$data/"}" test -s "$icon"; done

# The entry's Exec line as a desktop runs it: the value's escapes undone, then its quoting (a
# subset of the shell's double quotes). The program gets a session bus of its own.
exec_value=$(sed -n 's/^Exec=//p' "$entry" | sed 's/\\\\/\\/g; s/%%/%/g')
exec_argv=()
eval "exec_argv=($exec_value)"
NO_AT_BRIDGE=1 dbus-run-session -- "${exec_argv[@]}" >"$tmp/app.log" 2>&1 &
session=$!
program="$bundle/Contents/MacOS/kalvoren"
# The window whose process runs the installed program (another Kalvoren on this display is not it).
app_pid="" window=""
for _ in $(seq 600); do
  for candidate in $(xdotool search --onlyvisible --class '^Kalvoren$' 2>/dev/null || true); do
    pid=$(xdotool getwindowpid "$candidate" 2>/dev/null || true)
    if [ -n "$pid" ] && [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$program" ]; then
      app_pid=$pid window=$candidate
      break 2
    fi
  done
  kill -0 "$session" 2>/dev/null || break
  sleep 0.1
done
check "the menu entry opens a window of the installed program" test -n "$app_pid"
check "the window is Kalvoren's" test "$(if [ -n "$window" ]; then xdotool getwindowname "$window"; fi)" = Kalvoren
# End it: the program whose window it is, else what the session started and still runs.
if [ -n "$app_pid" ]; then
  kill "$app_pid"
else
  for pid in $(ps -o pid= --ppid "$session" || true); do kill "$pid" 2>/dev/null || true; done
fi
wait "$session" 2>/dev/null || true
if [ "$failures" != 0 ]; then cat "$tmp/install.log" "$tmp/app.log" >&2; fi

# The page's data lives beside the bundle; an installation over the old one keeps it, and the
# bundle is never missing meanwhile.
mkdir -p "$data/kalvoren/storage"
printf 'kept\n' >"$data/kalvoren/storage/marker"
kept="$data/kalvoren/.Kalvoren.app.previous"
data_before=$(cd "$data/kalvoren" && find . -path ./Kalvoren.app -prune -o -print | sort)
(while [ ! -e "$tmp/installed" ]; do [ -x "$bundle/Contents/MacOS/kalvoren" ] || echo gap; done >"$tmp/gaps") &
watcher=$!
"$installer" >"$tmp/install.log" 2>&1 && status=0 || status=$?
touch "$tmp/installed"
wait "$watcher"
check "a second installation over the first succeeds" test "$status" = 0
check "it replaced the bundle in one step" test ! -s "$tmp/gaps"
check "it keeps the page's data" test "$(cat "$data/kalvoren/storage/marker" 2>/dev/null)" = kept
check "and everything else beside the bundle" test "$(cd "$data/kalvoren" &&
  find . \( -path ./Kalvoren.app -o -path ./.Kalvoren.app.previous \) -prune -o -print | sort)" = "$data_before"
check "the bundle is whole" diff -r --no-dereference "$tmp/download/Kalvoren.app" "$bundle"
check "the version it replaced is kept beside it, whole" diff -r --no-dereference "$tmp/download/Kalvoren.app" "$kept"

# 0.0.1, then 0.0.2 by an update (which kept 0.0.1), then the archive's version by hand: the
# version kept is 0.0.2, and it goes back by hand in one exchange; the version it replaces is not
# kept in its turn.
rm -rf "$kept"
cp -a "$bundle" "$kept"
sed -i "s|<string>$version</string>|<string>0.0.1</string>|" "$kept/Contents/Info.plist"
sed -i "s|<string>$version</string>|<string>0.0.2</string>|" "$bundle/Contents/Info.plist"
cp -a "$bundle" "$tmp/kept"
"$installer" >"$tmp/install.log" 2>&1 && status=0 || status=$?
check "an installation by hand over an update succeeds" test "$status" = 0
restored=$("$bundle/Contents/MacOS/kalvoren-install" --restore 2>&1) && status=0 || status=$?
check "--restore puts back the version the hand installation replaced" test "$status" = 0
check "and says which" test "$restored" = "kalvoren-install: Kalvoren 0.0.2 is back at $bundle"
check "the bundle is the kept one, whole" diff -r --no-dereference "$tmp/kept" "$bundle"
check "nothing is kept after it" test -z "$(ls -d "$data/kalvoren/.Kalvoren"* 2>/dev/null)"
again=$("$bundle/Contents/MacOS/kalvoren-install" --restore 2>&1) && status=0 || status=$?
check "a second --restore has nothing to put back" \
  test "$status" = 1 -a "$again" = "kalvoren-install: no previous version is kept beside $bundle"
check "and leaves the bundle" diff -r --no-dereference "$tmp/kept" "$bundle"
cp -a "$bundle" "$kept"

"$installer" --remove >/dev/null
check "removal leaves no entry" test ! -e "$entry"
check "no icons" test -z "$(ls "${icons[@]}" 2>/dev/null)"
check "no bundle" test ! -e "$bundle"
check "nothing of an installation beside the data" \
  test -z "$(ls -d "$data/kalvoren/Kalvoren"* "$data/kalvoren/.Kalvoren"* 2>/dev/null)"
check "the data stays" test -f "$data/kalvoren/storage/marker"

[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
