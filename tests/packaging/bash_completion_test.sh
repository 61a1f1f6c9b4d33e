#!/usr/bin/env bash
# What q9flash's bash completion offers after a given command line.
# Usage: bash_completion_test.sh COMPLETION_FILE
set -uo pipefail
# shellcheck source=/dev/null
source "$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" && touch fw.hex q9.rom

failed=0
# offers "WORDS... CURRENT" "EXPECTED WORDS": the completion of the last word is exactly these.
offers() {
  local line=$1 want=$2
  read -r -a COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _q9flash
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')
  if [ "$got" != "$want" ]; then
    echo "'$line': offered '$got', not '$want'"
    failed=1
  fi
}

offers "q9flash do" "download"
offers "q9flash --v" "--version"
offers "q9flash ports --" "--help --long"
offers "q9flash download --sim-board " "four nine"
offers "q9flash download --sim-mcu st" "stm32 stm32v3"
offers "q9flash download --sim-latency " ""           # a number: nothing to offer
offers "q9flash download --expect-chips " ""          # a list of a given form: nothing either
offers "q9flash download --port sim fw" "fw.hex"       # files for the command's FILE...
offers "q9flash pack -o q" "q9.rom"                    # a file for an option's plain value
offers "q9flash ports q" ""                            # ports takes no file
offers "q9flash download --sim-dump x --sim-t" "--sim-timing"
exit $failed
