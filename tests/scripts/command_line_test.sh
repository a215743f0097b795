#!/usr/bin/env bash
# The program's --help and --version from a terminal without a desktop: no display, no session
# bus, an empty home. Each answers on standard output with status 0, says nothing on standard
# error and leaves the home as it was (a start would make the page's folders there, or fail for
# want of a display). --version names the version the build was made with.
#
#   tests/scripts/command_line_test.sh PROGRAM VERSION AUTOMATION(ON|OFF) [PROGRAM VERSION AUTOMATION]...
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/scripts/checks.sh"

# Runs PROGRAM ARGS... as from a bare terminal; its output lands in $tmp/out and $tmp/err.
bare() {
  local home=$tmp/home
  rm -rf "$home" && mkdir "$home"
  env -i PATH=/usr/bin:/bin HOME="$home" XDG_RUNTIME_DIR="$home" timeout 20 "$@" >"$tmp/out" 2>"$tmp/err"
  status=$?
  left=$(find "$home" -mindepth 1)
}

while [ $# -ge 3 ]; do
  program=$1 version=$2 automation=$3
  shift 3
  for request in --version --help "--automation --help" "--check --version"; do
    # shellcheck disable=SC2086 # the request is one or two words
    bare "$program" $request || true
    check "$version: $request ends with status 0" test "$status" = 0
    check "$version: $request says nothing on standard error" test ! -s "$tmp/err"
    check "$version: $request starts nothing in the home" test -z "$left"
    case $request in
      *--help*)
        usage=$(cat "$tmp/out")
        check "$version: $request prints the usage" grep -q '^Usage: kalvoren' <<<"$usage"
        for option in --check --notify --help --version; do
          check "$version: the usage names $option" grep -qe "  $option " <<<"$usage"
        done
        if [ "$automation" = ON ]; then
          check "$version: the usage of a build with automation names --automation" grep -qe '  --automation ' <<<"$usage"
        else
          check "$version: the usage of a build without automation leaves --automation out" \
            test -z "$(grep -e --automation <<<"$usage")"
        fi
        ;;
      *)
        check "$version: $request prints the build's version" test "$(cat "$tmp/out")" = "Kalvoren $version"
        ;;
    esac
  done
done
[ $# = 0 ] || { echo "usage: $0 PROGRAM VERSION AUTOMATION..." >&2; exit 2; }

[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
