#!/usr/bin/env bash
# Installs a fake bundle for a user whose home folder is a fresh temporary one (with a blank in
# its name, which the desktop entry must quote), checks the entry, the icons and the bundle, and
# removes everything again; then the same for --system under DESTDIR. Run as root, the user's
# bundle belongs to someone else and has loose modes: the installation keeps neither; the system
# one comes from an administrator's checkout under sudo. Then, as root,
# the checkouts and bundles that --system refuses, and the way it installs. Both ways: a hand
# installation over an update keeps the version it replaced, and a removal takes every leftover
# of ours beside the bundle and nothing else.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/scripts/fake_bundle.sh"
source "$root/tests/scripts/checks.sh"
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8}'; }
# The files left under a folder, apart from the caches that the desktop tools rebuild.
files_under() { find "$1" -type f ! -name mimeinfo.cache ! -name icon-theme.cache | sort; }
installer="$root/src/installer/kalvoren-install"
# The bundle folder of an installation: for the user, or with --system.
bundle_folder() { if [ "${1:-}" = --system ]; then echo "$DESTDIR/opt/kalvoren"; else echo "$DESTDIR$data/kalvoren"; fi; }

# 0.1.0, then 0.2.0 by an update (which kept 0.1.0 beside it), then 0.3.0 by hand: the version
# kept is then 0.2.0, whole, so that a restore never brings back 0.1.0.
check_hand_installation() {
  local folder what=${1:-for the user}
  export DESTDIR="$tmp/hand${1:-}"
  folder=$(bundle_folder "$@")
  rm -rf "$tmp/v"
  for version in 0.1.0 0.2.0 0.3.0; do make_fake_bundle "$tmp/v/$version/Kalvoren.app" "$version"; done
  "$installer" "$@" --bundle "$tmp/v/0.2.0/Kalvoren.app" >/dev/null
  cp -a "$tmp/v/0.1.0/Kalvoren.app" "$folder/.Kalvoren.app.previous"
  output=$("$installer" "$@" --bundle "$tmp/v/0.3.0/Kalvoren.app" 2>&1)
  check "$what: the hand installation is in place" test "$("$folder/Kalvoren.app/Contents/MacOS/kalvoren")" = "kalvoren 0.3.0"
  check "$what: the version it replaced is kept, whole" diff -r --no-dereference "$tmp/v/0.2.0/Kalvoren.app" "$folder/.Kalvoren.app.previous"
  check "$what: and said so" grep -qF 'the version it replaced is kept beside it' <<<"$output"
  check "$what: nothing else is left beside the bundle" test "$(LC_ALL=C ls -A "$folder" | tr '\n' ' ')" = ".Kalvoren.app.previous Kalvoren.app "
  if [ "${1:-}" = --system ]; then
    # A bundle at root's place that a user could change is no version for root to put back.
    chown 4321 "$folder/Kalvoren.app/Contents/MacOS/kalvoren"
    output=$("$installer" "$@" --bundle "$tmp/v/0.3.0/Kalvoren.app" 2>&1)
    check "$what: a replaced version that is not root's alone is not kept" \
      test "$(LC_ALL=C ls -A "$folder" | tr '\n' ' ')" = "Kalvoren.app " -a -n "$(grep -F "is not root's alone: it is not kept" <<<"$output")"
  fi
  rm -rf "$DESTDIR"
  unset DESTDIR
}

