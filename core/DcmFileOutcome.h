// How much of a DICOM file a read gave: the whole file, a part of it (with where and why the
// reading stopped), or nothing sound. The batch export and the DICOM file window both act on
// this outcome, so that neither passes off a damaged file as read or bytes as elements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/DcmDiagnostics.h"
#include "core/DcmElemNode.h"

enum class DcmFileReadKind { Whole, Part, Nothing };

struct DcmFileOutcome {
    DcmFileReadKind kind = DcmFileReadKind::Nothing;
    int status = 0;           // DcmReadFile's status
    size_t elements = 0;      // top-level elements kept (the meta group's included)
    // One line that says what was read: "read whole: ...", "read in part: ... stopped at byte N
    // in element (gggg,eeee): why", or "nothing sound was read: why".
    std::string summary;
    // Each defect of a part, one line each, naming its byte offset and element (an element left
    // out is named too); then, for a part as for a whole read, the remarks about things read all
    // the same (an unknown VR, a sequence in the other encoding).
    std::vector<std::string> remarks;
    // What does not agree in the meta group, or between it and the data set, one line each with
    // its byte offset (a file read all the same, but not as it says it is: a warning).
    std::vector<std::string> warnings;
};

// Reads the file (DcmReadFile) and judges what was read. The top-level elements must hold
// together (a group that may stand in a data set, ascending tags, a VR of two capital letters):
// the first that does not ends the part that is kept, and it and every node after it are freed.
// A read with defects is a part when at least one element of the data set (past the meta group)
// was read sound, else nothing; of a part, every top-level element with a defect inside it (a
// value cut short, say) is left out, as it was not read whole. A meta group with no data set
// after it is nothing. With nothing, the tree is freed and head is null; otherwise the kept tree
// is the caller's. The diagnostics text holds the reader's messages.
DcmFileOutcome DcmReadFileJudged(const char* path, DcmElemNode** head, DcmFileHeader* header,
                                 DcmDiagText* diagnostics, DcmQuestionCallback question);

// The text that tells a user what a read gave, for a message box or an error dialog: "The file
// was read whole: ..." or "The file was read in part: ...", or "Nothing sound was read: ...",
// then the lines of the defects and then the diagnostics (the reader's own messages; pass an
// empty text to leave them out). Empty for a file read whole without any message.
std::string DcmFileOutcomeText(const DcmFileOutcome& outcome, const std::string& diagnostics);
