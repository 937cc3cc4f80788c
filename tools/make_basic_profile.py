#!/usr/bin/env python3
"""Writes the de-identifier's Basic Profile settings templates: data/BasicProfile.ini, the Basic
Application Level Confidentiality Profile of the DICOM standard (PS3.15 Annex E, table E.1-1, the
Basic Profile column), and the profile with each of two options, data/BasicProfileRetainUids.ini
(Retain UIDs) and data/BasicProfileModifiedDates.ini (Retain Longitudinal Temporal Information
with Modified Dates), carried out with the element actions the rules have.

    tools/make_basic_profile.py            # rewrites the three templates
    tools/make_basic_profile.py --check    # exit 1 when a file differs from what this writes

The rows are the table itself, tools/reference/confidentiality_profile_attributes.json, with the
few rows beyond it that BEYOND names with the reason. A code of several actions is carried out
with the least-removing action it allows (X/Z as Z; X/D, Z/D and X/Z/D as D): a rule applies to
every object, and in some object the attribute is Type 2 (needs Z) or Type 1 (needs D). The
actions become rule actions thus:
    X        -> Delete (a sequence with everything in it)
    Z        -> Replace with an empty value (a sequence: emptied of its items); for the patient's
                name and ID, the accession number and the study ID, Anonymize (one consistent
                pseudonym per original, the dummy value "Z" allows)
    D        -> text: Anonymize (one consistent pseudonym per original); dates and times: Replace
                with a dummy date or time; an age: a dummy age; a UID: as U; a sequence and a
                binary value: Replace with an empty value (the rules make no dummy items or bytes)
    U        -> Anonymize with the UID root of the shipped settings (one replacement UID per
                original, the same in every element and file of a run and through the map)
    X/Z/U*   -> no rule: the reference sequence stays and every instance UID in it is replaced
                (the engine replaces every instance UID, named or not)
The private attributes row is [General] RemovePrivateGroups=1.
Retain UIDs: the rows whose option column says K keep no rule, and [General] KeepUids=1 (instance
UIDs no rule names stay).
Modified Dates: the dates and date times whose option column says C are shifted by
DATE_SHIFT_DAYS (Offset Date PATIENT: one random shift per patient), the times it marks stay, and
Longitudinal Temporal Information Modified (0028,0303) says MODIFIED.
Every template inserts Patient Identity Removed (0012,0062) YES, De-identification Method
(0012,0063) and its code sequence (0012,0064) with one item per profile and option carried out.
Beyond the table the templates remove every person name no rule names (PNRule=1), and text under
public tags that neither the dictionary nor a rule names (RemoveUnknownText=1). Every other
[General] key is the shipped settings' own.
"""
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
SHIPPED = os.path.join(ROOT, "data", "veshmar.Ini")
DICTIONARY = os.path.join(ROOT, "data", "DCMDic.Txt")
REFERENCE = os.path.join(HERE, "reference", "confidentiality_profile_attributes.json")
UID_ROOT = "2.25.336921597530464507129591200918559906303.1."
# The edition the table is of.
EDITION = "PS3.15 table E.1-1 as parsed from the standard's web edition in April 2024"
PRIVATE_ROW = "ggggeeee-where-gggg-is-odd"

# The one action each code of the table is carried out with.
CARRIED_OUT = {"X": "X", "Z": "Z", "D": "D", "U": "U", "X/Z": "Z", "X/D": "D", "Z/D": "D", "X/Z/D": "D", "X/Z/U*": "K"}

# Rows beyond the table: attributes of the dictionary that the table does not list and that
# describe the patient or hold free text; removed, for the reason given (docs/veshmar.md names them).
STATIONS = "the file meta group's AE titles name the stations that sent and received the file"
PATIENT = "they describe the patient (names to use, pronouns, gender, ethnic group, further identifiers)"
CALENDAR = "the birth and death dates in another calendar say what the birth date says"
FREE_TEXT = "free text, which may hold names"
EARLIER = "earlier editions of the table listed it, and files of older devices still carry it"
BEYOND = {
    "00020016": STATIONS, "00020017": STATIONS, "00020018": STATIONS,
    "00100011": PATIENT, "00100012": PATIENT, "00100013": PATIENT, "00100014": PATIENT,
    "00100015": PATIENT, "00100016": PATIENT, "00100024": PATIENT, "00100026": PATIENT,
    "00100027": PATIENT, "00100041": PATIENT, "00100042": PATIENT, "00100043": PATIENT,
    "00100044": PATIENT, "00100045": PATIENT, "00100046": PATIENT, "00100047": PATIENT,
    "00102161": PATIENT,
    "00100033": CALENDAR, "00100034": CALENDAR, "00100035": CALENDAR,
    "00400556": FREE_TEXT, "0040A160": FREE_TEXT, "00420010": FREE_TEXT, "00700006": FREE_TEXT,
    "01000424": FREE_TEXT, "60xx0022": FREE_TEXT, "60xx1500": FREE_TEXT,
    "00203404": EARLIER,
}


