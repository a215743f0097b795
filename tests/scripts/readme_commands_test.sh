#!/usr/bin/env bash
# The README's commands are real: every command in a code block of README.md, and every command in
# a table cell that starts one (`./scripts/...`, `ctest ...`, `cmake ...`, `cd ...`), is checked
# against what it names. Scripts, presets, npm scripts, tools and files must exist; the options
# given to our own programs must be ones they take (the program's own --help, run here, or the
# installer's and scripts' argument cases); a ctest -R pattern must pick at least one case of the
# build; a Debian package must be known to apt; an environment variable must be one that our code
# or WebKit reads. A command that no rule knows fails, so a new kind of command gets a rule.
#
#   tests/scripts/readme_commands_test.sh BUILD_DIR PROGRAM
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/tests/scripts/checks.sh"
build=$1 program=$2
readme=$root/README.md
cd "$root"

# The commands: shell code block lines (comments and prompts off, continued lines joined), then table
# cells' code spans that start a command.
commands() {
  awk '
    /^[[:space:]]*```sh[[:space:]]*$/ { block = 1; next }
    /^[[:space:]]*```/ { block = 0; next }
    block {
      line = $0
      sub(/^[[:space:]]+/, "", line)
      sub(/[[:space:]]+#.*$/, "", line)
      if (line == "" || line ~ /^#/) next
      if (held != "") { line = held " " line; held = "" }
      if (line ~ /\\$/) { sub(/\\$/, "", line); held = line; next }
      print line
      next
    }
    /^\|/ {
      rest = $0
      while (match(rest, /`[^`]+`/)) {
        span = substr(rest, RSTART + 1, RLENGTH - 2)
        rest = substr(rest, RSTART + RLENGTH)
        if (span ~ /^(\.\/scripts\/|ctest |cmake |cd )/) print span
      }
    }
  ' "$readme"
}

installed() { command -v "$1" >/dev/null; }
unquote() { sed -e "s/^['\"]//" -e "s/['\"]\$//" <<<"$1"; }

# Long options and each letter of short ones must appear in the tool's own --help.
options_in_help() {
  local help=$1 word letter
  shift
  for word in "$@"; do
    case $word in
      --*) grep -qE -- "${word%%=*}([^[:alnum:]-]|\$)" <<<"$help" || return 1 ;;
      -?*)
        for ((i = 1; i < ${#word}; i++)); do
          letter=${word:i:1}
          grep -qF -- "-$letter" <<<"$help" || return 1
        done
        ;;
    esac
  done
}

# An option our own shell scripts take: one of their argument cases.
option_in_cases() {
  local file=$1 word
  shift
  for word in "$@"; do
    case $word in --*) grep -qE -- "(^|[[:space:]|])${word}\)" "$file" || return 1 ;; esac
  done
}

# An option a script of ours takes: its own, or the installer's where it hands its arguments on.
script_takes() {
  local file=$1
  shift
  option_in_cases "$file" "$@" && return 0
  grep -qE 'kalvoren-install"? .*"\$@"' "$file" && option_in_cases src/installer/kalvoren-install "$@"
}

# The words of one simple command (no &&), checked in directory $here.
check_simple() {
  local text=$1 word name
  local -a words=()
  read -ra words <<<"$text"
  for i in "${!words[@]}"; do words[i]=$(unquote "${words[i]}"); done
  # Leading sudo and variable assignments.
  while [ ${#words[@]} -gt 0 ]; do
    word=${words[0]}
    if [ "$word" = sudo ]; then
      words=("${words[@]:1}")
    elif [[ $word =~ ^([A-Z_][A-Z0-9_]*)=(.*)$ ]]; then
      name=${BASH_REMATCH[1]}
      case $name in
        KALVOREN_* | PAGE_DIST) check "$name is read by our code" \
          grep -rqF --include='*.sh' --include='*.mjs' --include='*.ts' --include='*.cpp' --include='*.txt' "$name" "$root/scripts" "$root/src" "$root/tests" "$root/bench" "$root/page/e2e" ;;
        WEBKIT_*) check "$name is read by WebKitGTK" \
          grep -qaF "$name" /usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0 ;;
        *) check "$name: a variable with a rule" false ;;
      esac
      words=("${words[@]:1}")
    elif [[ $word =~ ^[a-z_]+=\$\((.*)$ ]]; then
      # name=$(command ...): the command inside.
      check_simple "$(sed -e 's/^[a-z_]*=\$(//' -e 's/)$//' <<<"${words[*]}")"
      return
    else
      break
    fi
  done
  [ ${#words[@]} -gt 0 ] || return 0
  local command=${words[0]}
  local -a args=("${words[@]:1}")
  case $command in
    ./scripts/with_display.sh)
      check "$command is an executable script" test -x "$command"
      check_simple "${args[*]}"
      ;;
    ./scripts/*)
      check "$command is an executable script" test -x "$command"
      check "$command takes ${args[*]:-no options}" script_takes "$command" "${args[@]}"
      ;;
    */kalvoren-install | kalvoren-install)
      check "kalvoren-install takes ${args[*]:-no options}" option_in_cases src/installer/kalvoren-install "${args[@]}"
      ;;
    */kalvoren)
      check "the program takes ${args[*]:-no options}" options_in_help "$("$program" --help)" "${args[@]}"
      ;;
    cmake)
      if [ "${args[0]}" = --build ]; then
        check "cmake --build --preset ${args[2]} exists" grep -qx "  \"${args[2]}\"" <(cmake --build --list-presets 2>/dev/null)
      else
        check "cmake --preset ${args[1]} exists" grep -qE "^  \"${args[1]}\"( |\$)" <(cmake --list-presets 2>/dev/null)
      fi
      ;;
    ctest)
      local preset="" pattern="" n
      for ((n = 0; n < ${#args[@]}; n++)); do
        case ${args[n]} in
          --preset) preset=${args[n + 1]} ;;
          -R) pattern=${args[n + 1]} ;;
        esac
      done
      check "ctest --preset $preset exists" grep -qx "  \"$preset\"" <(ctest --list-presets 2>/dev/null)
      if [ -n "$pattern" ]; then
        check "ctest -R '$pattern' picks a case of the build" \
          grep -qE 'Total Tests: [1-9]' <(ctest --test-dir "$build" -N -R "$pattern")
      fi
      ;;
    cd)
      check "the folder ${args[0]} exists" test -d "${args[0]}"
      ;;
    npm)
      case ${args[0]} in
        run) check "npm run ${args[1]} is a script of $(pwd)" node -e \
          'process.exit(require(process.argv[1]).scripts?.[process.argv[2]] ? 0 : 1)' "$PWD/package.json" "${args[1]}" ;;
        ci) check "npm ci has a lock file in $(pwd)" test -f package-lock.json ;;
        *) check "npm ${args[0]}: a command with a rule" false ;;
      esac
      ;;
    npx)
      check "npx ${args[0]} is installed in $(pwd)" test -x "node_modules/.bin/${args[0]}"
      for word in "${args[@]:1}"; do
        case $word in
          -*) check "${args[0]} takes $word" options_in_help "$(npx --no-install "${args[0]}" --help 2>&1)" "$word" ;;
          */*) check "$word exists in $(pwd)" test -e "$word" ;;
        esac
      done
      ;;
    apt-get)
      check "apt-get ${args[0]} is apt-get install" test "${args[0]}" = install
      for word in "${args[@]:1}"; do
        check "the Debian package $word is known" apt-cache show --no-all-versions "$word" >/dev/null 2>&1
      done
      ;;
    tar | rm | mktemp | journalctl | clang-format | shellcheck)
      check "$command is installed" installed "$command"
      local -a options=() files=()
      for word in "${args[@]}"; do
        case $word in
          -*) options+=("$word") ;;
          [a-z]*/*) files+=("$word") ;;
        esac
      done
      check "$command takes ${options[*]:-no options}" options_in_help "$("$command" --help 2>&1)" "${options[@]}"
      for word in "${files[@]}"; do check "$word exists" test -e "$word"; done
      ;;
    *)
      check "'$command' is a command with a rule" false
      ;;
  esac
}

count=0
while IFS= read -r line; do
  count=$((count + 1))
  echo "-- $line"
  line=${line#(}
  line=${line%)}
  # Each part of a chain runs where the cd before it left.
  (
    cd "$root"
    failures=0
    while [ -n "$line" ]; do
      part=${line%%&&*}
      [ "$part" = "$line" ] && line="" || line=${line#*&&}
      part=$(sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' <<<"$part")
      check_simple "$part"
      case $part in cd\ *) cd "$(unquote "${part#cd }")" ;; esac
    done
    [ "$failures" = 0 ]
  ) || failures=$((failures + 1))
done < <(commands)
check "the README has commands to check" test "$count" -gt 0

[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
