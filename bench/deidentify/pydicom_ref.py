# The same changes with pydicom, file by file.
import os, sys
import pydicom
from pydicom.uid import generate_uid

src, dst = sys.argv[1], sys.argv[2]
for root, _, names in os.walk(src):
    for name in names:
        ds = pydicom.dcmread(os.path.join(root, name))
        ds.remove_private_tags()
        for tag in (0x00100030, 0x00101040):
            if tag in ds:
                del ds[tag]
        ds.PatientName = "ANONYMOUS"
        uid = generate_uid()
        ds.SOPInstanceUID = uid
        ds.file_meta.MediaStorageSOPInstanceUID = uid
        ds.StudyInstanceUID = generate_uid()
        ds.SeriesInstanceUID = generate_uid()
        out = os.path.join(dst, os.path.relpath(root, src))
        os.makedirs(out, exist_ok=True)
        ds.save_as(os.path.join(out, name))
