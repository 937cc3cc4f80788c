#!/usr/bin/python3
"""Mutation check of the de-identifier, run by hand (a small fixed run is also a test).

Makes the de-identifier's test trees with DCMTK (deidentify/engine/tests/data/make_tree.sh, in
explicit little endian, implicit little endian and explicit big endian), mutates each DICOM file
of them and their DICOMDIR (bit flips, VR changes, truncations, the data set without preamble and
meta group, sequences re-coded as UN of defined and undefined length, sequences re-coded under
other VRs) and runs every mutant through the batch run, one
file each:
    veshmar /T file /S <mutant> /D <output> /C
Re-coded sequences: in explicit VR files a sequence goes under OB, OW, OF, UT, LO ... with its
items in the file's encoding or in implicit VR (defined length), or in the file's encoding with
an undefined length; in implicit VR files, where no VR says what a value is, the item bytes
stay and the sequence gets a defined length, under its own tag or under the next tag, which the
dictionary does not make a sequence.
A mutant counts as succeeded when the run exits with 0. Its identifying values are those of the
elements the settings' rules name (rule tags, person names, private groups) as pydicom reads
the mutant (the values of the unmutated tree when pydicom cannot read it; for re-coded
sequences, which move no value to another tag, those of the unmutated tree as well). The check
fails when a succeeded output still holds one of them, when it does not read back whole in
dcmdump (an exit status other than 0 or an "E:" line) and in pydicom without force (every
value of every item; a DICOMDIR's records through its offsets), when a failed run still left an output, when the program crashed, hung (no end within
120 s) or a sanitizer (leaks included) reported anything. Values that a mutation moved to a
tag no rule names (a flipped bit in a tag) are counted apart: no rule set can know them.
UIDs under damaged tags: in explicit VR files a value coded UI (a planted UID) stands under a tag
the dictionary knows as another VR ((0028,0100), (7FE0,0010), and (0040,A040) in an item); no
succeeded output may hold the planted UID.
Names in XML: folders with a DICOM file whose names are coded in ISO 2022 IR 87 (7-bit escapes)
and multi-valued, XML beside it (the native model, dcm2xml's format and plain text holding each
value and each component group) and, in every other folder, a truncated copy of the DICOM file;
each folder goes through a folder run. No written file may hold a planted name; beside the
truncated file only DICOM documents in XML may be written.
Needs Debian's python3-pydicom (run with /usr/bin/python3) and DCMTK's dcmdump.

Usage: deid_mutate.py --program build/deidentify/app/veshmar [--per-kind N] [--seed S]
                      [--jobs J] [--work DIR] [--keep]
Prints the figures and exits with 0 when nothing was found, 1 otherwise.
"""
import argparse
import concurrent.futures
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

import warnings

import pydicom

warnings.filterwarnings("ignore")  # mutants break many rules of the standard

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
MAKE_TREE = os.path.join(ROOT, "deidentify", "engine", "tests", "data", "make_tree.sh")

# Values of the trees that no de-identified output may hold (the Latin-1 street name is
# matched by its ASCII start).
IDENTIFYING = [b"Doe^John", b"PID12345", b"Welby", b"Kildare", b"Hidden Secret", b"ACC777", b"STU42",
               b"Elsewhere", b"1143.900", b"Roe^Jim", b"Hauptstra", b"19620704", b"20070315"]

LONG_FORM = {b"OB", b"OD", b"OF", b"OL", b"OV", b"OW", b"SQ", b"SV", b"UC", b"UN", b"UR", b"UT", b"UV"}
VR_CHOICES = [b"UN", b"PO", b"OB", b"UC", b"LO", b"UT", b"SH"]
# VRs a sequence is re-coded under (UN has mutations of its own).
RECODE_VRS = [b"OB", b"OW", b"OF", b"OD", b"OL", b"OV", b"UT", b"UC", b"UR", b"LO", b"SH", b"ST", b"LT", b"CS",
              b"PN", b"AE", b"DS", b"UI"]
# Mutations that keep every value under its tag (only a sequence's coding changes).
KEEPS_TAGS = (".un", ".recode")


