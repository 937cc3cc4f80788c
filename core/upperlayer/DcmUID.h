// The bounded text of every UID and name field of the Upper Layer items, and the shared
// reader of such fields.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/DcmDiagnostics.h"

class DcmBuffer;

// A UID or name: at most 64 characters, the text beyond the length always zero.
struct DcmUID {
    static constexpr uint32_t kCapacity = 64;

    uint32_t length = 0;
    char text[kCapacity + 1] = {};

    // Clears the text and copies text in (at most 64 characters; null is ignored and leaves
    // the UID as it was).
    void Set(const char* value);
    void Set(std::string_view value);
    // length = n (at most 64) and every text byte from n on becomes zero.
    void SetLength(uint32_t n);
    // Copies the 64 characters and the length, then zeroes the text beyond the length.
    void Assign(const DcmUID& source);

    bool empty() const { return length == 0; }
    std::string_view view() const { return {text, length < kCapacity ? length : kCapacity}; }
};

bool operator==(const DcmUID& a, const DcmUID& b);

// Reads a field of declaredLength bytes into uid (or, when raw is given, into raw) keeping at
// most capacity bytes and skipping the rest. fieldName defaults to "UID" and itemName to
// "Getting UID". Reports go to diag and, under fieldName, to records, only when diag is
// given. Returns false when the data ends before the field does.
[[nodiscard]] bool DcmReadUIDField(DcmBuffer& buffer, DcmUID* uid, uint32_t capacity, uint32_t declaredLength,
                     const char* fieldName, const char* itemName, bool check, DcmDiagText* diag,
                     DcmErrorRecordList* records, uint8_t* raw);
