// The user information item (50H) of an A-ASSOCIATE-RQ or -AC as report lines, MergeDPM detail
// and DVT lines; its tree is CPresenter::BuildUserInformationTree. Every form walks the
// sub-items in the order they arrived; a gap in the orders ends the walk.
#pragma once

#include <cstdint>

#include "analyser/capture/FlatPduRecords.h"
#include "analyser/presentation/CStdioFile.h"
#include "analyser/presentation/PresentationState.h"

// Writes the report lines to the context's report file (nothing without one).
void WriteUserInformationReport(const PresentationState& presentation, const UserInformationRecord& item);
// P is the 1-based position of the last byte before the item; requestor 1 for an RQ, 0 for an AC.
void WriteUserInformationMergeDpm(CStdioFile& file, const UserInformationRecord& item, uint32_t position,
                                  int32_t requestor);
// Every line goes to file A, then to file B.
void WriteUserInformationDvt(CStdioFile& fileA, CStdioFile& fileB, const UserInformationRecord& item);
