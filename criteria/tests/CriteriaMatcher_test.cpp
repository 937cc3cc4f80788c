// The criteria matcher and the text match, as tables of the cases users meet: several values,
// ranges in every number kind, exact texts with padding, unread VRs, and the de-identifier's
// decimal-only bounds. Expected results are worked out from the matching rules by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "criteria/CriteriaMatcher.h"
#include "criteria/FindTextMatch.h"
#include "core/CDcmDictionary.h"
#include "testsupport/Oracle.h"

namespace {

// Packs the values' memory bytes end to end. The matcher reads numbers in the machine's byte
// order, so values written this way match on a machine of either order. As uint16_t, {1, 512}
// becomes four bytes, which the matcher takes as two values.
template <class T>
std::string Binary(std::initializer_list<T> values) {
    std::string out;
    for (T v : values) out.append(reinterpret_cast<const char*>(&v), sizeof v);
    return out;
}

// An AT value is two 16-bit numbers, group before element, and not one 32-bit number: packed as a
// uint32_t, the halves would change places on a little-endian machine. Two tags give eight bytes.
std::string Tags(std::initializer_list<std::pair<uint16_t, uint16_t>> tags) {
    std::string out;
    for (auto [group, element] : tags) out += Binary<uint16_t>({group, element});
    return out;
}

// The array type admits only two letters and their closing NUL, so a VR name of another length
// does not compile.
constexpr uint16_t VR(const char (&name)[3]) { return DcmVRCode(name[0], name[1]); }

// A row names one combination instead of three separate numbers; Evaluate turns it into the
// arguments of MatchCriteria.
enum Flags { kSearch, kWord, kCase, kWordCase, kStatistics };  // whole word, match case, exact

// An aggregate whose last three members have defaults, so a row states them only where they
// matter. They are filled in order: a row that needs its own tag must spell out bounds first, as
// the two rows with an unread VR do.
struct Row {
    const char* what;
    uint16_t vr;
    // A std::string and not a C string, because binary values and padding hold NUL bytes. A
    // literal with a NUL needs its length given: std::string("1.2.3\0", 6) keeps all six bytes,
    // while without the 6 it would end after "1.2.3".
    std::string value;  // value bytes; empty = no value
    const char* criterion;
    Flags flags;
    int expected;
    CriteriaBounds bounds = CriteriaBounds::HexOrDecimal;
    // Odd groups are private in DICOM, so by default a row relies on the VR it states and not on a
    // standard tag. The rows that test the dictionary lookup set group and element themselves.
    uint16_t group = 0x0011;
    uint16_t element = 0x1010;
};

// Builds a single element around the row and matches it. The table leaves hasChildren at 0; the
// sequence checks pass 1, with a value that is empty.
int Evaluate(const Row& row, int32_t hasChildren = 0) {
    DcmElemNode node;
    node.group = row.group;
    node.element = row.element;
    node.vr = row.vr;
    // The node needs a pointer to bytes that are not const, which the const row cannot give. It
    // points into this copy, so the copy has to live until MatchCriteria returns.
    std::string bytes = row.value;
    node.valueLength = static_cast<uint32_t>(bytes.size());
    // An element without a value is a null pointer with length 0, not a pointer to an empty
    // buffer.
    node.value = bytes.empty() ? nullptr : reinterpret_cast<uint8_t*>(bytes.data());
    node.hasChildren = hasChildren;
    // kSearch gives 0, 0, 0 and kStatistics 1, 1, 1, the two flag sets in the header's examples;
    // kWord gives 1, 0, 0. Only kStatistics sets exact.
    const int wholeWord = row.flags == kWord || row.flags == kWordCase || row.flags == kStatistics;
    const int matchCase = row.flags == kCase || row.flags == kWordCase || row.flags == kStatistics;
    const int exact = row.flags == kStatistics;
    return MatchCriteria(&node, row.criterion, wholeWord, matchCase, exact, row.bounds);
}

class CriteriaMatcher : public ::testing::Test {
protected:
    // Loads the dictionary once for the whole suite, since the rows with an unread VR need it to
    // learn that (0008,0060) is CS. The instance has to exist before Open can be called on it, and
    // a failed Open is reported here as well as through the rows that depend on it.
    static void SetUpTestSuite() {
        CDcmDictionary::CreateInstance();
        ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data/DCMDic.Txt").string()), 1);
    }
    static void TearDownTestSuite() { CDcmDictionary::DestroyInstance(); }
};

// A TEST_F, because it needs the dictionary of the fixture. The tests further down work on plain
// texts and numbers, so they are TESTs, under other suite names: GoogleTest does not let TEST and
// TEST_F share one.
TEST_F(CriteriaMatcher, Table) {
    constexpr auto kDecimal = CriteriaBounds::DecimalOnly;
    // Each row is worked out from the rules in the header. "200~100" is swapped to 100~200, which
    // holds 150. "20070225~20080225\20080506" is two conditions: the value "20080225\20080506"
    // meets the range with its first date, on the included end, and the equality with its second,
    // while "20080225" alone fails the equality. "1.5" occurs in the DS text "1.50", but not as a
    // whole word, because a "0" follows it.
    const Row rows[] = {
        // "\" joins conditions that must all hold; a condition holds when one value satisfies it.
        {"CT\\MR against CT", VR("CS"), "CT", "CT\\MR", kSearch, 0},
        {"CT\\MR against CT and MR", VR("CS"), "CT\\MR", "CT\\MR", kSearch, 1},
        {"date range with its end, and a second date", VR("DA"), "20080225\\20080506", "20070225~20080225\\20080506", kSearch, 1},
        {"the second date is missing", VR("DA"), "20080225", "20070225~20080225\\20080506", kSearch, 0},
        {"time range compares texts", VR("TM"), "101500.5 ", "100000~110000", kSearch, 1},
        {"time before the range", VR("TM"), "095959", "100000~110000", kSearch, 0},
        // Ranges of binary numbers, open ends, swapped bounds.
        {"US 7 in ~100", VR("US"), Binary<uint16_t>({7}), "~100", kSearch, 1},
        {"US 7 not in 100~", VR("US"), Binary<uint16_t>({7}), "100~", kSearch, 0},
        {"US 150 in reversed 200~100", VR("US"), Binary<uint16_t>({150}), "200~100", kSearch, 1},
        {"US: one of several values", VR("US"), Binary<uint16_t>({1, 512}), "500~600", kSearch, 1},
        {"US value too short to hold a number", VR("US"), std::string("\x07", 1), "7", kSearch, 0},
        {"UL 16 equals 0x10", VR("UL"), Binary<uint32_t>({16}), "0x10", kSearch, 1},
        {"UL 16 equals 16", VR("UL"), Binary<uint32_t>({16}), "16", kSearch, 1},
        {"US 16 equals 0X10", VR("US"), Binary<uint16_t>({16}), "0X10", kSearch, 1},
        {"US 16 equals 16", VR("US"), Binary<uint16_t>({16}), "16", kSearch, 1},
        {"UL above 2^31 compares unsigned", VR("UL"), Binary<uint32_t>({3000000000u}), "2000000000~", kSearch, 1},
        {"SL negative range", VR("SL"), Binary<int32_t>({-70000}), "~-65536", kSearch, 1},
        {"SS negative range", VR("SS"), Binary<int16_t>({-5}), "-10~-1", kSearch, 1},
        {"XS reads as SS", VR("XS"), Binary<int16_t>({-5}), "-5", kSearch, 1},
        {"FL range", VR("FL"), Binary<float>({2.5f}), "2~3", kSearch, 1},
        {"FD 1.5 without ~ is equality", VR("FD"), Binary<double>({1.5}), "1.5", kSearch, 1},
        {"FD 1.25 is not 1.5", VR("FD"), Binary<double>({1.25}), "1.5", kSearch, 0},
        {"FD 15 is not a text hit of 1.5", VR("FD"), Binary<double>({15.0}), "1.5", kSearch, 0},
        // DS and IS: text search without "~", numbers with it.
        {"DS 1.50 in 1~2", VR("DS"), "1.50", "1~2", kSearch, 1},
        {"DS 1.50 contains 1.5", VR("DS"), "1.50", "1.5", kSearch, 1},
        {"DS 1.50 has no whole word 1.5", VR("DS"), "1.50", "1.5", kWord, 0},
        {"DS values are trimmed", VR("DS"), " 3.0\\ 9.75 ", "9~10", kSearch, 1},
        {"IS value in a signed range", VR("IS"), "42\\-7 ", "-10~0", kSearch, 1},
        {"IS range misses", VR("IS"), "42", "-10~0", kSearch, 0},
        // Exact (statistics) compares whole texts; padding counts, NUL ends the text.
        {"exact CS", VR("CS"), "CT", "CT", kStatistics, 1},
        {"exact is case-sensitive", VR("CS"), "CT", "ct", kStatistics, 0},
        {"exact CS with its padding blank", VR("CS"), "MR1 ", "MR1", kStatistics, 0},
        {"exact UI with its padding NUL", VR("UI"), std::string("1.2.3\0", 6), "1.2.3", kStatistics, 1},
        {"exact does not split", VR("CS"), "CT\\MR", "CT", kStatistics, 0},
        {"binary VRs ignore exact", VR("US"), Binary<uint16_t>({7}), "5~9", kStatistics, 1},
        // Text search: "\" between values reads as a blank for the listed VRs, not for LT/ST/UT.
        {"LO across values", VR("LO"), "a\\b", "a b", kSearch, 1},
        {"LT searched unchanged", VR("LT"), "a\\b", "a b", kSearch, 0},
        {"LT takes the criterion whole", VR("LT"), "x\\y", "x\\y", kSearch, 1},
        {"PN ignoring case", VR("PN"), "Doe^John", "doe", kSearch, 1},
        {"PN with case", VR("PN"), "Doe^John", "doe", kCase, 0},
        // AT values.
        {"AT among its values", VR("AT"), Tags({{0x0008, 0x0060}, {0x0010, 0x0010}}), "00100010", kSearch, 1},
        {"AT not among its values", VR("AT"), Tags({{0x0008, 0x0060}, {0x0010, 0x0010}}), "00100020", kSearch, 0},
        // Empty criteria and values, separators only.
        {"empty criterion, no value", VR("CS"), "", "", kSearch, 1},
        {"blank criterion, no value", VR("CS"), "", "  ", kSearch, 1},
        {"empty criterion, a value", VR("CS"), "CT", "", kSearch, 0},
        {"criterion, no value", VR("CS"), "", "CT", kSearch, 0},
        {"only separators match a CS value", VR("CS"), "CT", " \\ \\\\ ", kSearch, 1},
        {"only separators match a US value", VR("US"), Binary<uint16_t>({7}), "\\", kSearch, 1},
        {"value is only a NUL", VR("DA"), std::string("\0", 1), "1~2", kSearch, 0},
        // VRs: unread ones come from the dictionary; unknown and other VRs never match.
        {"unread VR of Modality is CS", kDcmNoVR, "CT", "CT", kStatistics, 1, CriteriaBounds::HexOrDecimal, 0x0008, 0x0060},
        {"unread VR of an unknown private tag", kDcmNoVR, "CT", "CT", kSearch, 0, CriteriaBounds::HexOrDecimal, 0x0009, 0x1001},
        {"OB never matches", VR("OB"), "CT", "CT", kSearch, 0},
        // The de-identifier's bounds are decimal only.
        {"de-identifier: 0x10 reads as 0", VR("UL"), Binary<uint32_t>({16}), "0x10", kSearch, 0, kDecimal},
        {"de-identifier: 0x10 equals 0", VR("US"), Binary<uint16_t>({0}), "0x10", kSearch, 1, kDecimal},
        {"de-identifier: 16 equals 16", VR("US"), Binary<uint16_t>({16}), "16", kSearch, 1, kDecimal},
        {"de-identifier: text VRs search", VR("CS"), "ORIGINAL\\PRIMARY", "primary", kWord, 1, kDecimal},
    };
    for (const Row& row : rows) {
        // All rows fail on the same source line, so the trace is what names the row. EXPECT_EQ
        // lets the remaining rows run after a failure.
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Evaluate(row), row.expected);
    }
    // A sequence never matches, whatever the criterion.
    EXPECT_EQ(Evaluate({"sequence", VR("SQ"), "", "", kSearch, 0}, 1), 0);
    EXPECT_EQ(Evaluate({"sequence", VR("SQ"), "", "x", kSearch, 0}, 1), 0);
}

