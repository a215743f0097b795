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
# installs a copy of the bundle that root makes first, since root installs only its own, and only
# from a checkout that nobody but root and the administrator running it can change.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd -P)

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
if [ "$(id -u)" != 0 ]; then
  echo "install-desktop: --system writes to /opt and /usr/share, owned by root: run it as root (with sudo)" >&2
  exit 1
fi

# The build becomes the helper that root runs for every user's update, and root runs this
# checkout's installer now: whoever else can change either, or a folder above them, would have
# root. Only root and the administrator running this may (under sudo, the one who ran sudo).
# Each is resolved once (no link left in its path) and what is checked is what is copied and run:
# a link that somebody else can swap between the check and the use decides nothing.
administrator=${SUDO_UID:-0}
case "$administrator" in
  '' | *[!0-9]*) echo "install-desktop: SUDO_UID is not a user id: $administrator" >&2; exit 1 ;;
esac
bundle=$(realpath -e -- "$bundle")
installer=$(realpath -e -- "$root/src/installer/kalvoren-install")
# The script that runs, wherever it was started from.
script=$(realpath -e -- "$0")
# Whether the user and group databases can be listed whole here: a directory service (LDAP,
# sssd, NIS) need not enumerate its accounts, so a group's members there cannot be known.
accounts_listed_whole() {
  local database sources source
  for database in passwd group; do
    sources=$(sed -n "s/^[[:space:]]*$database:[[:space:]]*//p" /etc/nsswitch.conf 2>/dev/null | sed 's/#.*//')
    for source in ${sources:-files}; do
      case "$source" in files | systemd | compat | '['*) ;; *) return 1 ;; esac
    done
  done
}
# Whether the group may hold nobody but root and the administrator (by its members, and by the
# users whose own group it is). A group with no name here is nobody's known, so it is not; nor
# is any group where the accounts cannot all be listed.
group_is_ours() {
  local members
  accounts_listed_whole || return 1
  members=$(getent group "$1" | cut -d: -f4 | tr ',' '\n') || return 1
  members+=$'\n'$(getent passwd | awk -F: -v gid="$1" '$4 == gid { print $1 }')
  while IFS= read -r member; do
    [ -z "$member" ] && continue
    local uid
    uid=$(id -u "$member" 2>/dev/null) || return 1
    [ "$uid" = 0 ] || [ "$uid" = "$administrator" ] || return 1
  done <<<"$members"
}
# The first entry of $@ (find's start and depth) with an access control list beyond its mode:
# such an entry may grant a user write that the mode shows only as the group's, or not at all.
with_extended_acl() {
  local found
  if command -v getfacl >/dev/null; then
    # Only entries with more than the base ACL are listed, each as "# file: PATH".
    found=$(find "$@" ! -type l -exec getfacl --skip-base --absolute-names --physical -- {} + 2>&1 |
      sed -n 's/^# file: //p;/^getfacl: /p' | sed -n 1p)
  else
    # ls marks such an entry with a "+" after its mode.
    found=$(find "$@" ! -type l -exec ls -ld -- {} + | awk 'substr($1, 11, 1) == "+" { print; exit }')
  fi
  printf '%s' "$found"
}
# Why somebody else can change $1 (a file or folder; the folders in it when $2 is "tree"), or
# nothing. A folder above that all may write is safe when it is sticky, as /tmp is: nobody can
# rename what is not theirs in it.
changeable_by_others() {
  local path=$1 depth=(-maxdepth 0) sticky=(! -perm -1000) found gid
  if [ "${2:-}" = tree ]; then depth=() sticky=(); fi
  found=$(find "$path" "${depth[@]}" ! -uid 0 ! -uid "$administrator" -printf '%p is owned by uid %U\n' -quit)
  [ -z "$found" ] || { echo "$found"; return; }
  found=$(find "$path" "${depth[@]}" ! -type l -perm -002 "${sticky[@]}" -printf '%p is writable by everybody\n' -quit)
  [ -z "$found" ] || { echo "$found"; return; }
  found=$(with_extended_acl "$path" "${depth[@]}")
  [ -z "$found" ] || { echo "$found has an access control list that may let others write"; return; }
  while IFS=' ' read -r gid found; do
    group_is_ours "$gid" || { echo "$found is writable by group $gid, whose members are not only root and the administrator"; return; }
  done < <(find "$path" "${depth[@]}" ! -type l -perm -020 "${sticky[@]}" -printf '%G %p\n' | sort -u -n -k1,1)
}
check_checkout() {
  local path=$1 why
  why=$(changeable_by_others "$path" tree)
  while [ -z "$why" ] && [ "$path" != / ]; do
    path=$(dirname "$path")
    why=$(changeable_by_others "$path")
  done
  [ -n "$why" ] || return 0
  echo "install-desktop: $why: root installs no build and runs no installer that anybody but root or" \
    "the administrator running it (uid $administrator) can change; nothing was installed" >&2
  exit 1
}
for path in "$bundle" "$installer" "$script"; do check_checkout "$path"; done

# Root installs only a bundle that is root's alone, and runs only an installer that is: copies
# of the checked ones, made by root in a folder of its own.
own=$(mktemp -d)
trap 'rm -rf "$own"' EXIT
cp -RP -- "$bundle" "$own/Kalvoren.app"
cp -- "$installer" "$own/kalvoren-install"
chown -R -h 0:0 "$own/Kalvoren.app" "$own/kalvoren-install"
chmod -R go-w,ug-s "$own/Kalvoren.app" "$own/kalvoren-install"
"$own/kalvoren-install" --system --bundle "$own/Kalvoren.app"
