/*
 * Works in two passes, joining the matching messages first and replacing line ends afterwards, so
 * a "\r" ending one message and a "\n" opening the next also become one ";".
 */
#include "analyser/presentation/FieldErrors.h"

#include <cstring>

std::string GetFieldErrors(const DcmErrorRecord* records, std::string_view fieldName) {
    std::string joined;
    for (const DcmErrorRecord* r = records; r != nullptr; r = r->next) {
        // strnlen stops at the array's size, so a name filling it without a closing zero is read
        // within bounds.
        const std::string_view name(r->fieldName, strnlen(r->fieldName, sizeof(r->fieldName)));
        if (name == fieldName) joined.append(r->message, strnlen(r->message, sizeof(r->message)));
    }
    std::string result;
    result.reserve(joined.size());
    for (size_t i = 0; i < joined.size(); ++i) {
        if (joined[i] == '\r' && i + 1 < joined.size() && joined[i + 1] == '\n') {
            result.push_back(';');
            ++i;
        } else {
            result.push_back(joined[i]);
        }
    }
    return result;
}