// Calls the bound readers and one range function directly, without an element, to pin down the
// limits that a 64-bit long would move.
TEST(CriteriaBounds, ThirtyTwoBitReadings) {
    // Bounds read as a 32-bit long reads them: saturated, minus wrapping for unsigned.
    EXPECT_EQ(ParseCriterionULong("4294967295"), 4294967295u);
    EXPECT_EQ(ParseCriterionULong("99999999999"), 4294967295u);
    // The minus is applied modulo 2^32: 4294967296 - 1 = 4294967295.
    EXPECT_EQ(ParseCriterionULong("-1"), 4294967295u);
    EXPECT_EQ(ParseCriterionULong("0xFFFFFFFF"), 4294967295u);
    EXPECT_EQ(ParseCriterionULong("abc"), 0u);
    // 0x1ffff is 131071, and its low 16 bits are 0xFFFF. In the same way 65537 is 65536 + 1 and
    // leaves 1.
    EXPECT_EQ(ParseCriterionUShort("0x1ffff"), 0xFFFFu);
    EXPECT_EQ(ParseCriterionUShort("65537"), 1u);
    // The upper bound saturates at 2147483647, which is INT32_MAX, and ends are included, so the
    // value is inside. Keeping the low 32 bits instead would give 1215752191 and leave it outside.
    EXPECT_EQ(MatchLongRange("~99999999999", INT32_MAX), 1);
    EXPECT_EQ(MatchLongRange("x~", -5), 0);  // an unreadable bound is 0
}

