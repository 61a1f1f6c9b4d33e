#!/usr/bin/env python3
"""Writes bash completion for a program with subcommands from the program's own --help:
its subcommands, each one's options, the choices of an option that has them, and file
names where a command or an option takes a file.

Usage: make-bash-completion.py PROGRAM NAME OUT"""
import re
import sys

from cli_help import read_program

PLAIN_TEXT = re.compile(r"^TEXT( |$)")  # a value without a checked form: a file or a port


def case_arms(options):
    """`case $prev in` arms: the choices where there are some, file names for a plain text
    value, and nothing for numbers and values of a given form (1,2,3,4; S:OFF)."""
    arms = []
    for option in options:
        if not option.value:
            continue
        pattern = "|".join(option.names)
        if option.choices:
            arms.append("      %s) COMPREPLY=($(compgen -W '%s' -- \"$cur\")); return ;;"
                        % (pattern, " ".join(option.choices)))
        elif PLAIN_TEXT.match(option.value):
            arms.append("      %s) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;" % pattern)
        else:
            arms.append("      %s) return ;;" % pattern)
    return arms


def main():
    program, name, out = sys.argv[1:4]
    top, subs = read_program(program, name)
    function = "_" + re.sub(r"\W", "_", name)
    top_words = [n for o in top.options for n in o.names] + [s.name for s in subs]
    lines = [
        "# bash completion for %s, made from its --help." % name,
        "%s() {" % function,
        '  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} command="" i',
        "  for ((i = 1; i < COMP_CWORD; i++)); do",
        '    case ${COMP_WORDS[i]} in',
        "      %s) command=${COMP_WORDS[i]}; break ;;" % "|".join(s.name for s in subs),
        "    esac",
        "  done",
        '  case $command in',
        '    "") COMPREPLY=($(compgen -W \'%s\' -- "$cur")) ;;' % " ".join(top_words),
    ]
    for sub in subs:
        words = [n for o in sub.options for n in o.names]
        lines.append("    %s)" % sub.name)
        arms = case_arms(sub.options)
        if arms:
            lines += ['      case $prev in'] + ["  " + a for a in arms] + ["      esac"]
        lines.append('      if [[ $cur == -* ]]; then')
        lines.append("        COMPREPLY=($(compgen -W '%s' -- \"$cur\"))" % " ".join(words))
        if sub.positionals:
            lines.append("      else")
            lines.append('        COMPREPLY=($(compgen -f -- "$cur"))')
        lines.append("      fi ;;")
    lines += ["  esac", "}", "complete -o filenames -F %s %s" % (function, name)]
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