def table():
    """[(tag, code, retain UIDs column, modified dates column)] of the table and the rows beyond it,
    in tag order; "x" marks a wildcard digit."""
    with open(REFERENCE, encoding="utf-8") as f:
        rows = json.load(f)
    out = []
    for row in rows:
        if row["id"] == PRIVATE_ROW:
            continue  # [General] RemovePrivateGroups=1
        tag = row["id"].upper().replace("X", "x")
        out.append((tag, row["basicProfile"], row.get("rtnUIDsOpt", ""), row.get("rtnLongModifDatesOpt", "")))
    listed = {t for t, _, _, _ in out}
    for tag in BEYOND:
        if tag in listed:
            raise SystemExit(f"{tag} is in the table: take it out of BEYOND")
        out.append((tag, "X", "", ""))
    return sorted(out)


# "Z" that becomes a consistent pseudonym rather than an empty value (prefix of the pseudonym).
PSEUDONYMS = {"00100010": "Patient", "00100020": "ID", "00080050": "Accession", "00200010": "Study"}
DUMMY_VALUES = {"DA": "19000101", "TM": "000000", "DT": "19000101000000", "AS": "000D"}
# Attributes newer than the shipped dictionary, and the curve groups (any VR).
EXTRA_VRS = {
    "00080017": "UI", "00080019": "UI", "50xxxxxx": "",
    "00100011": "SQ", "00100012": "PN", "00100013": "UT", "00100014": "SQ", "00100015": "SQ", "00100016": "UT",
    "00100041": "SQ", "00100042": "UT", "00100043": "SQ", "00100044": "SQ", "00100045": "UT", "00100046": "SQ",
    "00100047": "UR", "00102161": "SQ",
    "00120022": "LO", "00120023": "SQ", "00120032": "LO", "00120041": "LO", "00120043": "LO", "00120055": "LO",
    "00120073": "LO",
    "00181204": "DA", "00181205": "DA",
}
TEXT_VRS = {"AE", "CS", "LO", "LT", "PN", "SH", "ST", "UC", "UR", "UT"}

DELETE, ANONYMIZE, REPLACE, INSERT_REPLACE_OLD, OFFSET_DATE = 0, 1, 2, 4, 10

# The templates: file, title, the option codes beyond the profile's own (113100).
PROFILE = ("113100", "Basic Application Confidentiality Profile")
RETAIN_UIDS = ("113110", "Retain UIDs Option")
MODIFIED_DATES = ("113107", "Retain Longitudinal Temporal Information Modified Dates Option")
TEMPLATES = [
    ("BasicProfile.ini", "the Basic Application Level Confidentiality Profile", []),
    ("BasicProfileRetainUids.ini", "the Basic Profile with its Retain UIDs Option", [RETAIN_UIDS]),
    ("BasicProfileModifiedDates.ini",
     "the Basic Profile with its Retain Longitudinal Temporal Information with Modified Dates Option",
     [MODIFIED_DATES]),
]
# The shift of every date and date time of the dates option: the Offset Date value that draws one
# shift per patient at random and keeps it in the anonymization map.
DATE_SHIFT_DAYS = "PATIENT"


def dictionary():
    """{tag mask in upper case: VR} from the shipped dictionary."""
    out = {}
    with open(DICTIONARY, encoding="latin-1") as f:
        for line in f:
            m = re.match(r'"([0-9A-Fa-fx]{4})","([0-9A-Fa-fx]{4})","[^"]*","([^"]*)"', line)
            if m:
                out[(m.group(1) + m.group(2)).upper().replace("X", "x")] = m.group(3)
    return out