TEST(IsValidTagText, Table) {
    const struct {
        const char* text;
        // The result expected with exact 0, where "x" and "X" pass as digits; the next column is
        // the result with exact 1. A text that passes with exact 1 also passes with 0, so a row of
        // 0, 1 would contradict the rule.
        int withWildcards;
        int exact;
    } rows[] = {
        {"00100010", 1, 1}, {"7FE0abCD", 1, 1}, {"0010xxxx", 1, 0}, {"0010XxXx", 1, 0}, {"0010001", 0, 0},
        {"001000100", 0, 0}, {"0010,001", 0, 0}, {"0010001G", 0, 0}, {"", 0, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(IsValidTagText(row.text, 0), row.withWildcards);
        EXPECT_EQ(IsValidTagText(row.text, 1), row.exact);
    }
}

// An empty pattern is found even as a whole word. In "abc" the empty hit at 0 is refused because
// "a" follows it; one character is dropped at a time until the rest is empty, where no neighbour
// is left and the hit counts.
TEST(FindTextMatch, Table) {
    const struct {
        const char* text;
        const char* pattern;
        int wholeWord;
        int matchCase;
        bool found;
    } rows[] = {
        {"PatientName", "name", 1, 0, false},
        {"Patient name", "name", 1, 0, true},
        {"a_name b name", "name", 1, 1, true},  // the first hit touches "_", the second counts
        {"a_name b_name", "name", 1, 1, false},
        {"name_", "name", 1, 0, false},
        {"abcabc", "CA", 0, 0, true},
        {"abcabc", "CA", 0, 1, false},
        {"caf\xC3\xA9" "name\xC3\xA9", "name", 1, 1, true},  // bytes above 127 are no word characters
        {"abc", "", 0, 0, true},
        {"abc", "", 1, 0, true},
        {"", "x", 0, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.text) + " / " + row.pattern);
        // Only the sign is compared, as that is all the function promises its callers.
        EXPECT_EQ(FindTextMatch(row.text, row.pattern, row.wholeWord, row.matchCase) >= 0, row.found);
    }
    // A plain search does return the place of the first hit: in lower case "ca" starts at 2 in
    // "abcabc".
    EXPECT_EQ(FindTextMatch("abcabc", "CA", 0, 0), 2);
}

}  // namespace
