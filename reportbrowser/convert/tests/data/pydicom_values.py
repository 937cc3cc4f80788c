# Prints the top-level values of a DICOM file as an independent reader decodes them, one
# "TAG<tab>TEXT" line each, in the forms of the report browser's document: texts decoded and
# trimmed with "\" between values, numbers joined by "|", tags element first, bytes as hex.
# Person names start with "P:", floating-point
# lines with "F:" (compared as numbers, "f:" as 32-bit ones). Sequences and values whose VR
# the reader leaves open are skipped.
import sys
import warnings

import pydicom
import pydicom.datadict

warnings.simplefilter('ignore')
ds = pydicom.dcmread(sys.argv[1], force=True)
ds.decode()


def dictionary_vr(tag):
    try:
        return pydicom.datadict.dictionary_VR(tag)
    except KeyError:
        return ''


def text_of(el):
    vr = el.VR
    value = el.value
    if el.tag.is_private and not el.tag.is_private_creator:
        return None  # the reader may take VRs from its private dictionary, the browser has none
    if vr == 'SQ' or ' or ' in vr or ' or ' in dictionary_vr(el.tag):
        return None
    if value is None or value == '' or value == b'':
        return ''
    if vr in ('OB', 'OW', 'OF', 'OD', 'OL', 'OV', 'UN'):
        return value.hex().upper()
    values = list(value) if isinstance(value, (list, tuple, pydicom.multival.MultiValue)) else [value]
    if vr == 'AT':
        return '|'.join('%08X' % (((int(t) & 0xFFFF) << 16) | (int(t) >> 16)) for t in values)
    if vr in ('US', 'SS', 'UL', 'SL', 'SV', 'UV'):
        return '|'.join(str(int(v)) for v in values)
    if vr in ('FL', 'FD'):
        return ('f:' if vr == 'FL' else 'F:') + '|'.join(repr(float(v)) for v in values)
    text = '\\'.join(str(v) for v in values).strip(' \t\r\n\x00')
    # The reader drops empty trailing name groups; they are compared without them.
    return ('P:' if vr == 'PN' else '') + text


for el in ds:
    text = text_of(el)
    if text is None or el.tag.element == 0:
        continue
    line = '%08X\t%s\n' % (el.tag, text.replace('\\n', '\\\\n').replace('\n', '\\n'))
    sys.stdout.buffer.write(line.encode('utf-8', 'surrogateescape'))
