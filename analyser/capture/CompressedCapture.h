// gzip-compressed captures. A capture file compressed with gzip is read through a private copy
// inflated once into an unnamed temporary file (in $TMPDIR, else /var/tmp, else /tmp): the file
// walks and the read-only mapping of the segments' bytes see the inflated bytes, while texts keep
// naming the compressed file. The copy has no name, so the system removes it when its last
// descriptor or mapping goes, however the program ends. Inflating streams through fixed buffers;
// it stops when the temporary folder's disk runs low. A compressed file whose content does not
// begin with a capture signature is left as it is (neither a capture nor a DICOM file).
#pragma once

#include <string>

namespace capture {

struct CaptureBytes {
    int fd = -1;           // read-only descriptor of the bytes to read, -1 when the file cannot be opened
    bool inflated = false; // fd is the inflated copy of a gzip-compressed capture
    std::string problem;   // why the copy holds less than the whole stream ("" when it is whole)
};

// Opens the file on path for reading a capture from it: the file itself, or the inflated copy of
// a gzip-compressed capture. The caller closes fd. The copy is kept for the next opens of the
// same unchanged file (the last two files), until ForgetInflatedCapture.
CaptureBytes OpenCaptureBytes(const std::string& path);

// Lets go of the copy kept for path (its space is freed once no descriptor or mapping holds it).
void ForgetInflatedCapture(const std::string& path);

// A file for the run's own use in the first usable temporary folder (TMPDIR, /var/tmp, /tmp):
// unnamed, or named with the prefix and removed at once; readable by the owner only. Its
// descriptor (read and write), or -1 when none can be made.
int OpenUnnamedTemporary(const std::string& namePrefix);

}  // namespace capture