def read_rules(ini):
    """(rule tags as 8-character masks, person-name rule on?, private groups removed?, overlay groups removed?)."""
    masks, general, section = [], {}, ""
    with open(ini, "rb") as f:
        for raw in f.read().decode("latin-1").splitlines():
            line = raw.strip()
            if line.startswith("["):
                section = line.strip("[]")
            elif "=" in line:
                key, value = line.split("=", 1)
                if section == "General":
                    general[key.strip()] = value.strip()
                elif section.startswith("FIELD_") and key.strip() == "Tag":
                    masks.append(value.strip().lower())
    # Inserts (3, 4) add values of their own; every other action leaves none of the original.
    return (masks, general.get("PNRule", "4") not in ("4", "-1"), general.get("RemovePrivateGroups") == "1",
            general.get("RemoveOverlayGroups") == "1")


def named_by(mask, tag):
    text = f"{tag:08x}"
    if len(mask) == 4:
        return text[:4] == mask
    return len(mask) == 8 and all(m in "x" or m == t for m, t in zip(mask, text))


def identifying_values(path, rules):
    """Values (bytes, at least 4 long) of the elements the rules name and of the others, or None
    when pydicom cannot read the file."""
    masks, names, private, overlay = rules
    try:
        ds = pydicom.dcmread(path, force=True)
        found, others = set(), set()

        def visit(dataset):
            for elem in dataset.iterall():
                tag = int(elem.tag)
                group = tag >> 16
                hit = (any(named_by(m, tag) for m in masks) or (names and elem.VR == "PN") or
                       (private and group % 2 == 1 and group > 8) or (overlay and 0x6000 <= group <= 0x601E))
                if elem.VR == "SQ":
                    continue
                value = elem.value
                parts = list(value) if isinstance(value, (list, pydicom.multival.MultiValue)) else [value]
                for part in parts:
                    raw = part if isinstance(part, bytes) else str(part).encode("latin-1", "replace")
                    for piece in raw.replace(b"\0", b"").split(b"\\"):
                        piece = piece.strip()
                        if len(piece) >= 4:
                            (found if hit else others).add(piece)
                    if not hit:
                        # As the bytes stand in a file (a value that swallowed others holds zeros).
                        others.update(p.strip(b" ") for p in raw.split(b"\\") if len(p.strip(b" ")) >= 4)
        visit(ds.file_meta)
        visit(ds)
        return found, others
    except Exception:  # a mutant pydicom does not read
        return None


class Element:
    def __init__(self, offset, header, tag, vr, length, children):
        self.offset = offset      # of the tag
        self.header = header      # bytes of tag, VR and length
        self.tag = tag
        self.vr = vr
        self.length = length      # as written (0xFFFFFFFF undefined)
        self.children = children  # items of a sequence, elements of an item
        self.end = None           # first byte after the element (delimiter included)


def walk(data, pos, end, little, explicit, depth=0):
    """The elements of a list from pos to end or to a delimiter, with their items."""
    order = "<" if little else ">"
    out = []
    while pos + 8 <= end and depth < 64:
        group, element = struct.unpack(order + "HH", data[pos:pos + 4])
        if group == 0xFFFE:
            length = struct.unpack(order + "I", data[pos + 4:pos + 8])[0]
            if element in (0xE00D, 0xE0DD):
                return out, pos + 8
            item = Element(pos, 8, (group, element), None, length, [])
            start = pos + 8
            if length == 0xFFFFFFFF:
                item.children, pos = walk(data, start, end, little, explicit, depth + 1)
            else:
                item.children, _ = walk(data, start, min(end, start + length), little, explicit, depth + 1)
                pos = start + length
            item.end = pos
            out.append(item)
            continue
        if explicit:
            vr = data[pos + 4:pos + 6]
            if vr in LONG_FORM:
                if pos + 12 > end:
                    break
                length = struct.unpack(order + "I", data[pos + 8:pos + 12])[0]
                header = 12
            else:
                length = struct.unpack(order + "H", data[pos + 6:pos + 8])[0]
                header = 8
        else:
            vr = None
            length = struct.unpack(order + "I", data[pos + 4:pos + 8])[0]
            header = 8
        e = Element(pos, header, (group, element), vr, length, [])
        start = pos + header
        if length == 0xFFFFFFFF:
            e.children, pos = walk(data, start, end, little, explicit and vr != b"UN", depth + 1)
        elif vr == b"SQ":
            e.children, _ = walk(data, start, min(end, start + length), little, explicit, depth + 1)
            pos = start + length
        else:
            pos = start + length
        e.end = pos
        out.append(e)
    return out, pos


