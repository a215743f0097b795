#!/usr/bin/env bash
# sandbox.sh [--private-tmp] [--policy FILE] [--] COMMAND [ARG...]
#
# Runs COMMAND as root in private mount and PID namespaces that have a system bus and a polkitd of
# their own, so that the real setuid pkexec can be asked without touching the machine's own bus,
# rules or users. Inside, three users exist (nowhere else), and polkit answers pkexec by who asks:
#
#   kalvoren-granted  (uid 61001)  yes, without a prompt
#   kalvoren-refused  (uid 61002)  no (pkexec ends with 127)
#   kalvoren-asked    (uid 61003)  an administrator's password: the prompt goes to the
#                                  authentication agent registered for pkexec's parent process
#                                  (kalvoren-cancelling-agent dismisses it: 126); without one
#                                  pkexec ends with 127
#
# --private-tmp puts a tmpfs of its own over /tmp (the X server's socket folder stays reachable).
# The command's exit status is the script's. When the command ends, or the script is killed
# (`unshare --kill-child`), the PID namespace ends and the kernel kills everything left in it.
set -euo pipefail

if [[ "${1:-}" != --inside ]]; then
  if [[ "$(id -u)" != 0 ]]; then
    echo "sandbox: needs root (namespaces, and a polkitd of its own)" >&2
    exit 77
  fi
  exec unshare --mount --propagation private --pid --fork --kill-child --mount-proc -- "$0" --inside "$@"
fi
shift

private_tmp=false
policy=
while [[ "${1:-}" == --private-tmp || "${1:-}" == --policy ]]; do
  case $1 in
    --private-tmp) private_tmp=true; shift ;;
    --policy) policy=$2; shift 2 ;;
  esac
done
[[ "${1:-}" == -- ]] && shift
if [[ $# -eq 0 ]]; then
  echo "usage: sandbox.sh [--private-tmp] [--policy FILE] [--] COMMAND [ARG...]" >&2
  exit 2
fi

# The bus lives where setuid pkexec looks for it (it ignores DBUS_SYSTEM_BUS_ADDRESS); a tmpfs over
# that folder hides the machine's own bus. Without the folder, a tmpfs over all of /run makes one.
if [[ -d /run/dbus ]]; then
  mount -t tmpfs -o mode=0755 kalvoren-sandbox /run/dbus
else
  mount -t tmpfs -o mode=0755 kalvoren-sandbox /run
  mkdir /run/dbus
fi
state=/run/dbus/kalvoren-sandbox
mkdir -m 0700 "$state"

# The users, in copies of the account files bound over the real ones.
cp /etc/passwd "$state/passwd"
cp /etc/group "$state/group"
for entry in granted:61001 refused:61002 asked:61003; do
  name="kalvoren-${entry%%:*}" id="${entry##*:}"
  echo "$name:x:$id:$id:Kalvoren test user:/nonexistent:/usr/sbin/nologin" >>"$state/passwd"
  echo "$name:x:$id:" >>"$state/group"
done
chmod 0644 "$state/passwd" "$state/group"
mount --bind "$state/passwd" /etc/passwd
mount --bind "$state/group" /etc/group

# Our rules alone in the administrator's rules folder, which polkitd reads as its own user. They
# answer whatever action is asked (pkexec's org.freedesktop.policykit.exec, or one that a policy
# file names for the program run). Without logind polkit sees no session, so nothing here may
# depend on subject.local or subject.active.
mount -t tmpfs -o "mode=0700,uid=$(id -u polkitd)" kalvoren-sandbox /etc/polkit-1/rules.d
cat >/etc/polkit-1/rules.d/10-kalvoren-sandbox.rules <<'RULES'
polkit.addRule(function (action, subject) {
  if (subject.user == "kalvoren-granted") return polkit.Result.YES;
  if (subject.user == "kalvoren-refused") return polkit.Result.NO;
  if (subject.user == "kalvoren-asked") return polkit.Result.AUTH_ADMIN;
  return polkit.Result.NOT_HANDLED;
});
RULES

if $private_tmp; then
  # Carried over into the new /tmp: the display's socket folder, and the source and build trees
  # and the working folder when they are below /tmp (a clone there, say).
  carried=()
  for path in /tmp/.X11-unix "$(cd "$(dirname "$0")/../.." && pwd -P)" "$(pwd -P)"; do
    [[ "$path" == /tmp/* && -d "$path" ]] || continue
    for done in "${carried[@]+"${carried[@]}"}"; do [[ "$path" == "$done" || "$path" == "$done"/* ]] && continue 2; done
    carried+=("$path")
  done
  for i in "${!carried[@]}"; do
    mkdir "$state/carried-$i"
    mount --bind "${carried[$i]}" "$state/carried-$i"
  done
  mount -t tmpfs -o mode=1777 kalvoren-sandbox-tmp /tmp
  for i in "${!carried[@]}"; do
    mkdir -p -m 1777 "${carried[$i]}"
    mount --move "$state/carried-$i" "${carried[$i]}"
  done
fi

# A polkit action file of ours beside the system's, read by polkitd when it starts.
if [[ -n "$policy" ]]; then
  mkdir "$state/actions"
  cp -p /usr/share/polkit-1/actions/* "$state/actions/"
  cp "$policy" "$state/actions/"
  chmod 0644 "$state/actions/$(basename "$policy")"
  mount --bind "$state/actions" /usr/share/polkit-1/actions
fi

dbus-daemon --system --nofork --nopidfile >"$state/bus.log" 2>&1 &
bus=$!
stop_daemons() {
  kill ${polkitd:-} "$bus" 2>/dev/null || true
  wait ${polkitd:-} "$bus" 2>/dev/null || true
}
trap stop_daemons EXIT
# polkitd needs the bus when it starts: it ends at once without one.
for _ in $(seq 200); do
  dbus-send --system --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.GetId >/dev/null 2>&1 && break
  if ! kill -0 "$bus" 2>/dev/null; then
    echo "sandbox: the system bus ended:" >&2
    cat "$state/bus.log" >&2
    exit 1
  fi
  sleep 0.05
done
/usr/lib/polkit-1/polkitd --no-debug >"$state/polkitd.log" 2>&1 &
polkitd=$!

# polkitd owns its name on the bus when it is ready (about 0.1 s).
for _ in $(seq 200); do
  owner=$(dbus-send --system --print-reply=literal --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 2>/dev/null || true)
  [[ "$owner" == *true* ]] && break
  if ! kill -0 "$polkitd" 2>/dev/null || ! kill -0 "$bus" 2>/dev/null; then
    echo "sandbox: the system bus or polkitd ended:" >&2
    cat "$state/bus.log" "$state/polkitd.log" >&2
    exit 1
  fi
  sleep 0.05
done
if [[ "$owner" != *true* ]]; then
  echo "sandbox: polkitd did not come up" >&2
  exit 1
fi

export KALVOREN_SANDBOX=1
status=0
"$@" || status=$?
exit "$status"