# Every name of ours that an installation, an update or an older helper can leave beside the
# bundle goes with it, each named; the data and look-alike names stay.
check_leftovers_removed() {
  local folder what=${1:-for the user} path
  export DESTDIR="$tmp/leftovers${1:-}"
  folder=$(bundle_folder "$@")
  rm -rf "$tmp/v"
  make_fake_bundle "$tmp/v/0.1.0/Kalvoren.app" 0.1.0
  "$installer" "$@" --bundle "$tmp/v/0.1.0/Kalvoren.app" >/dev/null
  local ours=(.Kalvoren.app.previous .Kalvoren.app.discarded ..Kalvoren.app.previous.previous
    ..Kalvoren.app.previous.discarded ..Kalvoren.app.discarded.previous ...Kalvoren.app.previous.previous.previous
    kalvoren_current_appAbC123 kalvoren_updated_app0zZ9aA Kalvoren.app.installing-x1Y2z3 Kalvoren.app.old-Q7w8E9
    Kalvoren.app.installing "Kalvoren (previous version).app" "..Kalvoren.app.previous (previous version).previous")
  local not_ours=(data .Kalvoren.app Kalvoren.app.previous .Kalvoren.app.previous.previous ..Kalvoren.app.previous
    .Kalvoren.app.previousX .Kalvoren.app.previous.old kalvoren_current_app1234567 kalvoren_current_app-notes
    Kalvoren.app.old-a.b.c1 "Notes (previous version).app" "Kalvoren (previous version).txt")
  for path in "${ours[@]}" "${not_ours[@]}"; do mkdir -p "$folder/$path/Contents"; done
  output=$("$installer" "$@" --remove 2>&1)
  for path in "${ours[@]}"; do
    check "$what: --remove removes $path and names it" \
      test ! -e "$folder/$path" -a -n "$(grep -xF "kalvoren-install: removed $folder/$path" <<<"$output")"
  done
  for path in "${not_ours[@]}"; do check "$what: --remove leaves $path" test -d "$folder/$path"; done
  check "$what: --remove names only what it removed" \
    test -z "$(sed -n 's/^kalvoren-install: removed //p' <<<"$output" | while IFS= read -r path; do [ ! -e "$path" ] || echo "$path"; done)"
  rm -rf "$DESTDIR"
  unset DESTDIR
}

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
check "the version the second run replaced is kept beside it" \
  diff -r --no-dereference "$tmp/build/Kalvoren.app" "$data/kalvoren/.Kalvoren.app.previous"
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
  files_under "$tmp/build" | sed "s|^$tmp/build/Kalvoren.app|$data/kalvoren/.Kalvoren.app.previous|"
)
check "nothing else was written" test "$(files_under "$HOME")" = "$(sort <<<"$expected")"

"$root/scripts/uninstall-desktop.sh" >/dev/null
check "uninstalling leaves no file of ours" test -z "$(files_under "$HOME")"
check "and no bundle folder" test ! -e "$data/kalvoren"
check_hand_installation
check_leftovers_removed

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
# A checkout of an administrator (uid 4321, under sudo) whose build has a folder that root's
# group may write: root installs it, as root's alone. Its place in /tmp, which all may write
# but is sticky, does not count against it.
checkout="$tmp/up/checkout"
make_checkout() {
  rm -rf "$tmp/up"
  mkdir -p "$checkout/scripts" "$checkout/src/installer" "$checkout/build/release"
  cp "$root/scripts/install-desktop.sh" "$checkout/scripts/"
  cp "$installer" "$checkout/src/installer/"
  make_fake_bundle "$checkout/build/release/Kalvoren.app" 0.1.0
  printf '#!/bin/sh\nexit 1\n' >"$checkout/build/release/Kalvoren.app/Contents/MacOS/kalvoren-swap"
  chmod 0755 "$checkout/build/release/Kalvoren.app/Contents/MacOS/kalvoren-swap"
}
make_checkout
chown -R 4321:4321 "$checkout"
chgrp 0 "$checkout/build/release/Kalvoren.app/Contents/Resources"
chmod g+w "$checkout/build/release/Kalvoren.app/Contents/Resources"
SUDO_UID=4321 "$checkout/scripts/install-desktop.sh" --system >/dev/null
system_entry="$DESTDIR/usr/share/applications/com.tavelle.kalvoren.desktop"
check "the system entry passes desktop-file-validate" desktop-file-validate "$system_entry"
check "the system entry names /opt/kalvoren" grep -qxF 'Exec="/opt/kalvoren/Kalvoren.app/Contents/MacOS/kalvoren"' "$system_entry"
check "the system bundle is under /opt" test -x "$DESTDIR/opt/kalvoren/Kalvoren.app/Contents/MacOS/kalvoren"
check "the system icons are in /usr/share" test -f "$DESTDIR/usr/share/icons/hicolor/256x256/apps/kalvoren.png"
check "everything installed is root's and no one else may write to it" test -z "$(loose_entries 0 "$DESTDIR")"
check "the program kept its execute bits" test "$(stat -c %a "$DESTDIR/opt/kalvoren/Kalvoren.app/Contents/MacOS/kalvoren")" = 755
policy="$DESTDIR/usr/share/polkit-1/actions/com.tavelle.kalvoren.policy"
check "the polkit actions are installed from the bundle" cmp "$root/src/installer/com.tavelle.kalvoren.policy" "$policy"
check "as a plain file, root's, 0644" test -f "$policy" -a ! -L "$policy" -a "$(stat -c %u:%g:%a "$policy")" = 0:0:644
output=$("$root/scripts/uninstall-desktop.sh" --system)
check "uninstalling --system leaves no file" test -z "$(find "$DESTDIR" -type f)"
check "and names the polkit actions" grep -qxF "kalvoren-install: removed $policy" <<<"$output"
check_hand_installation --system
check_leftovers_removed --system

