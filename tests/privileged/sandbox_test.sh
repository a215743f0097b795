#!/usr/bin/env bash
# sandbox_test.sh SANDBOX: the sandbox passes the command's status on, keeps its users, rules, bus
# and /tmp to itself, and leaves no process behind, even when it is killed.
set -uo pipefail
sandbox=$1
if [[ "$(id -u)" != 0 ]]; then
  echo "sandbox_test: needs root" >&2
  exit 77
fi

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
# The number of processes in the PID namespace NS ("pid:[INODE]", as /proc/*/ns/pid reads).
in_namespace() {
  stat -L -c %i /proc/[0-9]*/ns/pid 2>/dev/null | grep -cx "${1//[^0-9]/}"
}
machine() { sha256sum /etc/passwd /etc/group; ls -la /run/dbus /etc/polkit-1/rules.d; }

work=$(mktemp -d /var/tmp/kalvoren-sandbox-test-XXXXXX)
trap 'rm -rf "$work"' EXIT
before=$(machine)

"$sandbox" bash -c 'exit 3'
check "the command's status is the sandbox's" 3 $?

# A source tree below /tmp (a clone there) is carried into the private /tmp, as the display's
# sockets are; nothing else is there.
source_root=$(cd "$(dirname "$0")/../.." && pwd -P)
carried_top=.X11-unix
[[ "$source_root" == /tmp/* ]] && carried_top=${source_root#/tmp/} && carried_top=${carried_top%%/*}
"$sandbox" --private-tmp bash -c '
  getent passwd kalvoren-granted kalvoren-refused kalvoren-asked | cut -d: -f1,3 | paste -sd" "
  ls /etc/polkit-1/rules.d
  [[ -S /run/dbus/system_bus_socket ]] && echo bus
  ls -A /tmp | grep -v -x -e "\.X11-unix" -e "$0" | wc -l
  touch /tmp/kalvoren-sandbox-probe' "$carried_top" >"$work/inside"
check "inside: the users, the rules alone, the bus, an empty private /tmp" \
  "kalvoren-granted:61001 kalvoren-refused:61002 kalvoren-asked:61003
10-kalvoren-sandbox.rules
bus
0" "$(cat "$work/inside")"
if [[ -d /tmp/.X11-unix ]]; then
  "$sandbox" --private-tmp bash -c 'ls -A /tmp/.X11-unix' >"$work/x11"
  check "the display's sockets are there under a private /tmp" "$(ls -A /tmp/.X11-unix)" "$(cat "$work/x11")"
fi

# Ended normally, with a process left running in it: the namespace goes with everything in it.
"$sandbox" bash -c "readlink /proc/self/ns/pid >'$work/ns'; setsid sleep 600 </dev/null >/dev/null 2>&1 &"
ns=$(cat "$work/ns")
check "a command that ends takes its daemons and leftovers along" 0 "$(in_namespace "$ns")"

# Killed while the command runs.
rm -f "$work/ns"
"$sandbox" bash -c "readlink /proc/self/ns/pid >'$work/ns.tmp' && mv '$work/ns.tmp' '$work/ns'; exec sleep 600" &
runner=$!
for _ in $(seq 200); do
  [[ -s "$work/ns" ]] && break
  sleep 0.05
done
ns=$(cat "$work/ns")
check "bus, polkitd and the command run while it lasts" true "$([[ $(in_namespace "$ns") -ge 4 ]] && echo true)"
kill -KILL "$runner"
wait "$runner" 2>/dev/null
echo "(the sandbox was killed on purpose)"
for _ in $(seq 100); do
  [[ "$(in_namespace "$ns")" == 0 ]] && break
  sleep 0.05
done
check "killed, it leaves no process behind" 0 "$(in_namespace "$ns")"

check "the machine's accounts, bus folder and rules are as they were" "$before" "$(machine)"
check "the private /tmp was the sandbox's own" false "$([[ -e /tmp/kalvoren-sandbox-probe ]] && echo true || echo false)"

end_of_checks
