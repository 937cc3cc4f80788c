/*
 * Translates between small fixed indexes and UID texts by linear search over one constant table,
 * and defines the separate transfer syntax list. Going from index to text, the copying function
 * takes the pointer the plain lookup finds and checks the caller's buffer before writing. Going
 * from text to index, the overload without a length measures the string and passes it on to the
 * other, which does the search. Both tables are constant, so calls share no changing state and
 * need no order.
 */
#include "core/DcmUidTable.h"

#include "core/DcmBytes.h"
#include "core/DcmError.h"

#include <array>
#include <cstring>

namespace {

// The text is a string literal with static lifetime, which is why its pointer can be handed to
// callers without a copy.
struct UidRow {
    int32_t index;
    const char* uid;
};

#define DCM_UID(i, suffix) UidRow{i, "1.2.840.10008." suffix}

// The indexes have gaps (6 is followed by 8, 155 by 522), so a row's position is not its index and
// lookups must compare the index field. The rows for 1 to 4 and 522 must stay in step with the
// DcmUidIndex constants.
constexpr std::array kUidTable = {
    DCM_UID(1, "1.1"), DCM_UID(2, "1.2"), DCM_UID(3, "1.2.1"), DCM_UID(4, "1.2.2"),
    DCM_UID(5, "1.2.4.50"), DCM_UID(6, "1.2.4.51"), DCM_UID(8, "1.2.4.53"), DCM_UID(10, "1.2.4.55"),
    DCM_UID(12, "1.2.4.57"), DCM_UID(22, "1.2.4.70"), DCM_UID(23, "1.9"), DCM_UID(25, "3.1.2.1.1"),
    DCM_UID(26, "3.1.2.1.4"), DCM_UID(27, "3.1.2.2.1"), DCM_UID(28, "3.1.2.3.1"),
    DCM_UID(39, "3.1.2.3.2"), DCM_UID(40, "3.1.2.5.1"), DCM_UID(41, "3.1.2.5.4"),
    DCM_UID(42, "3.1.2.5.5"), DCM_UID(43, "3.1.2.6.1"), DCM_UID(44, "5.1.1.1"),
    DCM_UID(45, "5.1.1.2"), DCM_UID(46, "5.1.1.4"), DCM_UID(47, "5.1.1.4.1"),
    DCM_UID(48, "5.1.1.4.2"), DCM_UID(49, "5.1.1.9"), DCM_UID(50, "5.1.1.9.1"),
    DCM_UID(51, "5.1.1.14"), DCM_UID(52, "5.1.1.15"), DCM_UID(53, "5.1.1.16"),
    DCM_UID(54, "5.1.1.17"), DCM_UID(55, "5.1.1.18"), DCM_UID(56, "5.1.1.18.1"),
    DCM_UID(57, "5.1.1.22"), DCM_UID(58, "5.1.1.24"), DCM_UID(59, "5.1.4.1.1.1"),
    DCM_UID(60, "5.1.4.1.1.2"), DCM_UID(62, "5.1.4.1.1.4"), DCM_UID(65, "5.1.4.1.1.7"),
    DCM_UID(66, "5.1.4.1.1.8"), DCM_UID(67, "5.1.4.1.1.9"), DCM_UID(68, "5.1.4.1.1.10"),
    DCM_UID(69, "5.1.4.1.1.11"), DCM_UID(70, "5.1.4.1.2.1.1"), DCM_UID(71, "5.1.4.1.2.1.2"),
    DCM_UID(72, "5.1.4.1.2.1.3"), DCM_UID(73, "5.1.4.1.2.2.1"), DCM_UID(74, "5.1.4.1.2.2.2"),
    DCM_UID(75, "5.1.4.1.2.2.3"), DCM_UID(76, "5.1.4.1.2.3.1"), DCM_UID(77, "5.1.4.1.2.3.2"),
    DCM_UID(78, "5.1.4.1.2.3.3"), DCM_UID(79, "5.1.4.1.1.20"), DCM_UID(80, "5.1.4.1.1.6.1"),
    DCM_UID(81, "5.1.4.1.1.3.1"), DCM_UID(82, "5.1.4.1.1.12.1"), DCM_UID(83, "5.1.4.1.1.12.2"),
    DCM_UID(84, "5.1.4.1.1.12.3"), DCM_UID(85, "1.3.10"), DCM_UID(86, "1.20.1"),
    DCM_UID(87, "1.20.1.1"), DCM_UID(88, "1.20.2"), DCM_UID(89, "1.20.2.1"),
    DCM_UID(90, "5.1.4.1.1.481.1"), DCM_UID(91, "5.1.4.1.1.481.2"), DCM_UID(92, "5.1.4.1.1.481.3"),
    DCM_UID(93, "5.1.4.1.1.481.4"), DCM_UID(94, "5.1.4.1.1.481.5"), DCM_UID(95, "5.1.1.27"),
    DCM_UID(96, "5.1.1.29"), DCM_UID(97, "5.1.1.30"), DCM_UID(98, "5.1.4.1.1.128"),
    DCM_UID(99, "5.1.4.1.1.129"), DCM_UID(100, "5.1.4.1.1.1.1"), DCM_UID(101, "5.1.4.1.1.1.1.1"),
    DCM_UID(102, "5.1.4.1.1.1.2"), DCM_UID(103, "5.1.4.1.1.1.2.1"), DCM_UID(104, "5.1.4.1.1.1.3"),
    DCM_UID(105, "5.1.4.1.1.1.3.1"), DCM_UID(106, "5.1.4.1.1.9.1"), DCM_UID(107, "5.1.4.1.1.9.1.1"),
    DCM_UID(108, "5.1.4.1.1.9.1.2"), DCM_UID(109, "5.1.4.1.1.77.1.1"),
    DCM_UID(110, "5.1.4.1.1.77.1.2"), DCM_UID(111, "5.1.4.1.1.77.1.3"),
    DCM_UID(112, "5.1.4.1.1.77.1.4"), DCM_UID(113, "3.1.2.3.3"), DCM_UID(114, "3.1.2.3.4"),
    DCM_UID(115, "3.1.2.3.5"), DCM_UID(116, "5.1.4.31"), DCM_UID(117, "5.1.1.23"),
    DCM_UID(118, "5.1.1.25"), DCM_UID(119, "5.1.1.26"), DCM_UID(120, "5.1.1.31"),
    DCM_UID(121, "5.1.1.32"), DCM_UID(122, "5.1.4.1.1.481.6"), DCM_UID(123, "5.1.4.1.1.481.7"),
    DCM_UID(124, "5.1.4.1.1.11.1"), DCM_UID(125, "5.1.4.1.1.9.1.3"), DCM_UID(126, "5.1.4.1.1.9.2.1"),
    DCM_UID(127, "5.1.4.1.1.9.3.1"), DCM_UID(128, "5.1.4.1.1.9.4.1"), DCM_UID(129, "5.1.4.1.1.88.11"),
    DCM_UID(130, "5.1.4.1.1.88.22"), DCM_UID(131, "5.1.4.1.1.88.33"), DCM_UID(132, "5.1.1.24.1"),
    DCM_UID(133, "5.1.1.16.376"), DCM_UID(134, "5.1.4.32.1"), DCM_UID(135, "5.1.4.32.2"),
    DCM_UID(136, "5.1.4.32.3"), DCM_UID(137, "5.1.4.1.1.2.1"), DCM_UID(138, "5.1.4.1.1.4.1"),
    DCM_UID(139, "5.1.4.1.1.4.2"), DCM_UID(140, "5.1.4.1.1.66"), DCM_UID(141, "5.1.4.1.1.88.50"),
    DCM_UID(142, "5.1.4.1.1.7.1"), DCM_UID(143, "5.1.4.1.1.7.2"), DCM_UID(144, "5.1.4.1.1.7.3"),
    DCM_UID(145, "5.1.4.1.1.7.4"), DCM_UID(146, "5.1.4.1.1.88.59"), DCM_UID(147, "5.1.4.1.1.88.65"),
    DCM_UID(148, "5.1.4.1.1.88.40"), DCM_UID(149, "5.1.4.1.1.66.1"), DCM_UID(150, "5.1.4.1.1.66.2"),
    DCM_UID(151, "5.1.4.32"), DCM_UID(152, "5.1.4.1.1.77.1.1.1"), DCM_UID(153, "5.1.4.1.1.77.1.2.1"),
    DCM_UID(154, "5.1.4.1.1.77.1.4.1"), DCM_UID(155, "1.40"), DCM_UID(522, "1.2.5"),
};

#undef DCM_UID

// The array takes its size from its rows, so a row lost or added by accident stops the build until
// this number is changed too.
static_assert(kUidTable.size() == 130);

}  // namespace

