# Sourced by the privileged tests: `check WHAT EXPECTED ACTUAL` records a result;
# `end_of_checks` exits 1 when any check failed.
failures=0
check() {
  if [[ "$2" == "$3" ]]; then
    echo "ok: $1"
  else
    echo "FAILED: $1: expected [$2], got [$3]" >&2
    failures=$((failures + 1))
  fi
}
end_of_checks() {
  if ((failures)); then
    echo "$failures check(s) failed" >&2
    exit 1
  fi
}
