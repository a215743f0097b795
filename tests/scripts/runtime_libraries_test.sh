#!/usr/bin/env bash
# The runtime packages named to users cannot drift from what the program needs: every library
# that the built executables load (BUNDLE, default build/test/Kalvoren.app) is resolved to its
# Debian package, and the installer's table and the README's apt-get line must name exactly
# those. Then the installer's check, with libraries missing: it names the packages to install and
# installs nothing.
#
#   tests/scripts/runtime_libraries_test.sh [BUNDLE]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/scripts/checks.sh"
built=$(cd "${1:-$root/build/test/Kalvoren.app}" && pwd)
installer="$root/src/installer/kalvoren-install"
programs=("$built/Contents/MacOS/kalvoren" "$built/Contents/MacOS/kalvoren-swap")

needed=$(for program in "${programs[@]}"; do
  readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'
done | sort -u)
resolved=$(for program in "${programs[@]}"; do ldd "$program"; done)
declare -A path_of
paths=()
for library in $needed; do
  path_of[$library]=$(awk -v library="$library" '$1 == library && $3 ~ /^\// { print $3; exit }' <<<"$resolved")
  paths+=("${path_of[$library]}" "/usr${path_of[$library]}")
done
# One search of dpkg's lists (each is slow) for every path, and for its alias in the merged /usr.
owners=$(dpkg -S "${paths[@]}" 2>/dev/null || true)
pairs=""
for library in $needed; do
  path=${path_of[$library]}
  package=$(awk -v path="$path" -v alias="/usr$path" \
    '$NF == path || $NF == alias { sub(/[:,].*/, "", $1); print $1; exit }' <<<"$owners")
  pairs+="$library ${package:-(no package for $path)}"$'\n'
done
packages=$(awk 'NF { print $2 }' <<<"$pairs" | sort -u)
words() { tr ' ' '\n' | sed '/^$/d' | sort -u; }

check "every library resolves to a Debian package" test -z "$(grep -F '(no package' <<<"$pairs")"
table_packages=$("$installer" --packages | words)
check "the installer's table names exactly the packages of the needed libraries" test "$table_packages" = "$packages"
# The users' section of the README and its apt-get line.
readme_line=$(awk '/^## /{ users = /for people who do not build it/ } users && /^(sudo )?apt-get install /' "$root/README.md")
check "the README's users' section has one apt-get line" test "$(grep -c . <<<"$readme_line")" = 1
readme_packages=$(sed 's/.*apt-get install//' <<<"$readme_line" | words)
check "it names exactly the packages of the needed libraries" test "$readme_packages" = "$packages"
users_section=$(awk '/^## /{ users = /for people who do not build it/ } users' "$root/README.md")
check "the users' section brings pkexec for an installation for everyone" grep -qF 'apt-get install pkexec' <<<"$users_section"
if [ "$readme_packages" != "$packages" ] || [ "$table_packages" != "$packages" ]; then
  printf 'needed:\n%s' "$pairs" >&2
fi

# Every needed library missing at once, told by a stand-in ldd found first on the search path (a
# user's installation runs the ldd the user's search path finds; --system only the system's):
# the check maps each to its own package (the table, library by library) and writes nothing.
mkdir -p "$tmp/bin"
cat >"$tmp/bin/ldd" <<STANDIN
#!/bin/sh
printf '\t%s => not found\n' $(tr '\n' ' ' <<<"$needed")
printf '\tlibunheard-of.so.7 => not found\n'
STANDIN
chmod +x "$tmp/bin/ldd"
export HOME="$tmp/home"
unset XDG_DATA_HOME DESTDIR
mkdir -p "$HOME"
output=$(PATH="$tmp/bin:$PATH" "$installer" --bundle "$built" 2>&1) && status=0 || status=$?
check "with libraries missing the installer refuses" test "$status" = 1
apt_line=$(grep 'apt-get install' <<<"$output" || true)
check "in one apt-get line" test "$(grep -c . <<<"$apt_line")" = 1
check "naming each missing library's package, once" \
  test "$(sed 's/.*apt-get install//' <<<"$apt_line" | tr ' ' '\n' | sed '/^$/d' | sort)" = "$packages"
check "and the library that no package is known for" grep -qF 'no Debian package is known here for libunheard-of.so.7' <<<"$output"
check "it installed nothing" test -z "$(find "$HOME" -mindepth 1)"

# The real ldd, on a copy of the program that asks for a library no one has.
mkdir -p "$tmp/patched/Kalvoren.app/Contents/MacOS"
cp -R "$built/Contents/Resources" "$built/Contents/Info.plist" "$tmp/patched/Kalvoren.app/Contents/"
cp "$built/Contents/MacOS/kalvoren-swap" "$tmp/patched/Kalvoren.app/Contents/MacOS/"
perl -0777 -pe 's/libsodium\.so\.23\0/libsodium.so.77\0/g' "$built/Contents/MacOS/kalvoren" \
  >"$tmp/patched/Kalvoren.app/Contents/MacOS/kalvoren"
chmod 0755 "$tmp/patched/Kalvoren.app/Contents/MacOS/kalvoren"
output=$("$installer" --bundle "$tmp/patched/Kalvoren.app" 2>&1) && status=0 || status=$?
check "a program whose library is not there is refused" test "$status" = 1
check "naming the library" grep -qF 'lacks: libsodium.so.77' <<<"$output"
check "and installing nothing" test -z "$(find "$HOME" -mindepth 1)"
check "the built program has all it needs" "$installer" --check --bundle "$built" >/dev/null

[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