# For each row of the table named $1 ("what|change|reason"): $2 makes a fresh case, the change
# is made, and the command in the other arguments must refuse it: status 1, the reason in its
# output (the last one left in $output), nothing under DESTDIR.
check_refusals() {
  local -n rows=$1
  local prepare=$2 row what change text status
  shift 2
  for row in "${rows[@]}"; do
    IFS='|' read -r what change text <<<"$row"
    export DESTDIR="$tmp/refused"
    rm -rf "$DESTDIR"
    "$prepare"
    eval "$change"
    output=$("$@" 2>&1) && status=0 || status=$?
    check "$what: refused" test "$status" = 1
    check "$what: says why" grep -qF -- "$text" <<<"$output"
    check "$what: nothing written" test -z "$(find "$DESTDIR" -mindepth 1 2>/dev/null)"
  done
}

# install-desktop.sh --system refuses a checkout that anybody but root or the administrator
# running it can change (the build, the installer root runs, every folder above them), saying
# why; nothing is written.
checkout_refusals=(
  "install-desktop.sh, a build another user owns|chown -R 4321 \"\$checkout/build/release/Kalvoren.app\"|/Kalvoren.app is owned by uid 4321"
  "install-desktop.sh, a program in the build that anybody may write|chmod o+w \"\$checkout/build/release/Kalvoren.app/Contents/MacOS/kalvoren\"|MacOS/kalvoren is writable by everybody"
  "install-desktop.sh, a folder in the build that another group may write|chgrp 4321 \"\$checkout/build/release/Kalvoren.app/Contents\" && chmod g+w \"\$checkout/build/release/Kalvoren.app/Contents\"|Kalvoren.app/Contents is writable by group 4321"
  "install-desktop.sh, the build output another user owns|chown 4321 \"\$checkout/build\"|$checkout/build is owned by uid 4321"
  "install-desktop.sh, a checkout another user owns|chown 4321 \"\$checkout\"|$checkout is owned by uid 4321"
  "install-desktop.sh, a folder above the checkout that anybody may write|chmod 0777 \"\$tmp/up\"|$tmp/up is writable by everybody"
  "install-desktop.sh, an installer that another user may change|chown 4321 \"\$checkout/src/installer/kalvoren-install\"|installer/kalvoren-install is owned by uid 4321"
  "install-desktop.sh, an administrator's checkout, not run by them|chown -R 4321 \"\$checkout\"|$checkout/build/release/Kalvoren.app is owned by uid 4321"
  "install-desktop.sh, an ACL that lets another user write the helper, its group root's|setfacl -m u:4322:rwx \"\$checkout/build/release/Kalvoren.app/Contents/MacOS/kalvoren-swap\"|MacOS/kalvoren-swap has an access control list"
  "install-desktop.sh, the same ACL with no group write in the mode|setfacl -m u:4322:rwx \"\$checkout/build/release/Kalvoren.app/Contents/MacOS/kalvoren-swap\" && chmod g-w \"\$checkout/build/release/Kalvoren.app/Contents/MacOS/kalvoren-swap\"|MacOS/kalvoren-swap has an access control list"
  "install-desktop.sh, an ACL that lets another user write the installer|setfacl -m u:4322:rwx \"\$checkout/src/installer/kalvoren-install\"|installer/kalvoren-install has an access control list"
  "install-desktop.sh, a default ACL on a folder above the checkout|setfacl -d -m u:4322:rwx \"\$tmp/up\"|$tmp/up has an access control list"
)
check_refusals checkout_refusals make_checkout env -u SUDO_UID "$checkout/scripts/install-desktop.sh" --system

