#!/usr/bin/env bash
# pkexec_test.sh AGENT, run through sandbox.sh: the real pkexec, asked by each of the sandbox's
# users for `id -u`, gives the answer the sandbox's rules chose for that user.
set -uo pipefail
agent=$1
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
# the agent is ready, then runs pkexec as its own child and writes down what it said.
work=$(mktemp -d)
mkfifo -m 0666 "$work/go"
chmod 0777 "$work"
# (setpriv becomes the shell, so $! is the shell's pid.)
setpriv --reuid=kalvoren-asked --regid=kalvoren-asked --clear-groups -- bash -c 'read -r _ <"$1"; /usr/bin/pkexec /usr/bin/id -u >"$2/out" 2>/dev/null; echo $? >"$2/status"' \
  _ "$work/go" "$work" &
asker=$!
"$agent" "$asker" >"$work/agent" &
agent_pid=$!
for _ in $(seq 100); do
  [[ -s "$work/agent" ]] && break
  sleep 0.05
done
check "the agent registers" "ready" "$(head -n1 "$work/agent")"
echo go >"$work/go"
wait "$asker"
check "dismissed: the prompt was cancelled" "126 " "$(cat "$work/status") $(cat "$work/out")"
kill "$agent_pid"
wait "$agent_pid"
check "the agent saw the prompt" "asked: Authentication is needed to run \`/usr/bin/id' as the super user" \
  "$(sed -n 2p "$work/agent")"
rm -rf "$work"

end_of_checks