def layout(data):
    """(elements of the meta group, elements of the data set, little endian?, explicit?)."""
    start = 132 if data[128:132] == b"DICM" else 0
    meta, at = [], start
    # The meta group: explicit little endian, element by element up to another group.
    while at + 8 <= len(data) and data[at:at + 2] == b"\x02\x00" and data[at + 4:at + 6].isalpha():
        long_form = data[at + 4:at + 6] in LONG_FORM
        length = struct.unpack("<I", data[at + 8:at + 12])[0] if long_form else struct.unpack("<H", data[at + 6:at + 8])[0]
        size = (12 if long_form else 8) + length
        one, _ = walk(data, at, at + size, True, True)
        meta += one
        at += size
    syntax = b""
    for e in meta:
        if e.tag == (2, 0x10):
            syntax = data[e.offset + e.header:e.offset + e.header + e.length].rstrip(b"\0 ")
    little = syntax != b"1.2.840.10008.1.2.2"
    explicit = syntax != b"1.2.840.10008.1.2" if syntax else data[at + 4:at + 6].isalpha()
    body, _ = walk(data, at, len(data), little, explicit)
    return meta, body, little, explicit


def flatten(elements):
    for e in elements:
        yield e
        yield from flatten(e.children)


def recode_implicit(data, elements, little):
    """The bytes of a list re-coded in implicit VR little endian (values kept as they are)."""
    out = b""
    for e in elements:
        if e.tag[0] == 0xFFFE:
            content = recode_implicit(data, e.children, little)
            out += struct.pack("<HHI", 0xFFFE, 0xE000, len(content)) + content
            continue
        if e.children or e.vr == b"SQ":
            content = recode_implicit(data, e.children, little)
        else:
            content = data[e.offset + e.header:e.offset + e.header + e.length]
        out += struct.pack("<HHI", e.tag[0], e.tag[1], len(content)) + content
    return out


def header(tag, vr, length, little):
    order = "<" if little else ">"
    if vr in LONG_FORM:
        return struct.pack(order + "HH", *tag) + vr + b"\0\0" + struct.pack(order + "I", length)
    return struct.pack(order + "HH", *tag) + vr + struct.pack(order + "H", length)


def mutants(name, data, rng, per_kind):
    """(mutant name, bytes) of each kind."""
    out = []
    for i in range(per_kind):
        at = rng.randrange(len(data))
        flipped = bytearray(data)
        flipped[at] ^= 1 << rng.randrange(8)
        out.append((f"{name}.flip{i}", bytes(flipped)))
    for i in range(per_kind):
        out.append((f"{name}.cut{i}", data[:rng.randrange(8, len(data))]))
    # Without preamble and meta group: the data set alone.
    start = 132 if data[128:132] == b"DICM" else 0
    at = start
    while at + 8 <= len(data) and data[at:at + 2] == b"\x02\x00" and data[at + 4:at + 6].isalpha():
        long_form = data[at + 4:at + 6] in LONG_FORM
        at += (12 + struct.unpack("<I", data[at + 8:at + 12])[0] if long_form else
               8 + struct.unpack("<H", data[at + 6:at + 8])[0])
    if at > start:
        out.append((f"{name}.nometa", data[at:]))
    try:
        meta, body, little, explicit = layout(data)
    except (struct.error, IndexError):
        return out
    values = [e for e in flatten(body) if e.tag[0] != 0xFFFE and not e.children and e.vr not in (None, b"SQ")
              and e.length not in (0, 0xFFFFFFFF)]
    if explicit and values:
        for i in range(per_kind):
            e = rng.choice(values)
            vr = rng.choice(VR_CHOICES)
            if vr not in LONG_FORM and e.length > 0xFFFF:
                vr = b"UN"
            value = data[e.offset + e.header:e.offset + e.header + e.length]
            changed = data[:e.offset] + header(e.tag, vr, e.length, little) + value + data[e.offset + e.header + e.length:]
            out.append((f"{name}.vr{i}.{e.tag[0]:04x}{e.tag[1]:04x}.{vr.decode()}", changed))
    sequences = [e for e in flatten(body) if e.vr == b"SQ"]
    if explicit and sequences:
        for i, e in enumerate(sequences):
            content = recode_implicit(data, e.children, little)
            after = data[e.end:]
            defined = data[:e.offset] + header(e.tag, b"UN", len(content), little) + content + after
            order = "<" if little else ">"
            undefined = (data[:e.offset] + struct.pack(order + "HH", *e.tag) + b"UN\0\0" +
                         struct.pack(order + "I", 0xFFFFFFFF) + content + struct.pack("<HHI", 0xFFFE, 0xE0DD, 0) + after)
            tag = f"{e.tag[0]:04x}{e.tag[1]:04x}"
            out.append((f"{name}.un{i}.{tag}.defined", defined))
            out.append((f"{name}.un{i}.{tag}.undefined", undefined))
    out += recoded_sequences(name, data, body, little, explicit, rng, per_kind)
    return out


