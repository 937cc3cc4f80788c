#!/usr/bin/python3
"""Reads a DICOMDIR with pydicom as the de-identifier's oracle tests need it:
    dicomdir_check.py <DICOMDIR>
Prints "offset <what> <value> names no record" for each offset that is not the position of a
record item, "warning <text>" for each warning of loading the file set (a referenced file that
does not exist, say), "records <n>", then "instance <File ID> <SOP Instance UID>" for each
instance the file set holds. Exits non-zero when pydicom refuses the file."""
import sys
import warnings

from pydicom import dcmread
from pydicom.fileset import FileSet

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)
    ds = dcmread(sys.argv[1])
records = {r.seq_item_tell: r for r in ds.DirectoryRecordSequence}


def check(value, what):
    if value and value not in records:
        print("offset", what, value, "names no record")


check(ds.OffsetOfTheFirstDirectoryRecordOfTheRootDirectoryEntity, "first")
check(ds.OffsetOfTheLastDirectoryRecordOfTheRootDirectoryEntity, "last")
for record in records.values():
    check(record.OffsetOfTheNextDirectoryRecord, "next")
    check(record.OffsetOfReferencedLowerLevelDirectoryEntity, "lower")
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    file_set = FileSet(ds)
for w in caught:
    print("warning", w.message)
print("records", len(records))
for instance in file_set:
    file_id = instance.ReferencedFileID
    if not isinstance(file_id, str):
        file_id = "\\".join(file_id)
    print("instance", file_id, instance.ReferencedSOPInstanceUIDInFile)
