#!/usr/bin/env python3
"""Writes a man page for a program with subcommands from the program's own --help: the
hand-written TEMPLATE (roff) with every option and command the program has in place of its
line "@OPTIONS AND COMMANDS@".

Usage: make-man-page.py PROGRAM NAME TEMPLATE OUT"""
import subprocess
import sys

from cli_help import read_program


def roff(text):
    """Plain text as roff: backslashes and leading dots or quotes made harmless."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text.startswith((".", "'")):
        text = "\\&" + text
    return text


def option_lines(option):
    names = ", ".join("\\fB%s\\fR" % roff(n) for n in option.names)
    value = " \\fI%s\\fR" % roff(option.value) if option.value else ""
    return [".TP", names + value, roff(option.text or "")]


def main():
    program, name, template, out = sys.argv[1:5]
    top, subs = read_program(program, name)
    version = subprocess.run([program, "--version"], capture_output=True, text=True, check=True,
                             timeout=60).stdout.strip()  # "q9flash 4.3+g1a290af"
    lines = [
        '.TH %s 1 "" "%s" "User Commands"' % (name.upper(), roff(version)),
        ".SH NAME", "%s \\- %s" % (name, roff(top.summary.split(" - ", 1)[-1])),
        ".SH SYNOPSIS",
    ]
    for sub in subs:
        lines += [".B %s" % roff(sub.usage.split(" ", 1)[0]), roff(sub.usage.split(" ", 1)[1]), ".br"]
    with open(template, encoding="utf-8") as f:
        before, marker, after = f.read().partition("@OPTIONS AND COMMANDS@\n")
    if not marker:
        sys.exit("make-man-page: %s has no line @OPTIONS AND COMMANDS@" % template)
    lines.append(before.rstrip("\n"))
    lines += [".SH OPTIONS"]
    for option in top.options:
        lines += option_lines(option)
    lines += [".SH COMMANDS"]
    for sub in subs:
        lines += [".SS %s" % roff(sub.usage), roff(sub.summary)]
        for note in sub.notes:
            lines += [".PP", roff(note)]
        for positional in sub.positionals:
            lines += [".TP", "\\fI%s\\fR" % roff(positional.names[0]), roff(positional.text)]
        for option in sub.options:
            lines += option_lines(option)
    lines.append(after.rstrip("\n"))
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
