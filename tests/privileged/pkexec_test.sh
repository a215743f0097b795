#!/usr/bin/env bash
# pkexec_test.sh AGENT HELPER, run through sandbox.sh with the bundle's polkit policy: the real
# pkexec, asked by each of the sandbox's users for `id -u`, gives the answer the sandbox's rules
# chose for that user; asked for root's helper in /opt/kalvoren, it shows the prompt of our own
# action for the installation and the restore, and the helper answers only those two.
set -uo pipefail
agent=$1
helper=$2
if [[ -z "${KALVOREN_SANDBOX:-}" ]]; then
  echo "pkexec_test: run it through sandbox.sh" >&2
  exit 2
fi

source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
as_user() {
  local user=$1
  shift
  setpriv --reuid="$user" --regid="$user" --clear-groups -- "$@"
}
# "STATUS OUTPUT" of pkexec run by USER.
ask() {
  local out status=0
  out=$(as_user "$1" /usr/bin/pkexec /usr/bin/id -u 2>/dev/null) || status=$?
  echo "$status $out"
}

check "granted: id runs as root" "0 0" "$(ask kalvoren-granted)"
check "refused: not authorised" "127 " "$(ask kalvoren-refused)"
check "asked without an agent: no one to ask" "127 " "$(ask kalvoren-asked)"

# Asked, with the cancelling agent registered for pkexec's parent: a user shell that waits until
# the agent is ready, then runs pkexec as its own child. Prints pkexec's status and output, then
# the prompt the agent saw.
asked() {
  local work
  work=$(mktemp -d)
  mkfifo -m 0666 "$work/go"
  chmod 0777 "$work"
  # (setpriv becomes the shell, so $! is the shell's pid.)
  setpriv --reuid=kalvoren-asked --regid=kalvoren-asked --clear-groups -- bash -c 'read -r _ <"$1"; dir=$2; shift 2; /usr/bin/pkexec "$@" >"$dir/out" 2>/dev/null </dev/null; echo $? >"$dir/status"' \
    _ "$work/go" "$work" "$@" &
  local asker=$!
  "$agent" "$asker" >"$work/agent" &
  local agent_pid=$!
  for _ in $(seq 100); do
    [[ -s "$work/agent" ]] && break
    sleep 0.05
  done
  echo go >"$work/go"
  wait "$asker"
  kill "$agent_pid"
  wait "$agent_pid"
  echo "$(cat "$work/status") $(cat "$work/out")"
  sed -n 1,2p "$work/agent"
  rm -rf "$work"
}

check "dismissed: the prompt was cancelled, after the agent registered" \
  "126 |ready|asked: Authentication is needed to run \`/usr/bin/id' as the super user" \
  "$(asked /usr/bin/id -u | paste -sd'|')"

# The installation for everyone, root's alone, with the version it replaced kept beside it.
mount -t tmpfs -o mode=0755 kalvoren-opt /opt
for bundle in /opt/kalvoren/Kalvoren.app /opt/kalvoren/.Kalvoren.app.previous; do
  mkdir -p -m 0755 "$bundle/Contents/MacOS"
  install -m 0755 "$helper" "$bundle/Contents/MacOS/kalvoren-swap"
done
swap=/opt/kalvoren/Kalvoren.app/Contents/MacOS/kalvoren-swap
kept_swap=/opt/kalvoren/.Kalvoren.app.previous/Contents/MacOS/kalvoren-swap

check "our action's prompt for an installation" \
  "126 |ready|asked: Authentication is required to install the signed update of Kalvoren for everyone on this computer" \
  "$(asked "$swap" --install /opt/kalvoren/Kalvoren.app --version 2.0.0 | paste -sd'|')"
check "our action's prompt for a restore" \
  "126 |ready|asked: Authentication is required to put back the previous version of Kalvoren for everyone on this computer" \
  "$(asked "$kept_swap" --restore /opt/kalvoren/Kalvoren.app | paste -sd'|')"

# Granted: the two requests reach root's helper; every other mode is refused and touches nothing.
users=$(mktemp -d)
chmod 0755 "$users"
echo "root's" >"$users/root-file"
install -d -o kalvoren-granted -m 0755 "$users/mine"
echo "the user's" >"$users/mine/file"
chown kalvoren-granted "$users/mine/file"
mkdir -p "$users/mine/Evil.app/Contents/MacOS"
printf '#!/bin/sh\nid -u >%s/ran\n' "$users/mine" >"$users/mine/Evil.app/Contents/MacOS/kalvoren"
chmod 0755 "$users/mine/Evil.app/Contents/MacOS/kalvoren"
chown -R kalvoren-granted "$users/mine"
# (Bounded: a helper that did watch would wait for its process for minutes.)
granted() { timeout 20 setpriv --reuid=kalvoren-granted --regid=kalvoren-granted --clear-groups -- /usr/bin/pkexec "$@" </dev/null 2>/dev/null; echo "status $?"; }

check "granted: an installation reaches root, which waits for its request" \
  "failed: the request ended early|status 1" "$(granted "$swap" --install /opt/kalvoren/Kalvoren.app --version 2.0.0 | paste -sd'|')"
check "granted: the plain exchange is refused" "status 1" "$(granted "$swap" "$users/root-file" "$users/mine/file")"
check "the exchange touched nothing" "root's|the user's" "$(cat "$users/root-file" "$users/mine/file" | paste -sd'|')"
sleep 60 &
watched=$!
check "granted: the watch is refused" "status 1" \
  "$(granted "$swap" --watch-start "$users/mine/Evil.app" "$watched" 3)"
kill "$watched"
sleep 0.5
check "the watch started nothing" "absent" "$([[ -e "$users/mine/ran" ]] && echo "ran as $(cat "$users/mine/ran")" || echo absent)"
# Root reads nothing in a kept bundle that is not root's all the way down: an Info.plist that
# anybody may write would lower the version that the next update is compared with.
kept_plist=/opt/kalvoren/.Kalvoren.app.previous/Contents/Info.plist
printf '<plist version="1.0"><dict/></plist>\n' >"$kept_plist"
chmod 0666 "$kept_plist"
check "granted: a kept bundle whose Info.plist anybody may write is not put back" \
  "failed: \`$kept_plist\` is not root's alone|status 1" \
  "$(granted "$kept_swap" --restore /opt/kalvoren/Kalvoren.app | paste -sd'|')"
chmod 0644 "$kept_plist"
check "granted: the restore puts the kept version back" "restored|status 0" \
  "$(granted "$kept_swap" --restore /opt/kalvoren/Kalvoren.app | paste -sd'|')"
rm -rf "$users"
umount /opt

end_of_checks