// The null row lets a reader loop until uid is null without knowing the count. Some rows, such as
// "1.2.840.10008.1.2.4.52", have no entry in kUidTable, so DcmUidToIndex does not find them.
const DcmTransferSyntaxRow DcmTransferSyntaxTable[kDcmTransferSyntaxCount + 1] = {
    {"1.2.840.10008.1.2", 100},      {"1.2.840.10008.1.2.1", 101},
    {"1.2.840.10008.1.2.2", 102},    {"1.2.840.10008.1.2.4.50", 101},
    {"1.2.840.10008.1.2.4.51", 101}, {"1.2.840.10008.1.2.4.52", 101},
    {"1.2.840.10008.1.2.4.53", 101}, {"1.2.840.10008.1.2.4.54", 101},
    {"1.2.840.10008.1.2.4.55", 101}, {"1.2.840.10008.1.2.4.56", 101},
    {"1.2.840.10008.1.2.4.57", 101}, {"1.2.840.10008.1.2.4.58", 101},
    {"1.2.840.10008.1.2.4.59", 101}, {"1.2.840.10008.1.2.4.60", 101},
    {"1.2.840.10008.1.2.4.61", 101}, {"1.2.840.10008.1.2.4.62", 101},
    {"1.2.840.10008.1.2.4.63", 101}, {"1.2.840.10008.1.2.4.64", 101},
    {"1.2.840.10008.1.2.4.65", 101}, {"1.2.840.10008.1.2.4.66", 101},
    {"1.2.840.10008.1.2.4.70", 101}, {"1.2.840.10008.1.2.5", 101},
    {nullptr, 0},
};

