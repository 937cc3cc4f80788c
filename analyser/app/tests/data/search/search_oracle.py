#!/usr/bin/env python3
"""The file search worked out from dcmdump alone, for the search oracle test.

    search_oracle.py ROOT --case [--pattern P] [--criterion TAG VALUE]... [--column TAG]...
                     [--match-case] [--whole-word] [--case ...]...

Walks ROOT as the search does (sub-folders before files, each list sorted by name, linked
folders never entered, only regular files read), dumps every file with `dcmdump -q -Un +L`
(+E for a damaged file with the "DICM" marker), and prints one line per hit: the path relative
to ROOT, then a tab and the text of each result column. A last line "examined N" gives the
number of files read. Each "--case" is one search, answered in turn.

A file yields elements when dcmdump reads it without error, or, when it has the "DICM" marker,
the elements dcmdump printed before the fault; any other file is not DICOM. A criterion with an
empty value asks for any element whose tag fits the mask ("x" any digit), at any depth; one with
a value for a fitting element whose value satisfies every piece of the criterion. A column holds
the first element of its tag, depth first, as the element tree shows its value.
"""
import argparse
import fnmatch
import os
import re
import subprocess
import sys

TEXT_FIND = {"AE", "AS", "CS", "LO", "PN", "SH", "UI"}
WHOLE_TEXT = {"LT", "ST", "UT"}
TEXT_RANGE = {"DA", "DT", "TM"}
BINARY = {"FL", "FD", "SL", "SS", "XS", "UL", "US"}

LINE = re.compile(r"^( *)\(([0-9a-f]{4}),([0-9a-f]{4})\) (\S\S) (.*?) *# *(\S+), *(\S+) \S+$", re.S)
TAG = re.compile(r"^ *\([0-9a-f]{4},[0-9a-f]{4}\) ")
TEXT_OPENED = re.compile(r"^ *\([0-9a-f]{4},[0-9a-f]{4}\) \S\S \[")


class Element:
    def __init__(self, tag, vr, field, length):
        self.tag = tag          # "ggggeeee", lower case
        self.vr = vr
        self.sequence = vr == "SQ"
        self.length = length    # None for an undefined length
        if field == "(no value available)" or self.sequence:
            self.values = None
        elif field.startswith("[") and field.endswith("]"):
            self.values = field[1:-1]
        else:
            self.values = field  # numbers: "7\9"

    def has_value(self):
        return self.values is not None and self.values != "" and self.length != 0


def dump(path):
    """The data-set elements of a file, or None when it is not a DICOM file."""
    run = subprocess.run(["dcmdump", "-q", "-Un", "+L", path], capture_output=True)
    if run.returncode != 0:
        with open(path, "rb") as f:
            head = f.read(132)
        if head[128:132] != b"DICM":
            return None
        run = subprocess.run(["dcmdump", "-q", "-Un", "+L", "+E", path], capture_output=True)
    elements = []
    in_data_set = False
    lines = run.stdout.decode("latin-1").split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if line.startswith("# Dicom-Data-Set"):
            in_data_set = True
            continue
        m = LINE.match(line)
        # **Key**: an element's entry runs from its tag to its "# length, multiplicity name",
        # however many lines its value takes. The value of an element cut short by the end of a
        # damaged file is printed with whatever memory dcmdump had past the bytes read, line
        # feeds too: such a text value's line goes on in the lines after it.
        while (m is None and TEXT_OPENED.match(line) and i < len(lines) and not TAG.match(lines[i])
               and not lines[i].startswith("# Dicom-")):
            line += "\n" + lines[i]
            i += 1
            m = LINE.match(line)
        if not in_data_set or m is None or m.group(4) == "na":
            continue
        length = None if m.group(6) == "u/l" else int(m.group(6))
        elements.append(Element(m.group(2) + m.group(3), m.group(4), m.group(5), length))
    return elements if elements else None


def fits(mask, tag):
    return len(mask) == 8 and all(m in "xX" or m.lower() == t for m, t in zip(mask, tag))


def scan(text, kind):
    """A bound read as scanf would: the leading number, 0 when there is none."""
    text = text.strip()
    if kind == "hex":
        m = re.match(r"0[xX]([0-9a-fA-F]+)", text)
        return int(m.group(1), 16) if m else 0
    if kind == "int":
        m = re.match(r"[+-]?\d+", text)
        return int(m.group(0)) if m else 0
    m = re.match(r"[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?", text)
    return float(m.group(0)) if m else 0.0


def in_range(piece, value, read):
    low, sep, high = piece.partition("~")
    low, high = low.strip(), high.strip()
    if not sep:
        low = high = piece
    if not low and not high:
        return True
    if not low:
        return value <= read(high)
    if not high:
        return value >= read(low)
    a, b = sorted((read(low), read(high)))
    return a <= value <= b


