// One captured association's block of the text report, as the batch export and the live text
// dump write it: the endpoint texts set, every PDU and message as report lines, the extraction
// remarks when there are any, then an empty line.
#pragma once

#include <cstdint>

#include "analyser/presentation/CStdioFile.h"
#include "analyser/presentation/PresentationState.h"

class CCapturedAssociation;

// Writes through the context's report file, which the caller points at `file`.
void WriteAssociationReport(PresentationState& presentation, CStdioFile& file, const CCapturedAssociation& association,
                            int32_t timeFormat);
