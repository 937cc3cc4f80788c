#!/usr/bin/python3
"""Writes the text form of the data dictionary (data/DCMDic.Txt).

The source is the standard's data dictionary and UID registry as Debian's python3-pydicom
ships them (pydicom._dicom_dict and pydicom._uid_dict). Elements of the standard (even
group, one tag each) that pydicom's edition lacks but DCMTK's dictionary (Debian's libdcmtk,
/usr/share/libdcmtk*/dicom.dic) lists are added from there with their VR, so that implicit VR
data sets read them as the newer edition defines them: an unknown UI element would keep its
original UID, and an unknown element that other readers know as a sequence would be written
back as bytes they then cannot parse. Run it with Debian's interpreter:

    /usr/bin/python3 tools/gen_dictionary.py [output path]

File layout (read by CDcmDictionary): lines before "[RegUID]" and lines starting with ";"
are ignored; the "[RegUID]" section holds "UIDValue","UIDName","UIDType","Part" lines, the
"[RegDcmElem]" section holds "Group","Element","Name","VR","VM","Status,Mask" lines.
Tags use upper-case hexadecimal digits; a repeating-group digit is written "x" and its bit
is set in the mask (bit 7 = first group digit ... bit 0 = last element digit).
Status is 1 for an element of the current standard and 0 for a retired one.
"""

import glob
import os
import re
import sys

import pydicom
from pydicom._dicom_dict import DicomDictionary, RepeatersDictionary
from pydicom._uid_dict import UID_dictionary

# Elements whose VR depends on the encoding get the pseudo-VRs the codec understands.
# "OB or OW" -> OX and "US or SS" -> XS. LUT data that may be US, SS or OW becomes OW: every
# allowed form is made of 16-bit words, and OW keeps the 32-bit length of long tables in
# explicit VR and swaps in 16-bit units in big endian.
# Items and delimiters have no VR; the presentation shows "NA" as "__".
VR_MAP = {
    "OB or OW": "OX",
    "US or SS": "XS",
    "US or OW": "OW",
    "US or SS or OW": "OW",
    "NONE": "NA",
}

# The part of the standard that defines each kind of UID.
UID_PART = {
    "Transfer Syntax": "PS3.5",
    "SOP Class": "PS3.4",
    "Meta SOP Class": "PS3.4",
    "Service Class": "PS3.4",
    "Well-known SOP Instance": "PS3.4",
    "Well-known Printer SOP Instance": "PS3.4",
    "Well-known Print Queue SOP Instance": "PS3.4",
    "Application Context Name": "PS3.7",
    "LDAP OID": "PS3.15",
    "Coding Scheme": "PS3.16",
    "DICOM UIDs as a Coding Scheme": "PS3.16",
    "Mapping Resource": "PS3.16",
    "Application Hosting Model": "PS3.19",
}


def check_text(text, what):
    # The reader cuts fields at every comma followed by a double quote and trims quotes.
    if '"' in text or "\n" in text or "\r" in text or not text.isascii():
        raise SystemExit(f"unsupported character in {what}: {text!r}")
    return text


def quoted(*fields):
    return ",".join(f'"{f}"' for f in fields)


def map_vr(vr, tag):
    if vr in VR_MAP:
        return VR_MAP[vr]
    if len(vr) != 2 or not vr.isalpha() or not vr.isupper():
        raise SystemExit(f"no mapping for VR {vr!r} of {tag}")
    return vr


def wildcard_mask(key):
    mask = 0
    for i, ch in enumerate(key):
        if ch in "xX":
            mask |= 0x80 >> i
    return mask


def uid_lines():
    lines = []
    for uid, (name, kind, info, retired, _keyword) in UID_dictionary.items():
        if not name:
            continue  # retired entries the registry no longer names
        if info.startswith("Default Transfer Syntax"):
            name = f"{name}: {info}"
        if retired == "Retired":
            name = f"{name} (Retired)"
        part = UID_PART.get(kind, "")
        if info == "DICOS":
            part = "DICOS"
        elif info.startswith("DICONDE"):
            part = "DICONDE"
        lines.append(quoted(check_text(uid, "UID"), check_text(name, uid),
                            check_text(kind, uid), part))
    return lines


def element_line(key, entry):
    vr, vm, name, retired, _keyword = entry
    group, element = key[:4], key[4:]
    status = "0" if retired == "Retired" else "1"
    mask = wildcard_mask(key)
    return quoted(group, element, check_text(name, key), map_vr(vr, key), check_text(vm, key),
                  f"{status},{mask}")


# DCMTK's pseudo-VRs, mapped as VR_MAP maps pydicom's alternatives.
DCMTK_VR_MAP = {"ox": "OX", "xs": "XS", "lt": "OW", "na": "NA"}


def repeater_covers(tag):
    """True when one of pydicom's repeating-group entries matches the tag."""
    key = f"{tag:08X}"
    for pattern in RepeatersDictionary:
        if all(p in "xX" or p.upper() == k for p, k in zip(pattern, key)):
            return True
    return False


def added_elements():
    """{tag: pydicom-style entry} of the standard's elements in DCMTK's dictionary that pydicom lacks."""
    added = {}
    for path in sorted(glob.glob("/usr/share/libdcmtk*/dicom.dic")):
        with open(path, encoding="ascii", errors="replace") as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                if line.startswith("#") or len(fields) < 5:
                    continue
                # One tag (ranges and repeating groups are left to pydicom's entries), public group.
                m = re.fullmatch(r"\(([0-9A-F]{4}),([0-9A-F]{4})\)", fields[0])
                if not m or fields[4] not in ("DICOM", "DICOM/retired") or int(m.group(1), 16) % 2:
                    continue
                tag = int(m.group(1) + m.group(2), 16)
                if tag in DicomDictionary or tag in added or repeater_covers(tag):
                    continue
                vr = DCMTK_VR_MAP.get(fields[1], fields[1])
                keyword = fields[2]
                retired = ""
                if fields[4] == "DICOM/retired":
                    retired = "Retired"
                    keyword = keyword.removeprefix("RETIRED_")
                # "AcquisitionUID" -> "Acquisition UID", as the standard names it.
                name = re.sub(r"(?<=[a-z0-9])(?=[A-Z])", " ", keyword)
                added[tag] = (vr, fields[3], name, retired, keyword)
    return added


def element_lines():
    entries = dict(DicomDictionary)
    entries.update(added_elements())
    lines = [element_line(f"{tag:08X}", entry) for tag, entry in sorted(entries.items())]
    for key, entry in RepeatersDictionary.items():
        # Digits upper case, wildcard positions as "x".
        key = "".join("x" if c in "xX" else c.upper() for c in key)
        if len(key) != 8:
            raise SystemExit(f"bad repeater key {key!r}")
        lines.append(element_line(key, entry))
    return lines


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "data", "DCMDic.Txt")
    text = [
        "; DICOM data dictionary.",
        f"; Generated by tools/gen_dictionary.py from pydicom {pydicom.__version__} (and DCMTK's elements it lacks);"
        " do not edit.",
        '; UID lines: "UIDValue","UIDName","UIDType","Part"',
        '; Element lines: "Group","Element","Name","VR","VM","Status,Mask"',
        ";   Status 1 current, 0 retired; Mask bits mark the \"x\" digits (bit 7 = first group digit).",
        "[RegUID]",
        *uid_lines(),
        "[RegDcmElem]",
        *element_lines(),
    ]
    tmp = out + ".tmp"
    with open(tmp, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(text) + "\n")
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
