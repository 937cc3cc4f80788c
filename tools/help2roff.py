#!/usr/bin/env python3
"""Turns a program's --help text (the layout core/ProgramHelp.h writes) into its manual page.

    help2roff.py PROGRAM OUTPUT.1   runs PROGRAM --help and PROGRAM --version

The first line is "<name> - <summary>", then "Usage:" lines, a description paragraph and
sections ("Options:", ...) of "  <term>  <text>" entries; a term too long for its column stands on
a line of its own with its text below.
"""
import re
import subprocess
import sys

TEXT_COLUMN = 24


def escape(text):
    text = text.replace("\\", "\\e").replace("-", "\\-")
    if text.startswith(".") or text.startswith("'"):
        text = "\\&" + text
    return text


def parse(help_text):
    lines = help_text.rstrip("\n").split("\n")
    name, summary = lines[0].split(" - ", 1)
    i = 1
    while lines[i] == "":
        i += 1
    usage = []
    while i < len(lines) and lines[i] != "":
        usage.append(re.sub(r"^(Usage:)?\s*", "", lines[i]))
        i += 1
    description = []
    while i < len(lines) and lines[i] == "":
        i += 1
    while i < len(lines) and lines[i] != "":
        description.append(lines[i])
        i += 1
    sections = []
    for line in lines[i:]:
        if line == "":
            continue
        if not line.startswith(" ") and line.endswith(":"):
            sections.append((line[:-1], []))
        elif len(line) > TEXT_COLUMN and line[:TEXT_COLUMN].strip() == "":
            entries = sections[-1][1]
            entries[-1][1].append(line.strip())
        else:
            term = line[:TEXT_COLUMN].strip() if len(line) > TEXT_COLUMN and line[TEXT_COLUMN - 1] == " " else line.strip()
            text = line[TEXT_COLUMN:].strip() if term != line.strip() else ""
            sections[-1][1].append((term, [text] if text else []))
    return name, summary, usage, " ".join(description), sections


def roff(help_text, version_text):
    name, summary, usage, description, sections = parse(help_text)
    version = version_text.split("\n")[0]
    out = [
        '.TH %s 1 "" "%s" "User Commands"' % (name.upper(), escape(version)),
        ".nh",
        ".SH NAME",
        "%s \\- %s" % (name, escape(summary)),
        ".SH SYNOPSIS",
    ]
    for i, u in enumerate(usage):
        if i:
            out.append(".br")
        words = u.split(" ", 1)
        out.append(".B %s" % words[0])
        if len(words) > 1:
            out.append(escape(words[1]))
    out += [".SH DESCRIPTION", escape(description)]
    for title, entries in sections:
        out.append(".SH %s" % title.upper())
        for term, text in entries:
            out += [".TP", ".B %s" % escape(term), escape(" ".join(text))]
    out += [".SH VERSION", escape(version_text.replace("\n", " ").strip())]
    others = [p for p in ("sondrel", "veshmar", "orlinth", "tambrel") if p != name]
    out += [".SH SEE ALSO", ",\n".join(".BR %s (1)" % p for p in others)]
    return "\n".join(out) + "\n"


def main():
    program, output = sys.argv[1], sys.argv[2]
    env = {"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8"}
    help_text = subprocess.run([program, "--help"], check=True, capture_output=True, text=True, env=env).stdout
    version = subprocess.run([program, "--version"], check=True, capture_output=True, text=True, env=env).stdout
    with open(output, "w", encoding="utf-8") as f:
        f.write(roff(help_text, version))


if __name__ == "__main__":
    main()