# Where a directory service may hold accounts that cannot be listed (here, as far as the name
# service's configuration says, seen in a mount namespace of the test's own), a group's members
# cannot be known: a folder that root's group may write is then refused too.
printf 'passwd: files sss\ngroup: files sss\n' >"$tmp/nsswitch.conf"
in_own_mounts() { unshare --mount --propagation private "$@"; }
with_nsswitch() { in_own_mounts sh -c 'mount --bind "$0" /etc/nsswitch.conf && exec "$@"' "$tmp/nsswitch.conf" "$@"; }
unlisted_group_refusals=(
  "install-desktop.sh, a folder root's group may write, its members not all listed|chgrp 0 \"\$checkout/build/release/Kalvoren.app/Contents\" && chmod g+w \"\$checkout/build/release/Kalvoren.app/Contents\"|Kalvoren.app/Contents is writable by group 0"
)
check_refusals unlisted_group_refusals make_checkout with_nsswitch env -u SUDO_UID "$checkout/scripts/install-desktop.sh" --system

# The bundle is named through a link in a folder everybody may write (not sticky): another user
# swaps it for one to their own bundle once the check has passed, here at the copy step (a
# stand-in cp found first on the search path). What root installs is the bundle it checked.
export DESTDIR="$tmp/swapped"
rm -rf "$DESTDIR"
make_checkout
mv "$checkout/build/release/Kalvoren.app" "$checkout/admins.app"
chmod 0777 "$checkout/build"
ln -s ../../admins.app "$checkout/build/release/Kalvoren.app"
make_fake_bundle "$tmp/others/Kalvoren.app" 6.6.6
chown -R 4322:4322 "$tmp/others"
mkdir -p "$tmp/swapping"
cat >"$tmp/swapping/cp" <<SWAP
#!/bin/sh
ln -sfn "$tmp/others/Kalvoren.app" "$checkout/build/release/Kalvoren.app"
exec /bin/cp "\$@"
SWAP
chmod 0755 "$tmp/swapping/cp"
PATH="$tmp/swapping:$PATH" "$checkout/scripts/install-desktop.sh" --system >/dev/null 2>&1 || true
check "a link swapped after the check: the bundle checked is the one installed" \
  test "$("$DESTDIR/opt/kalvoren/Kalvoren.app/Contents/MacOS/kalvoren" 2>&1)" = "kalvoren 0.1.0"
unset DESTDIR

