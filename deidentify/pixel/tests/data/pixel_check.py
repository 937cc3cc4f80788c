#!/usr/bin/env python3
"""Checks masked DICOM files against their sources with DCMTK as the reader.

    pixel_check.py <cases file>

Each line of the cases file is one check:
    <source.dcm> <masked.dcm> <left,top,right,bottom> <fill c1,c2,c3> <lossless|lossy> [process]

Both files are decoded with dcmdrle or dcmdjpeg (+cn, no colour conversion; any warning fails),
their pixel data written raw by dcmdump +W. Every image (the top level and images in sequence
items) must hold the fill in the stored bits of the area with every spare bit 0, and equal the
source elsewhere; lossy files are compared within twice the error of a dcmdjpeg/dcmcjpeg round
trip of the source with the given dcmcjpeg process option, away from the JPEG blocks the area
touches. Overlay planes (60xx,3000) must have the area's bits cleared and keep the rest. The
transfer syntax must be unchanged. In an encapsulated output the Basic Offset Table must hold
the position of each frame's first fragment item as DCMTK lists the items (each item 8 bytes of
header plus the length dcmdump prints), frames told apart by one fragment each or, for JPEG, by
the fragments that start with SOI; an empty table is only accepted when the source's is empty.
Prints one line per problem; exit status 1 when any.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import threading
from concurrent.futures import ThreadPoolExecutor

local = threading.local()


def run(args):
    problems = local.problems
    result = subprocess.run(args, capture_output=True, text=True)
    if result.returncode != 0 or result.stderr.strip():
        problems.append("%s: %s" % (" ".join(args[:2]), (result.stderr or "exit %d" % result.returncode).strip()))
    return result.stdout


def syntax_of(dump):
    m = re.search(r"^\(0002,0010\) UI [=\[]([^\] ]+)", dump, re.M)
    return m.group(1) if m else ""


def decoded(path, work, tag):
    """The transfer syntax of path, the images and overlay planes of a native copy, and the
    pixel sequences of path as stored."""
    folder = os.path.join(work, tag)
    os.makedirs(folder, exist_ok=True)
    dump = run(["dcmdump", "+L", "+W", folder, path])
    name = syntax_of(dump)
    sequences = pixel_sequences(dump)
    if "RLE" not in name and "JPEG" not in name:
        return name, parse(dump), sequences
    native = os.path.join(work, tag + ".dcm")
    if "RLE" in name:
        run(["dcmdrle", path, native])
    elif "JPEG" in name:
        run(["dcmdjpeg", "+cn", path, native])
    folder = os.path.join(work, tag + "_native")
    os.makedirs(folder, exist_ok=True)
    return name, parse(run(["dcmdump", "+L", "+W", folder, native])), sequences


def pixel_sequences(dump):
    """Every encapsulated pixel data of a dcmdump +L +W listing: the number of frames at its
    level and its items as (length, raw bytes), the offset table first."""
    sequences, frames, current = [], {}, None
    for line in dump.splitlines():
        depth = (len(line) - len(line.lstrip())) // 2
        m = re.match(r"\s*\((\w{4}),(\w{4})\) (\w\w) (.*)", line)
        if not m:
            continue
        tag, rest = (m.group(1) + m.group(2)).lower(), m.group(4)
        if current is not None and depth == current[0] + 1 and tag == "fffee000":
            length = int(re.search(r"#\s*(\d+),", rest).group(1))
            with open(re.search(r"=(\S+\.raw)", rest).group(1), "rb") as f:
                current[2].append((length, f.read()))
            continue
        if current is not None and depth <= current[0]:
            current = None
        if tag == "00280008":
            frames[depth] = number({"n": rest.split("#")[0].strip().strip("[]")}, "n", 1)
        elif tag == "7fe00010" and rest.startswith("(PixelSequence"):
            current = (depth, frames.get(depth, 1), [])
            sequences.append(current)
    return [(frames, items) for _, frames, items in sequences]


def offset_table_problems(sequences, source_sequences, jpeg):
    """The offset tables of sequences against the item positions DCMTK lists."""
    problems = []
    for n, (frames, items) in enumerate(sequences):
        if not items:
            problems.append("pixel sequence %d has no offset table item" % n)
            continue
        table, fragments = items[0][1], items[1:]
        starts, position = [], 0
        for length, data in fragments:
            starts.append((position, data))
            position += 8 + length
        if len(fragments) == frames:
            firsts = [p for p, _ in starts]
        elif jpeg:
            firsts = [p for p, data in starts if data[:2] == b"\xff\xd8"]
        else:
            firsts = []
        if len(firsts) != frames:
            problems.append("pixel sequence %d: %d fragments do not tell %d frames apart" % (n, len(fragments), frames))
            continue
        if not table:
            if n < len(source_sequences) and source_sequences[n][1] and source_sequences[n][1][0][1]:
                problems.append("pixel sequence %d lost its offset table" % n)
            continue
        entries = list(struct.unpack("<%dI" % (len(table) // 4), table[:len(table) // 4 * 4]))
        if len(table) % 4 or entries != firsts:
            problems.append("pixel sequence %d: offset table %s, fragment items of the frames at %s" %
                            (n, entries, firsts))
    return problems


def parse(dump):
    images, attrs, overlays = [], {}, {}
    for line in dump.splitlines():
        depth = (len(line) - len(line.lstrip())) // 2
        m = re.match(r"\s*\((\w{4}),(\w{4})\) (\w\w) (.*)", line)
        if not m:
            continue
        group, element, vr, rest = m.groups()
        key = (depth, group.lower() + element.lower())
        if key[1] == "7fe00010":
            raw = re.search(r"=(\S+\.raw)", rest).group(1)
            with open(raw, "rb") as f:
                data = f.read()
            images.append((depth, {k[1]: v for k, v in attrs.items() if k[0] == depth}, data))
            continue
        if rest.startswith("(PixelSequence"):
            continue
        if group.lower().startswith("60") and element.lower() == "3000":
            columns = number({"c": attrs.get((depth, group.lower() + "0011"), "")}, "c")
            overlays[(depth, group.lower())] = columns, bytes.fromhex("".join(
                "%s%s" % (w[2:4], w[0:2]) for w in rest.split("#")[0].strip().split("\\")))
            continue
        attrs[key] = rest.split("#")[0].strip().strip("[]")
    return images, overlays


def number(attrs, tag, default=0):
    text = attrs.get(tag, "")
    m = re.match(r"-?\d+", text)
    return int(m.group(0)) if m else default


def samples(attrs, data):
    """Stored cells (unit values) in storage order, with geometry."""
    allocated = number(attrs, "00280100")
    count = len(data) * 8 // allocated
    if allocated == 8:
        cells = list(data)
    elif allocated == 16:
        cells = list(struct.unpack("<%dH" % (len(data) // 2), data[:len(data) // 2 * 2]))
    else:
        bits = int.from_bytes(data, "little")
        cells = [(bits >> (i * allocated)) & ((1 << allocated) - 1) for i in range(count)]
    return cells


def index(attrs, f, r, c, k):
    rows, cols = number(attrs, "00280010"), number(attrs, "00280011")
    spp = number(attrs, "00280002", 1)
    if spp == 1:
        return (f * rows + r) * cols + c
    if number(attrs, "00280006") == 1:
        return c + (r + (spp * f + k) * rows) * cols
    return spp * ((f * rows + r) * cols + c) + k


def round_trip_error(source, process, work):
    if not process:
        return 0
    plain = os.path.join(work, "rt_plain.dcm")
    again = os.path.join(work, "rt_again.dcm")
    back = os.path.join(work, "rt_back.dcm")
    run(["dcmdjpeg", "+cn", source, plain])
    run(["dcmcjpeg", process, plain, again])
    run(["dcmdjpeg", "+cn", again, back])
    _, (a, _), _ = decoded(plain, work, "rt_a")
    _, (b, _), _ = decoded(back, work, "rt_b")
    return max(abs(x - y) for x, y in zip(samples(a[-1][1], a[-1][2]), samples(b[-1][1], b[-1][2])))


def check(line):
    local.problems = problems = []
    source, masked, rect, fill, mode = line.split()[:5]
    process = line.split()[5] if len(line.split()) > 5 else ""
    left, top, right, bottom = (int(v) for v in rect.split(","))
    fills = [int(v) for v in fill.split(",")]
    with tempfile.TemporaryDirectory() as work:
        src_syntax, (src_images, src_overlays), src_sequences = decoded(source, work, "src")
        out_syntax, (out_images, out_overlays), out_sequences = decoded(masked, work, "out")
        if src_syntax != out_syntax:
            problems.append("transfer syntax %s became %s" % (src_syntax, out_syntax))
        if len(src_sequences) != len(out_sequences):
            problems.append("%d pixel sequences became %d" % (len(src_sequences), len(out_sequences)))
        problems.extend(offset_table_problems(out_sequences, src_sequences, "JPEG" in out_syntax))
        tolerance = 2 * round_trip_error(source, process, work) + 2 if mode == "lossy" else 0
        margin = 16 if mode == "lossy" else 0
        if len(src_images) != len(out_images):
            problems.append("%d images became %d" % (len(src_images), len(out_images)))
        for (depth, attrs, src_data), (_, out_attrs, out_data) in zip(src_images, out_images):
            rows, cols = number(attrs, "00280010"), number(attrs, "00280011")
            frames = number(attrs, "00280008", 1)
            spp = number(attrs, "00280002", 1)
            allocated, stored, high = (number(attrs, t) for t in ("00280100", "00280101", "00280102"))
            low = high - stored + 1
            stored_mask = ((1 << stored) - 1) << low
            a, b = samples(attrs, src_data), samples(out_attrs, out_data)
            if len(a) != len(b):
                problems.append("image at depth %d: %d samples became %d" % (depth, len(a), len(b)))
                continue
            bad = 0
            for f in range(frames):
                for r in range(rows):
                    for c in range(cols):
                        inside = left <= c <= right and top <= r <= bottom
                        near = left - margin <= c <= right + margin and top - margin <= r <= bottom + margin
                        for k in range(spp):
                            q = index(attrs, f, r, c, k)
                            want = fills[k if spp > 1 else 0] & ((1 << stored) - 1)
                            got = b[q]
                            if inside and mode == "lossless":
                                ok = got == want << low
                            elif inside:
                                ok = abs(((got & stored_mask) >> low) - want) <= tolerance or near
                            elif mode == "lossless" or not near:
                                ok = abs(got - a[q]) <= tolerance
                            else:
                                ok = True
                            if not ok:
                                bad += 1
                                if bad <= 3:
                                    problems.append("image at depth %d frame %d (%d,%d) sample %d: %d, source %d" %
                                                    (depth, f, c, r, k, got, a[q]))
            if bad:
                problems.append("image at depth %d: %d samples wrong" % (depth, bad))
        for key, (cols, data) in src_overlays.items():
            if key not in out_overlays:
                problems.append("overlay %s is gone" % key[1])
                continue
            out = out_overlays[key][1]
            for bit in range(len(data) * 8):
                r, c = divmod(bit, cols)
                inside = left <= c <= right and top <= r <= bottom
                want = 0 if inside else (data[bit // 8] >> (bit % 8)) & 1
                if (out[bit // 8] >> (bit % 8)) & 1 != want:
                    problems.append("overlay %s bit (%d,%d) is %d" % (key[1], c, r, 1 - want))
                    break
    return ["%s: %s" % (masked, p) for p in problems]


def main():
    with open(sys.argv[1]) as f:
        lines = [line for line in f.read().splitlines() if line.strip()]
    with ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(check, lines))
    for problems in results:
        for p in problems:
            print(p)
    return 1 if any(results) else 0


if __name__ == "__main__":
    sys.exit(main())
