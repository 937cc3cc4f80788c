// The three text exports of a DICOM file's element list, shared by the batch export and the
// DICOM file window so that both write the same text.
#pragma once

#include <cstdint>
#include <string>

#include "analyser/presentation/PresentationState.h"
#include "core/DcmElemNode.h"

class CStdioFile;

// The text report of every top-level element into the presentation's report file; a Specific
// Character Set element applies to the elements after it.
void WriteDicomFileReport(PresentationState& presentation, DcmElemNode* list);

// The MergeDPM user information: nothing for an empty list, else the data-set line, then each
// top-level element's block with the indent "\t" and the direction flag.
void WriteDicomFileMergeDpm(PresentationState& presentation, DcmElemNode* list, CStdioFile& file,
                            const std::string& dataSetLine, int32_t sentByRequestor);

// The DVT script of every top-level element; value and item-data files go into valueFolder. The
// transfer syntax is the value of (0002,0010) without its pad byte.
void WriteDicomFileDvt(PresentationState& presentation, DcmElemNode* list, CStdioFile& file,
                       const std::string& valueFolder);