# The installer itself, as root, on bundles root must not take: each refused with its reason,
# nothing written. A root-only file stands for what a link could expose.
printf 'root only\n' >"$tmp/secret"
chmod 0600 "$tmp/secret"
# A root-owned copy of the fake bundle at $1, made by root, as the README's way makes one.
roots_bundle() {
  rm -rf "$1"
  mkdir -p "$(dirname "$1")"
  make_fake_bundle "$1" 0.2.0
  printf 'helper\n' >"$1/Contents/MacOS/kalvoren-swap"
  chmod 0755 "$1/Contents/MacOS/kalvoren-swap"
}
refusals=(
  "icon linked to a root-only file|ln -sf ../../../../secret \"\$b/Contents/Resources/32x32.png\"|leads outside the app"
  "an absolute link|ln -s \"$tmp/secret\" \"\$b/Contents/Resources/secret\"|its link target \`$tmp/secret\` leads outside the app"
  "a link through a link out of the bundle|ln -s ../.. \"\$b/Contents/Resources/up\" && ln -s up/../secret \"\$b/Contents/Resources/through\"|leads outside the app"
  "a linked helper|ln -sf kalvoren \"\$b/Contents/MacOS/kalvoren-swap\"|Contents/MacOS/kalvoren-swap is not a plain file"
  "an icon that is a link inside the bundle|ln -sf 128x128.png \"\$b/Contents/Resources/32x32.png\"|has no Contents/Resources/32x32.png as a plain file"
  "polkit actions that are a link|ln -sf 32x32.png \"\$b/Contents/Resources/com.tavelle.kalvoren.policy\"|has no Contents/Resources/com.tavelle.kalvoren.policy as a plain file"
  "a bundle a user owns|chown -R -h 4321:4321 \"\$b\"|is not root's alone"
  "a folder in it that others may write|chmod 0777 \"\$b/Contents/Resources\"|Contents/Resources is not root's alone"
  "a folder above it that a user owns|chown 4321 \"\$(dirname \"\$b\")\"|is not root's alone"
)
b="$tmp/unpacked/Kalvoren.app"
unpacked_bundle() { roots_bundle "$b"; }
check_refusals refusals unpacked_bundle "$installer" --system --bundle "$b"
check "a user's bundle: the refusal shows the way that works" grep -qF 'tar --no-same-owner -xzf Kalvoren.app.tar.gz' <<<"$output"

# A system without pkexec (in a mount namespace of the test's own, where it is a file that
# cannot run): updates of /opt would all fail, so the installer names the package, as it names
# a missing library's, and installs nothing.
: >"$tmp/no-pkexec"
chmod 0644 "$tmp/no-pkexec"
without_pkexec() { in_own_mounts sh -c 'mount --bind "$0" /usr/bin/pkexec && exec "$@"' "$tmp/no-pkexec" "$@"; }
no_pkexec=("the installer --system without pkexec||apt-get install pkexec")
b="$tmp/roots/Kalvoren.app"
check_refusals no_pkexec unpacked_bundle without_pkexec "$installer" --system --bundle "$b"
output=$(without_pkexec "$installer" --check --system --bundle "$b" 2>&1) && status=0 || status=$?
check "--check --system without pkexec fails naming the program and its package" \
  test "$status" = 1 -a -n "$(grep -F 'lacks: /usr/bin/pkexec' <<<"$output")" -a -n "$(grep -F 'apt-get install pkexec' <<<"$output")"
check "--check --system with pkexec passes" "$installer" --check --system --bundle "$b" >/dev/null

# A hand installation takes root's lock, as every update's helper does: while a helper holds it,
# the installer waits and writes nothing; once it is free, the installer goes on.
export DESTDIR="$tmp/locked"
rm -rf "$DESTDIR"
roots_bundle "$b"
mkdir -m 0700 /run/kalvoren 2>/dev/null || true
exec 8>>/run/kalvoren/helper.lock
flock 8
"$installer" --system --bundle "$b" >"$tmp/locked.out" 2>&1 8>&- &
hand=$!
for _ in $(seq 200); do grep -q 'waiting for the update under way' "$tmp/locked.out" && break; sleep 0.05; done
check "a hand installation waits for root's lock" grep -qF 'waiting for the update under way to finish' "$tmp/locked.out"
check "and writes nothing while it waits" test ! -e "$DESTDIR/opt/kalvoren/Kalvoren.app"
flock -u 8
exec 8>&-
wait "$hand" && status=0 || status=$?
check "then installs" test "$status" = 0 -a -x "$DESTDIR/opt/kalvoren/Kalvoren.app/Contents/MacOS/kalvoren"
unset DESTDIR

