"""Reads a command-line program's own --help (CLI11's layout) into commands and options, so
that its man page and shell completion follow whatever options the program has."""
import re
import subprocess
from dataclasses import dataclass, field

ENTRY = re.compile(r"^  (\S.*?)(?: {2,}(\S.*))?$")  # "  NAME [TYPE]   description"
DESCRIPTION_ONLY = re.compile(r"^ {4,}(\S.*)$")      # a description on a line of its own


@dataclass
class Option:
    names: list          # "-o", "--output"
    value: str = ""      # what it takes ("TEXT", "TEXT:{a,b}", ...); "" for a flag
    text: str = ""

    @property
    def choices(self):
        found = re.search(r"\{([^}]*)\}", self.value)
        return found.group(1).split(",") if found else []


@dataclass
class Command:
    name: str
    summary: str = ""
    usage: str = ""
    positionals: list = field(default_factory=list)   # Option, its name in names[0]
    options: list = field(default_factory=list)
    subcommands: list = field(default_factory=list)   # (name, summary)
    notes: list = field(default_factory=list)         # any other paragraph of the help


def run_help(program, words):
    """The help text of `program words... --help`, shown under the program's bare name."""
    result = subprocess.run([program, *words, "--help"], capture_output=True, text=True,
                            check=True, timeout=60)
    return result.stdout.replace(program, program.rsplit("/", 1)[-1])


def parse(name, text):
    command = Command(name)
    section = None
    last = None
    for line in text.splitlines():
        if not line.strip():
            continue
        if line.startswith("Usage:"):
            command.usage = line[len("Usage:"):].strip()
            continue
        if not line.startswith(" ") and line.endswith(":"):
            section = line[:-1]
            continue
        if section is None:
            if command.summary:
                command.notes.append(line.strip())
            else:
                command.summary = line.strip()
            continue
        only_text = DESCRIPTION_ONLY.match(line)
        if only_text and last is not None:
            last.text = (last.text + " " + only_text.group(1)).strip()
            continue
        entry = ENTRY.match(line)
        if not entry:
            command.notes.append(line.strip())
            continue
        head, text_part = entry.group(1), entry.group(2) or ""
        if section == "Subcommands":
            command.subcommands.append((head, text_part))
            last = None
        elif section == "Positionals":
            words = head.split(None, 1)
            last = Option([words[0]], words[1] if len(words) > 1 else "", text_part)
            command.positionals.append(last)
        else:
            words = head.split(None, 1)
            option = Option(words[0].split(","), words[1] if len(words) > 1 else "", text_part)
            command.options.append(option)
            last = option
    return command


def read_program(program, name):
    """The program and each of its subcommands, from their --help."""
    top = parse(name, run_help(program, []))
    subs = [parse(sub, run_help(program, [sub])) for sub, _ in top.subcommands]
    return top, subs