def ancestors(elements, target):
    """The elements (sequences and items) that hold target, outermost first, or None."""
    for e in elements:
        if e is target:
            return []
        inner = ancestors(e.children, target)
        if inner is not None:
            return [e] + inner
    return None


def splice(data, body, e, coded, little):
    """data with element e replaced by coded, the defined lengths of the lists around it changed
    by the difference, so that only e's coding differs."""
    delta = len(coded) - (e.end - e.offset)
    changed = bytearray(data)
    order = "<" if little else ">"
    for outer in ancestors(body, e) or []:
        if outer.length == 0xFFFFFFFF or (outer.vr is not None and outer.vr not in LONG_FORM):
            continue
        at = outer.offset + outer.header - 4
        # Items and implicit VR headers keep their length in the file's order, as the walk read it.
        struct.pack_into(order + "I", changed, at, max(0, outer.length + delta))
    return bytes(changed[:e.offset]) + coded + bytes(changed[e.end:])


def sequence_content(data, e):
    """The bytes of a sequence's items as the file holds them (without its delimiter)."""
    start = e.offset + e.header
    return data[start:e.end - 8] if e.length == 0xFFFFFFFF else data[start:start + e.length]


def with_siblings(elements):
    """(element, the element after it in its list or None), every list of the tree."""
    for i, e in enumerate(elements):
        yield e, elements[i + 1] if i + 1 < len(elements) else None
        yield from with_siblings(e.children)


def recoded_sequences(name, data, body, little, explicit, rng, per_kind):
    """Sequences re-coded under other VRs (explicit files) or as plain values (implicit files)."""
    order = "<" if little else ">"
    out = []
    if explicit:
        sequences = [e for e in flatten(body) if e.vr == b"SQ" and e.end is not None and e.end <= len(data)]
        for i in range(per_kind if sequences else 0):
            e = rng.choice(sequences)
            vr = rng.choice(RECODE_VRS)
            form = rng.choice(["explicit", "implicit", "undefined"] if vr in LONG_FORM else ["explicit", "implicit"])
            content = sequence_content(data, e) if form != "implicit" else recode_implicit(data, e.children, little)
            if form == "undefined":
                coded = (struct.pack(order + "HH", *e.tag) + vr + b"\0\0" + struct.pack(order + "I", 0xFFFFFFFF) +
                         content + struct.pack(order + "HHI", 0xFFFE, 0xE0DD, 0))
            else:
                if vr not in LONG_FORM and len(content) > 0xFFFF:
                    vr = b"OB"
                coded = header(e.tag, vr, len(content), little) + content
            tag = f"{e.tag[0]:04x}{e.tag[1]:04x}"
            out.append((f"{name}.recode{i}.{tag}.{vr.decode()}.{form}", splice(data, body, e, coded, little)))
        return out
    sequences = [(e, after) for e, after in with_siblings(body)
                 if e.children and e.tag[0] != 0xFFFE and e.tag != (0x7FE0, 0x0010) and e.length == 0xFFFFFFFF and
                 e.end is not None and e.end <= len(data)]
    for i in range(per_kind if sequences else 0):
        e, after = rng.choice(sequences)
        content = sequence_content(data, e)
        tag = e.tag
        # Under the next tag, when the list's order allows it: not a sequence to the dictionary.
        moved = rng.random() < 0.5 and (after is None or after.tag > (tag[0], tag[1] + 1)) and tag[1] < 0xFFFF
        if moved:
            tag = (tag[0], tag[1] + 1)
        coded = struct.pack("<HHI", tag[0], tag[1], len(content)) + content
        out.append((f"{name}.recode{i}.{tag[0]:04x}{tag[1]:04x}.{'moved' if moved else 'defined'}",
                    splice(data, body, e, coded, little)))
    return out


