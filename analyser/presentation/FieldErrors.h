// The validation remarks of one field: the messages of every diagnostics record filed under the
// field's name (exact, with case), joined in list order, with each "\r\n" turned into ";".
#pragma once

#include <string>
#include <string_view>

#include "core/DcmDiagnostics.h"

std::string GetFieldErrors(const DcmErrorRecord* records, std::string_view fieldName);
inline std::string GetFieldErrors(const DcmErrorRecordList& records, std::string_view fieldName) {
    return GetFieldErrors(records.head(), fieldName);
}
