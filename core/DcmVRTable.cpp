/*
 * Finds a VR by linear search through a constant table and copies its limits into the caller's
 * record.
 */
#include "core/DcmVRTable.h"

namespace {

struct VRRow {
    std::string_view name;
    uint32_t maxLength;
    uint32_t secondLength;
    int32_t fixedLength;
};

constexpr uint32_t kNone = kDcmVRNoLength;

// For DA, fixedLength 1 with 8 and 10 means exactly 8 or exactly 10. The OF and UT maxima are the
// largest 32-bit multiples of 4 and 2, so they differ from kNone.
constexpr std::array<VRRow, 27> kRows{{
    {"AE", 16, kNone, 0},
    {"AS", 4, kNone, 1},
    {"AT", 4, kNone, 1},
    {"CS", 16, kNone, 0},
    {"DA", 8, 10, 1},
    {"DS", 16, kNone, 0},
    {"DT", 26, kNone, 0},
    {"FL", 4, kNone, 1},
    {"FD", 8, kNone, 1},
    {"IS", 12, kNone, 0},
    {"LO", 64, kNone, 0},
    {"LT", 10240, kNone, 0},
    {"OB", kNone, kNone, 0},
    {"OF", 0xFFFFFFFCu, kNone, 0},
    {"OW", kNone, kNone, 0},
    {"PN", 64, kNone, 0},
    {"SH", 16, kNone, 0},
    {"SL", 4, kNone, 1},
    {"SQ", kNone, kNone, 0},
    {"SS", 2, kNone, 1},
    {"ST", 1024, kNone, 0},
    {"TM", 16, kNone, 0},
    {"UI", 64, kNone, 0},
    {"UL", 4, kNone, 1},
    {"UN", kNone, kNone, 0},
    {"US", 2, kNone, 1},
    {"UT", 0xFFFFFFFEu, kNone, 0},
}};

}  // namespace

bool DcmFindVRRow(std::string_view vr, DcmVRInfo& out) {
    for (const VRRow& row : kRows) {
        if (row.name == vr) {
            // Resetting clears descriptive texts left from an earlier use; when no row matches,
            // out keeps its old content.
            out = DcmVRInfo{};
            out.name = std::string(row.name);
            out.maxLength = row.maxLength;
            out.secondLength = row.secondLength;
            out.fixedLength = row.fixedLength;
            return true;
        }
    }
    return false;
}