# Tags the dictionary knows as another VR, under which a mutant codes a UID; the last in an item.
DAMAGED_UI_TAGS = [(0x0028, 0x0100), (0x7FE0, 0x0010), (0x0040, 0xA040)]


def ui_under_damaged_tags(name, data, rng):
    """(mutant name, bytes, planted UID) with a planted UID coded UI under each damaged tag."""
    try:
        _, body, little, explicit = layout(data)
    except (struct.error, IndexError):
        return []
    if not explicit:
        return []
    items = [e for e in flatten(body) if e.tag == (0xFFFE, 0xE000) and e.children]
    out = []
    for tag in DAMAGED_UI_TAGS:
        siblings = body
        if tag == (0x0040, 0xA040):
            if not items:
                continue
            siblings = rng.choice(items).children
        uid = f"2.25.9{rng.randrange(10 ** 17, 10 ** 18)}".encode()
        value = uid + b"\0" * (len(uid) % 2)
        coded = header(tag, b"UI", len(value), little) + value
        after = [e for e in siblings if e.tag >= tag and e.end is not None and e.end <= len(data)]
        if after:
            e = after[0]
            old = data[e.offset:e.end]
            changed = splice(data, body, e, coded if e.tag == tag else coded + old, little)
        else:
            e = siblings[-1]
            if e.end is None or e.end > len(data):
                continue
            changed = splice(data, body, e, data[e.offset:e.end] + coded, little)
        out.append((f"{name}.uitag.{tag[0]:04x}{tag[1]:04x}", changed, uid))
    return out


# Names of the XML folders: (alphabetic, ideographic, phonetic) groups of the patient's name.
JAPANESE_NAMES = [("Yamada^Tarou", "山田^太郎", "やまだ^たろう"), ("Kondo^Hanako", "近藤^花子", "こんどう^はなこ"),
                  ("Suzuki^Ichiro", "鈴木^一郎", "すずき^いちろう")]


def native_attribute(tag, vr, keyword, values):
    """One DicomAttribute of the native model."""
    out = f'<DicomAttribute tag="{tag}" vr="{vr}" keyword="{keyword}">'
    for i, value in enumerate(values, 1):
        if vr != "PN":
            out += f'<Value number="{i}">{value}</Value>'
            continue
        out += f'<PersonName number="{i}">'
        for group, text in zip(("Alphabetic", "Ideographic", "Phonetic"), value.split("=")):
            if not text:
                continue
            out += f"<{group}>" + "".join(f"<{c}>{p}</{c}>" for c, p in
                                          zip(("FamilyName", "GivenName"), text.split("^")) if p) + f"</{group}>"
        out += "</PersonName>"
    return out + "</DicomAttribute>"


