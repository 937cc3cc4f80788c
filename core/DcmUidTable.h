// The well-known UID table: every UID the core knows by a fixed small index, and the
// ordered list of transfer syntaxes the association's data-set codec handles.
#pragma once

#include <cstddef>
#include <cstdint>

// Room callers give for a UID text: 64 characters and the terminator.
inline constexpr size_t kDcmUidTextSize = 65;

// Indexes the core's code tests directly.
enum DcmUidIndex : int32_t {
    DcmUidIndexVerification = 1,
    DcmUidIndexImplicitVRLittleEndian = 2,
    DcmUidIndexExplicitVRLittleEndian = 3,
    DcmUidIndexExplicitVRBigEndian = 4,
    DcmUidIndexRleLossless = 522,
};

// Copies the UID of the index, with its terminator, into uid (capacity bytes, 65 by
// default); 0. 1100 for an index that is not assigned (uid untouched); 2 when uid is null
// or too small for the UID.
[[nodiscard]] int DcmUidFromIndex(int32_t index, char* uid, size_t capacity = kDcmUidTextSize);

// The UID text of an index, or null when the index is not assigned.
const char* DcmUidTextOf(int32_t index);

// Finds the index of the UID equal to text, white space around either ignored; the text
// ends at its first zero byte. 0 and the index when found; index 0 and 1100 otherwise
// (also for a null text).
[[nodiscard]] int DcmUidToIndex(int32_t& index, const char* text);
// The same for a text of known length (it still ends at a zero byte within that length).
[[nodiscard]] int DcmUidToIndex(int32_t& index, const char* text, size_t length);

// One row of the transfer syntax table: the UID and the data-set encoding value
// (100 implicit VR little endian, 101 explicit VR little endian, 102 explicit VR big endian).
struct DcmTransferSyntaxRow {
    const char* uid;  // null in the closing row
    int32_t encoding;
};

// 22 rows in order of preference, then a closing row with a null UID.
inline constexpr size_t kDcmTransferSyntaxCount = 22;
extern const DcmTransferSyntaxRow DcmTransferSyntaxTable[kDcmTransferSyntaxCount + 1];