def found(text, piece, whole, case):
    text = text.replace("\\", " ")
    if not case:
        text, piece = text.lower(), piece.lower()
    start = text.find(piece)
    while start >= 0:
        end = start + len(piece)
        word = lambda c: c.isalnum() or c == "_"
        if not whole or ((start == 0 or not word(text[start - 1])) and (end == len(text) or not word(text[end]))):
            return True
        start = text.find(piece, start + 1)
    return False


def matches(element, criterion, whole, case):
    if element.sequence:
        return False
    criterion = criterion.strip()
    if not criterion:
        return not element.has_value()
    if not element.has_value():
        return False
    vr = element.vr
    if vr in WHOLE_TEXT:
        return found(element.values, criterion, whole, case)
    pieces = [p.strip() for p in criterion.split("\\") if p.strip()]
    parts = [p.strip() for p in element.values.split("\\")]
    if vr in TEXT_FIND:
        return all(found(element.values, p, whole, case) for p in pieces)
    if vr in TEXT_RANGE | {"DS", "IS"}:
        def satisfied(p):
            if "~" not in p:
                return found(element.values, p, whole, case)
            if vr in TEXT_RANGE:
                return any(in_range(p, part, lambda s: s) for part in parts)
            kind = "float" if vr == "DS" else "int"
            return any(in_range(p, scan(part, kind), lambda s: scan(s, kind)) for part in parts)
        return all(satisfied(p) for p in pieces)
    if vr in BINARY:
        if vr in ("UL", "US"):
            read = lambda s: scan(s, "hex") if s.strip().lower().startswith("0x") else scan(s, "int")
        elif vr in ("FL", "FD"):
            read = lambda s: scan(s, "float")
        else:
            read = lambda s: scan(s, "int")
        numbers = [read(part) for part in parts]
        return all(any(in_range(p, n, read) for n in numbers) for p in pieces)
    return False


def column_text(element):
    if element is None or element.sequence or not element.has_value():
        return ""
    vr = element.vr
    if vr in TEXT_FIND - {"UI"} | TEXT_RANGE | WHOLE_TEXT | {"DS", "IS"}:
        # dcmdump leaves out the padding that the stored length still counts.
        return element.values.ljust(element.length)
    formats = {"US": ("%2u (%04XH)", 0xFFFF), "SS": ("%2d (%04XH)", 0xFFFF),
               "UL": ("%4u (%08XH)", 0xFFFFFFFF), "SL": ("%4d (%08XH)", 0xFFFFFFFF)}
    if vr in formats:
        form, mask = formats[vr]
        return "|".join(form % (int(v), int(v) & mask) for v in element.values.split("\\"))
    sys.exit("no column text for VR " + vr)


def files_in_walk_order(folder, pattern):
    names = sorted(os.listdir(folder), key=os.fsencode)
    paths = [os.path.join(folder, n) for n in names]
    subfolders = [p for p in paths if os.path.isdir(p) and not os.path.islink(p)]
    for sub in subfolders:
        yield from files_in_walk_order(sub, pattern)
    for name, path in zip(names, paths):
        if path in subfolders or not fnmatch.fnmatch(name.lower(), pattern.lower()):
            continue
        if os.path.isfile(path):  # a link to a regular file counts; a FIFO does not
            yield path


def main():
    root = sys.argv[1]
    parser = argparse.ArgumentParser()
    parser.add_argument("--pattern", default="*")
    parser.add_argument("--criterion", nargs=2, action="append", default=[], metavar=("TAG", "VALUE"))
    parser.add_argument("--column", action="append", default=[])
    parser.add_argument("--match-case", action="store_true")
    parser.add_argument("--whole-word", action="store_true")
    # One search per "--case" group; each file is dumped once for them all.
    cases = [[]]
    for word in sys.argv[2:]:
        if word == "--case":
            cases.append([])
        else:
            cases[-1].append(word)
    dumps = {}
    for words in cases[1:]:
        args = parser.parse_args(words)
        examined = 0
        for path in files_in_walk_order(root, args.pattern):
            examined += 1
            if path not in dumps:
                dumps[path] = dump(path)
            elements = dumps[path]
            if elements is None:
                continue
            hit = True
            for mask, value in args.criterion:
                fitting = [e for e in elements if fits(mask, e.tag)]
                if value:
                    fitting = [e for e in fitting if matches(e, value, args.whole_word, args.match_case)]
                if not fitting:
                    hit = False
                    break
            if not hit:
                continue
            columns = [column_text(next((e for e in elements if e.tag == c.lower()), None)) for c in args.column]
            print("\t".join([os.path.relpath(path, root)] + columns))
        print("examined %d" % examined)


if __name__ == "__main__":
    main()