def xml_folder(folder, rng, truncated):
    """Writes one folder of the XML check; the planted texts (str) no output may hold."""
    from pydicom.dataset import Dataset, FileMetaDataset
    os.makedirs(folder, exist_ok=True)
    alphabetic, ideographic, phonetic = rng.choice(JAPANESE_NAMES)
    name = f"{alphabetic}={ideographic}={phonetic}"
    others = [f"Other^Alias{rng.randrange(100, 999)}", f"Second^Alias{rng.randrange(100, 999)}={ideographic}"]
    instance = f"2.25.9{rng.randrange(10 ** 17, 10 ** 18)}"
    ds = Dataset()
    ds.SpecificCharacterSet = rng.choice([["", "ISO 2022 IR 87"], ["ISO 2022 IR 6", "ISO 2022 IR 87"]])
    ds.SOPClassUID = "1.2.840.10008.5.1.4.1.1.7"
    ds.SOPInstanceUID = instance
    ds.PatientName = name
    ds.OtherPatientNames = others
    ds.PatientID = f"PID{rng.randrange(10 ** 6, 10 ** 7)}"
    ds.file_meta = FileMetaDataset()
    ds.file_meta.MediaStorageSOPClassUID = ds.SOPClassUID
    ds.file_meta.MediaStorageSOPInstanceUID = instance
    ds.file_meta.TransferSyntaxUID = "1.2.840.10008.1.2.1"
    ds.is_little_endian, ds.is_implicit_VR = True, False
    ds.save_as(os.path.join(folder, "IMG1.dcm"), write_like_original=False)
    if truncated:
        with open(os.path.join(folder, "IMG1.dcm"), "rb") as f:
            data = f.read()
        with open(os.path.join(folder, "CUT.dcm"), "wb") as f:
            f.write(data[:len(data) - 7])
    charset = "\\".join(ds.SpecificCharacterSet)
    native = ('<?xml version="1.0" encoding="UTF-8"?>\n<NativeDicomModel xml:space="preserve">' +
              native_attribute("00080005", "CS", "SpecificCharacterSet", ds.SpecificCharacterSet) +
              native_attribute("00080018", "UI", "SOPInstanceUID", [instance]) +
              native_attribute("00100010", "PN", "PatientName", [name]) +
              native_attribute("00100020", "LO", "PatientID", [ds.PatientID]) +
              native_attribute("00101001", "PN", "OtherPatientNames", others) + "</NativeDicomModel>\n")
    joined = "\\".join(others)
    dcm2xml = ('<?xml version="1.0" encoding="UTF-8"?>\n<file-format><data-set xfer="1.2.840.10008.1.2.1">'
               f'<element tag="0008,0005" vr="CS" vm="2" len="{len(charset)}" name="SpecificCharacterSet">{charset}</element>'
               f'<element tag="0008,0018" vr="UI" vm="1" len="{len(instance)}" name="SOPInstanceUID">{instance}</element>'
               f'<element tag="0010,0010" vr="PN" vm="1" len="0" name="PatientName">{name}</element>'
               f'<element tag="0010,1001" vr="PN" vm="2" len="0" name="OtherPatientNames">{joined}'
               "</element></data-set></file-format>\n")
    texts = [name, ideographic, phonetic, alphabetic] + others + [o.split("=")[0] for o in others]
    plain = ('<?xml version="1.0" encoding="UTF-8"?>\n<report>' +
             "".join(f"<v>{t}</v>" for t in texts) + f'<p who="{ideographic}"/><p who="{others[0]}"/></report>\n')
    for file, text in (("native.xml", native), ("dcm2xml.xml", dcm2xml), ("report.xml", plain)):
        with open(os.path.join(folder, file), "w", encoding="utf-8") as f:
            f.write(text)
    planted = {name, ideographic, phonetic, alphabetic, instance, ds.PatientID}
    for o in others:
        planted |= {o} | set(o.split("="))
    return planted