def rule(tag, code, vr, keep_uid, modify_date, options):
    """(action, VR text, init value) of one row, or None when the row keeps the element."""
    if RETAIN_UIDS in options and keep_uid == "K":
        return None
    if MODIFIED_DATES in options and modify_date == "C" and vr in ("DA", "DT", "TM"):
        # Times stay with their dates; dates move by the patient's shift.
        return None if vr == "TM" else (OFFSET_DATE, vr, DATE_SHIFT_DAYS)
    action = CARRIED_OUT.get(code)
    if action is None:
        raise SystemExit(f"{tag}: unknown action {code}")
    if action == "K":
        return None  # the references stay; the UIDs in them are replaced like every instance UID
    if not vr and action != "X":
        raise SystemExit(f"{tag} is not in the dictionary: give its VR in EXTRA_VRS")
    if action == "X":
        return DELETE, vr, ""
    if action == "U" or (action == "D" and vr == "UI"):
        return ANONYMIZE, vr, UID_ROOT
    if tag in PSEUDONYMS:
        return ANONYMIZE, vr, PSEUDONYMS[tag]
    if action == "D":
        if vr in DUMMY_VALUES:
            return REPLACE, vr, DUMMY_VALUES[vr]
        if vr in TEXT_VRS:
            return ANONYMIZE, vr, "ANON"
    # Z, and D of a sequence or a binary value: the attribute stays, empty.
    return REPLACE, vr, ""


def record_rules(options):
    """The elements every output of the template gets: the profile and options carried out."""
    methods = [PROFILE] + options
    items = "\\".join(f"00080100={code}|00080102=DCM|00080104={meaning}" for code, meaning in methods)
    rules = [
        ("00120062", "CS", INSERT_REPLACE_OLD, "YES"),
        ("00120063", "LO", INSERT_REPLACE_OLD, "\\".join(meaning for _, meaning in methods)),
        ("00120064", "SQ", INSERT_REPLACE_OLD, items),
    ]
    if MODIFIED_DATES in options:
        rules.append(("00280303", "CS", INSERT_REPLACE_OLD, "MODIFIED"))
    return rules


def table_rules(options):
    vrs = dictionary()
    out = []
    for tag, code, keep_uid, modify_date in table():
        vr = EXTRA_VRS[tag] if tag in EXTRA_VRS else vrs.get(tag, "")
        if vr.startswith("US or") or vr.startswith("OB or"):
            vr = vr[:2]
        r = rule(tag, code, vr, keep_uid, modify_date, options)
        if r is not None:
            out.append((tag, r[1], r[0], r[2]))
    return out


def render(title, options):
    with open(SHIPPED, encoding="latin-1", newline="") as f:
        shipped = f.read()
    rules = table_rules(options) + record_rules(options)
    general = shipped[shipped.index("[General]"):shipped.index("[FIELD_0]")]
    general = re.sub(r"FieldCount=\d+", f"FieldCount={len(rules)}", general)
    # The shipped settings remove text under unknown public tags already; a template always does.
    general = general.replace("RemoveUnknownText=1\r\n", "")
    switches = "RemoveUnknownText=1\r\n" + ("KeepUids=1\r\n" if RETAIN_UIDS in options else "")
    if "RemovePrivateGroups=1\r\n" not in general:
        raise SystemExit("the shipped settings no longer remove private groups: the private attributes row needs it")
    general = general.replace("RemovePrivateGroups=1\r\n", "RemovePrivateGroups=1\r\n" + switches)
    lines = [f"; Settings template of the de-identifier veshmar: {title}",
             f"; ({EDITION}; written by tools/make_basic_profile.py: edit the table there, not this file).",
             "; Run logs and exported map files hold the original values: keep them as safe as the source data.",
             ""]
    out = "\r\n".join(lines) + general
    for i, (tag, vr, action, value) in enumerate(rules):
        out += f"[FIELD_{i}]\r\nTag={tag}\r\nVR={vr}\r\nAction={action}\r\nInitValue={value}\r\n\r\n"
    out += "[PixelEraseRule]\r\nPixelEraseRuleCount=0\r\n"
    return out


def main():
    check = "--check" in sys.argv[1:]
    differs = []
    for name, title, options in TEMPLATES:
        target = os.path.join(ROOT, "data", name)
        text = render(title, options)
        if check:
            try:
                with open(target, encoding="latin-1", newline="") as f:
                    if f.read() != text:
                        differs.append(name)
            except OSError:
                differs.append(name)
        else:
            with open(target, "w", encoding="latin-1", newline="") as f:
                f.write(text)
    if differs:
        print("differs: " + ", ".join(differs), file=sys.stderr)
    return 1 if differs else 0


if __name__ == "__main__":
    sys.exit(main())
