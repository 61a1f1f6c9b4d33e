#!/usr/bin/env bash
# The man page made from q9flash's --help names every command and every option the program
# has (long options that only wrap onto a second help line included), and groff renders it
# without a warning.
# Usage: man_page_test.sh Q9FLASH PAGE
set -uo pipefail
q9flash=$1 page=$2
failed=0

warnings=$(groff -man -Tascii -ww -z "$page" 2>&1)
[ -z "$warnings" ] || { echo "groff warns: $warnings"; failed=1; }

text=$(groff -man -Tascii "$page" 2>/dev/null | col -bx)
commands=$("$q9flash" --help | sed -n '/^Subcommands:/,$p' | awk 'NR > 1 && /^  [a-z]/ {print $1}')
[ -n "$commands" ] || { echo "no commands in q9flash --help"; exit 1; }
for command in "" $commands; do
  # shellcheck disable=SC2086
  for option in $("$q9flash" $command --help | grep -oE -- '(^|[ ,])--?[a-zA-Z][a-zA-Z0-9-]*' |
                  tr -d ' ,' | sort -u); do
    grep -qF -- "$option" <<<"$text" || { echo "${command:-q9flash}: $option is not in the page"; failed=1; }
  done
  [ -z "$command" ] || grep -q "q9flash $command \[OPTIONS\]" <<<"$text" ||
    { echo "$command has no section"; failed=1; }
done
exit $failed