def xml_folder_check(program, work, rng, count):
    """Folder runs over XML beside ISO 2022 IR 87 and multi-valued names: (figures, findings)."""
    figures = {"folders": 0, "xml written": 0, "xml refused": 0, "holding": 0}
    findings = []
    for i in range(count):
        truncated = i % 2 == 1
        source = os.path.join(work, f"xml{i}")
        output = os.path.join(work, f"xml{i}-out")
        planted = xml_folder(source, rng, truncated)
        try:
            result = subprocess.run([program, "/T", "folder", "/S", source, "/D", output, "/C"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        except subprocess.TimeoutExpired:
            findings.append(f"xml{i}: hung")
            continue
        figures["folders"] += 1
        text = (result.stderr + result.stdout).decode("latin-1")
        if "Sanitizer" in text or "runtime error" in text or result.returncode < 0:
            findings.append(f"xml{i}: status {result.returncode}: {text.strip()[-400:]}")
        written = sorted(os.listdir(output)) if os.path.isdir(output) else []
        xml = [f for f in written if f.lower().endswith(".xml")]
        figures["xml written"] += len(xml)
        figures["xml refused"] += 3 - len(xml)
        # Beside a file that failed only the DICOM documents in XML may be written.
        if len(xml) != (2 if truncated else 3):
            findings.append(f"xml{i}: {len(xml)} XML files written, expected {2 if truncated else 3}")
        for f in written:
            with open(os.path.join(output, f), "rb") as g:
                content = g.read()
            if truncated and b"<report>" in content:
                findings.append(f"xml{i}/{f}: plain XML written beside a file that failed")
            forms = {p.encode("utf-8") for p in planted} | {p.encode("iso2022_jp", "ignore") for p in planted}
            left = sorted(p.decode("utf-8", "replace") for p in forms if len(p) >= 3 and p in content)
            if left:
                figures["holding"] += 1
                findings.append(f"xml{i}/{f}: holds {', '.join(left)}")
            if not f.endswith(".xml"):
                problem = readback_problem(os.path.join(output, f))
                if problem is not None:
                    findings.append(f"xml{i}/{f}: does not read back: {problem}")
    return figures, findings


def run_one(program, mutant, output):
    """(exit status, output text); status None when the run did not end within 120 s."""
    try:
        result = subprocess.run([program, "/T", "file", "/S", mutant, "/D", output, "/C"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, timeout=120)
    except subprocess.TimeoutExpired:
        return None, "no end within 120 s"
    text = result.stderr.decode("latin-1") + result.stdout.decode("latin-1")
    return result.returncode, text


def readback_problem(path):
    """Why a written file does not read back whole in dcmdump or pydicom, or None."""
    try:
        result = subprocess.run(["dcmdump", path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    except subprocess.TimeoutExpired:
        return "dcmdump: no end within 120 s"
    lines = (result.stdout + result.stderr).decode("latin-1").splitlines()
    errors = [line for line in lines if line.startswith("E: ")]
    if result.returncode != 0 or errors:
        return f"dcmdump: exit {result.returncode}: {errors[0] if errors else ''}"
    try:
        # Without force: a written file must have the preamble, "DICM" and a meta group that
        # pydicom takes (a DICOMDIR's records must follow its offsets).
        ds = pydicom.dcmread(path)
        for dataset in (ds.file_meta, ds):
            for elem in dataset.iterall():
                _ = elem.value
    except Exception as e:  # any refusal counts
        return f"pydicom: {type(e).__name__}: {e}"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--per-kind", type=int, default=40, help="bit flips, cuts and VR changes per file")
    parser.add_argument("--seed", type=int, default=29)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--encodings", default="te,ti,tb", help="trees: te, ti, tb")
    parser.add_argument("--files", default="IMG1,SUB/IMG2,SUB/IMG3,DICOMDIR", help="files of each tree")
    parser.add_argument("--xml-folders", type=int, default=4, help="folder runs of the XML check")
    parser.add_argument("--work")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()

    work = args.work or tempfile.mkdtemp(prefix="deid-mutate-")
    os.makedirs(work, exist_ok=True)
    rng = random.Random(args.seed)
    built = os.path.dirname(os.path.abspath(args.program))
    # One private copy of the program per job: a run writes its own settings file.
    programs = []
    for j in range(args.jobs):
        folder = os.path.join(work, f"prog{j}")
        os.makedirs(folder, exist_ok=True)
        for f in ("veshmar", "veshmar.Ini", "DCMDic.Txt"):
            shutil.copy2(os.path.join(built, f), folder)
        ini = os.path.join(folder, "veshmar.Ini")
        with open(ini, "rb") as f:
            text = f.read()
        text = text.replace(b"\nLogFileDict=\r\n", ("\nLogFileDict=" + os.path.join(folder, "logs") + "\r\n").encode())
        text = text.replace(b"\nLogFileDict=\n", ("\nLogFileDict=" + os.path.join(folder, "logs") + "\n").encode())
        with open(ini, "wb") as f:
            f.write(text)
        programs.append(os.path.join(folder, "veshmar"))

    rules = read_rules(os.path.join(built, "veshmar.Ini"))
    cases = []
    planted = {}  # mutant name -> a planted value no succeeded output may hold
    for encoding in args.encodings.split(","):
        tree = os.path.join(work, "tree-" + encoding)
        subprocess.run(["bash", MAKE_TREE, tree, encoding], check=True)
        for rel in args.files.split(","):
            with open(os.path.join(tree, rel), "rb") as f:
                data = f.read()
            seed = identifying_values(os.path.join(tree, rel), rules) or (set(), set())
            cases += [(n, d, seed) for n, d in mutants(f"{encoding}.{rel.replace('/', '_')}", data, rng, args.per_kind)]
            for n, d, uid in ui_under_damaged_tags(f"{encoding}.{rel.replace('/', '_')}", data, rng):
                cases.append((n, d, seed))
                planted[n] = uid
    folder = os.path.join(work, "mutants")
    outputs = os.path.join(work, "out")
    os.makedirs(folder, exist_ok=True)
    os.makedirs(outputs, exist_ok=True)
    for name, data, _ in cases:
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

    def job(index):
        name = cases[index][0]
        output = os.path.join(outputs, name)
        status, text = run_one(programs[index % len(programs)], os.path.join(folder, name), output)
        problem = readback_problem(output) if status == 0 and os.path.exists(output) else None
        return name, output, status, text, problem

    figures = {"mutants": len(cases), "failed": 0, "succeeded": 0, "moved": 0, "holding": 0, "unreadable": 0,
               "crashed": 0, "hung": 0}
    seeds = {name: seed for name, _, seed in cases}
    findings = []
    # Runs sharing a program copy would share its settings: each copy runs one mutant at a time.
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(programs)) as pool:
        batches = [list(range(j, len(cases), len(programs))) for j in range(len(programs))]

        def batch(indices):
            return [job(i) for i in indices]

        results = [r for part in pool.map(batch, batches) for r in part]
    for name, output, status, text, problem in results:
        written = os.path.exists(output)
        if status is None:
            figures["hung"] += 1
            findings.append(f"{name}: hung")
            continue
        if "Sanitizer" in text or "runtime error" in text or status < 0 or status > 1:
            figures["crashed"] += 1
            findings.append(f"{name}: status {status}: {text.strip()[-400:]}")
        if status == 0:
            figures["succeeded"] += 1
            if not written:
                findings.append(f"{name}: succeeded without an output")
                continue
            if problem is not None:
                figures["unreadable"] += 1
                findings.append(f"{name}: succeeded, the output does not read back: {problem}")
            with open(output, "rb") as f:
                content = f.read()
            values, others = identifying_values(os.path.join(folder, name), rules) or seeds[name]
            if any(kind in name for kind in KEEPS_TAGS):
                values, others = values | seeds[name][0], others | seeds[name][1]
            # A value the mutant also holds under a tag no rule names stays with that element; so
            # does a longer such value that merely contains a named one.
            named = values - others
            scrubbed = content
            for other in sorted(others, key=len, reverse=True):
                if not any(other in v for v in named):
                    scrubbed = scrubbed.replace(other, b"")
            left = sorted(v.decode("latin-1") for v in named if v in scrubbed)
            if name in planted and planted[name] in content:
                left.append(planted[name].decode())
            if left:
                figures["holding"] += 1
                findings.append(f"{name}: succeeded, the output holds {', '.join(left)}")
            elif any(v in content for v in IDENTIFYING) or any(v in content for v in values):
                figures["moved"] += 1
        else:
            figures["failed"] += 1
            if written:
                findings.append(f"{name}: failed, yet an output was written")
    xml_figures, xml_findings = xml_folder_check(programs[0], work, rng, args.xml_folders)
    findings += xml_findings
    print(f"UIs under damaged tags: {len(planted)}, XML check: {xml_figures['folders']} folder runs, "
          f"{xml_figures['xml written']} XML written, {xml_figures['xml refused']} refused, "
          f"{xml_figures['holding']} holding a planted value")
    print(f"mutants: {figures['mutants']}, failed: {figures['failed']}, succeeded: {figures['succeeded']} "
          f"(of which {figures['moved']} with a value moved to a tag no rule names), "
          f"holding a named value: {figures['holding']}, not reading back: {figures['unreadable']}, "
          f"crashed: {figures['crashed']}, hung: {figures['hung']}, findings: {len(findings)}")
    for f in findings:
        print(f)
    if not args.keep and not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