// The returned pointer refers to static storage: it stays valid for the whole run and must not be
// freed.
const char* DcmUidTextOf(int32_t index) {
    for (const UidRow& row : kUidTable) {
        if (row.index == index) return row.uid;
    }
    return nullptr;
}

int DcmUidFromIndex(int32_t index, char* uid, size_t capacity) {
    const char* text = DcmUidTextOf(index);
    // The index is checked before the buffer, so an unassigned index gives DcmUidError even when
    // uid is null.
    if (text == nullptr) return DcmUidError;
    const size_t length = std::strlen(text);
    // Capacity must exceed the length to leave room for the terminator: "1.2.840.10008.1.2" has 17
    // characters and needs 18 bytes. A short buffer is left untouched rather than given a cut UID.
    if (uid == nullptr || capacity <= length) return DcmDataInputError;
    std::memcpy(uid, text, length + 1);
    return DcmSuccess;
}

int DcmUidToIndex(int32_t& index, const char* text, size_t length) {
    // Cleared first, so that each failing return below leaves 0 in index.
    index = 0;
    if (text == nullptr) return DcmUidError;
    // A UID in a data set is padded to even length with a zero byte. Cutting there turns an
    // 18-byte "1.2.840.10008.1.2" plus padding into the 17 characters the table holds.
    const void* zero = std::memchr(text, 0, length);
    if (zero != nullptr) length = static_cast<size_t>(static_cast<const char*>(zero) - text);
    for (const UidRow& row : kUidTable) {
        if (DcmCompareTrimmed(row.uid, text, std::strlen(row.uid), length) == 0) {
            index = row.index;
            return DcmSuccess;
        }
    }
    return DcmUidError;
}

int DcmUidToIndex(int32_t& index, const char* text) {
    // Caught here because strlen must not be given a null pointer; the result matches that of the
    // other overload.
    if (text == nullptr) {
        index = 0;
        return DcmUidError;
    }
    return DcmUidToIndex(index, text, std::strlen(text));
}
