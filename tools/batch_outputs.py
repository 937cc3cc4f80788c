#!/usr/bin/env python3
"""Records the batch export's outputs on the test captures and files, or compares them with a
record made earlier, so that a change that must not alter the outputs can be shown not to.

    python3 tools/batch_outputs.py record RECORD [--program build/analyser/app/sondrel]
    python3 tools/batch_outputs.py compare RECORD [--program ...]

The record lists every output file (relative path, SHA-256). Value side files get random names
("bin" or "B08C" and eight hexadecimal digits); they are renamed in the order in which the
scripts (by name) mention them, and the scripts are hashed with those names, so that two runs
compare equal exactly when their bytes are equal up to those names. Run by hand; not a test.
"""
import argparse
import hashlib
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
INPUTS = [
    "samples",
    "analyser/capture/tests/data/assoc",
    "analyser/capture/tests/data/capture",
    "analyser/capture/tests/data/reassembly",
    "analyser/presentation/tests/data/elements",
    "core/tests/data/file",
    "core/tests/data/dataset",
]
SIDE = re.compile(rb"(?:bin|B08C)[0-9A-F]{8}\.tmp")


def digest(data):
    return hashlib.sha256(data).hexdigest()


def normalised(folder):
    """(relative path, digest) of every file below the folder, side-file names replaced."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = f.read()
    renamed = {}
    for rel in sorted(files):
        if SIDE.fullmatch(os.path.basename(rel).encode()):
            continue
        for match in SIDE.finditer(files[rel]):
            key = (os.path.dirname(rel), match.group(0))
            if key not in renamed:
                renamed[key] = b"side%d" % (len(renamed) + 1)
    result = []
    for rel in sorted(files):
        base = os.path.basename(rel).encode()
        data = files[rel]
        if SIDE.fullmatch(base):
            key = (os.path.dirname(rel), base)
            label = renamed.get(key, b"unreferenced").decode()
            result.append((os.path.join(os.path.dirname(rel), label), digest(data)))
            continue
        data = SIDE.sub(lambda m: renamed.get((os.path.dirname(rel), m.group(0)), m.group(0)), data)
        result.append((rel, digest(data)))
    return sorted(result)


def run(program):
    lines = []
    env = dict(os.environ, TZ="UTC")
    for source in INPUTS:
        with tempfile.TemporaryDirectory() as out:
            status = subprocess.run([program, "-s", "-et", "-ed", "-em", "-i", os.path.join(HERE, source), "-o", out],
                                    cwd=out, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
            lines.append("%s exit %d" % (source, status))
            for rel, hexdigest in normalised(out):
                lines.append("%s/%s %s" % (source, rel, hexdigest))
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("action", choices=["record", "compare"])
    parser.add_argument("record")
    parser.add_argument("--program", default=os.path.join(HERE, "build/analyser/app/sondrel"))
    args = parser.parse_args()
    lines = run(args.program)
    if args.action == "record":
        with open(args.record, "w") as f:
            f.write("\n".join(lines) + "\n")
        print("%d lines recorded in %s" % (len(lines), args.record))
        return 0
    with open(args.record) as f:
        recorded = f.read().splitlines()
    if recorded == lines:
        print("outputs identical (%d lines)" % len(lines))
        return 0
    old, new = set(recorded), set(lines)
    for line in sorted(old - new):
        print("- " + line)
    for line in sorted(new - old):
        print("+ " + line)
    return 1


if __name__ == "__main__":
    sys.exit(main())