# The README's way: root unpacks a user's archive into a folder of its own and runs the installer
# the bundle carries from there.
export DESTDIR="$tmp/sound"
roots_bundle "$tmp/release/Kalvoren.app"
cp "$installer" "$tmp/release/Kalvoren.app/Contents/MacOS/kalvoren-install"
tar -C "$tmp/release" -czf "$tmp/Kalvoren.app.tar.gz" Kalvoren.app
chown -R 4321:4321 "$tmp/release" "$tmp/Kalvoren.app.tar.gz"
(
  cd "$tmp"
  dir=$(mktemp -d)
  tar --no-same-owner -xzf Kalvoren.app.tar.gz -C "$dir"
  "$dir/Kalvoren.app/Contents/MacOS/kalvoren-install" --system
  rm -rf "$dir"
) >/dev/null
check "root's own bundle installs" test -x "$DESTDIR/opt/kalvoren/Kalvoren.app/Contents/MacOS/kalvoren-swap"
check "the icons are plain files" test -f "$DESTDIR/usr/share/icons/hicolor/32x32/apps/kalvoren.png" -a ! -L "$DESTDIR/usr/share/icons/hicolor/32x32/apps/kalvoren.png"
check "all of it root's, nothing group or other writable" test -z "$(loose_entries 0 "$DESTDIR")"
# Root puts back only a kept version that nobody else can change, the folders above it included.
kept="$DESTDIR/opt/kalvoren/.Kalvoren.app.previous"
cp -a "$DESTDIR/opt/kalvoren/Kalvoren.app" "$kept"
chown 4321 "$DESTDIR/opt/kalvoren"
output=$("$installer" --restore --system 2>&1) && status=0 || status=$?
check "--restore --system refuses a kept version in a folder a user owns" \
  test "$status" = 1 -a -n "$(grep -F "not root's alone" <<<"$output")"
check "and leaves both versions where they are" test -d "$kept" -a -x "$DESTDIR/opt/kalvoren/Kalvoren.app/Contents/MacOS/kalvoren"
chown 0 "$DESTDIR/opt/kalvoren"
# What a killed update left beside the bundle goes with it, and is named; the data stays.
stale="$DESTDIR/opt/kalvoren/kalvoren_updated_appAbC123"
mkdir -p "$stale/Contents" "$DESTDIR/opt/kalvoren/data"
output=$("$installer" --remove --system 2>&1)
check "--remove removes a stale work directory" test ! -e "$stale"
check "and names it" grep -qxF "kalvoren-install: removed $stale" <<<"$output"
check "and the bundle" grep -qxF "kalvoren-install: removed $DESTDIR/opt/kalvoren/Kalvoren.app" <<<"$output"
check "it names nothing it did not remove" test -z "$(grep -F removed <<<"$output" | grep -vF -e "$stale" -e Kalvoren.app -e kalvoren.desktop -e kalvoren.png -e kalvoren.policy)"
check "the data stays" test -d "$DESTDIR/opt/kalvoren/data"
unset DESTDIR

missing=$("$root/scripts/install-desktop.sh" --bundle "$tmp/none" 2>&1) && status=0 || status=$?
check "a missing bundle is refused with the build command" \
  test "$status" = 1 -a -n "$(grep -F 'cmake --preset release && cmake --build --preset release' <<<"$missing")"

[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
