/*
 * Checks the text helpers that the presenters share: joining field errors, expanding environment
 * tokens, writing numbers and UIDs, time ranges and hex dumps. The plain tests call one free
 * function with literal input and compare the whole result, so a changed space or line end fails
 * them. TimeTextTest instead drives a CReleaseRQPresenter through the fixture's presentation state
 * and reads back the tree and report it fills. The tests of UID names need the dictionary loaded
 * first, and the time test changes the process-wide time zone and has to put it back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "analyser/capture/FlatPduRecords.h"
#include "core/ExpandEnvironmentPath.h"
#include "analyser/presentation/FieldErrors.h"
#include "analyser/presentation/AbortPresenter.h"
#include "analyser/presentation/ReleasePresenter.h"
#include "analyser/presentation/tests/PresenterTestSupport.h"

namespace {

using presenter_test::LoadDictionary;

TEST(PresenterHelpers, GetFieldErrorsJoinsExactMatchesAndTurnsLineEndsIntoSemicolons) {
    DcmErrorRecordList list;
    list.Add("Length", "too short\r\n");
    list.Add("length", "case differs\r\n");
    list.Add("Length2", "other field\r\n");
    // One entry may hold several lines: both line ends become semicolons, so the two "Length"
    // entries join in list order as "too short;" and "cut;again;".
    list.Add("Length", "cut\r\nagain\r\n");
    EXPECT_EQ(GetFieldErrors(list, "Length"), "too short;cut;again;");
    EXPECT_EQ(GetFieldErrors(list, "Missing"), "");
    // The cast selects the overload that takes the head of a record list; a bare nullptr would not
    // name that type. A null head counts as an empty list.
    EXPECT_EQ(GetFieldErrors(static_cast<const DcmErrorRecord*>(nullptr), "Length"), "");
    // A lone CR or LF stays.
    DcmErrorRecordList lone;
    lone.Add("F", "a\rb\nc");
    EXPECT_EQ(GetFieldErrors(lone, "F"), "a\rb\nc");
}

TEST(PresenterHelpers, ExpandEnvironmentPathCases) {
    setenv("PRESENTER_TEST_LONG", "/opt/long/folder", 1);
    setenv("PRESENTER_TEST_S", "x", 1);
    // Removes a value inherited from the environment, because the cases expect this token to stay
    // in the text unexpanded.
    unsetenv("PRESENTER_TEST_UNSET");
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"%PRESENTER_TEST_LONG%\\%PRESENTER_TEST_UNSET%", "/opt/long/folder\\%PRESENTER_TEST_UNSET%"},
        // A value shorter than its token, then a second defined reference: both expand.
        {"%PRESENTER_TEST_S%/%PRESENTER_TEST_LONG%", "x//opt/long/folder"},
        // Every occurrence of a defined token.
        {"%PRESENTER_TEST_S%-%PRESENTER_TEST_S%", "x-x"},
        {"a%PRESENTER_TEST_UNSET%%PRESENTER_TEST_S%b", "a%PRESENTER_TEST_UNSET%xb"},
        {"100% sure", "100% sure"},
        {"%%", "%%"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string path = c.in;
        // The path is rewritten in place, so the test works on a copy and can still name the input
        // on failure.
        ExpandEnvironmentPath(path);
        EXPECT_EQ(path, c.out) << c.in;
    }
}

TEST(PresenterHelpers, FormatDecHex) {
    EXPECT_EQ(FormatDecHex(4), "4(4H)");
    EXPECT_EQ(FormatDecHex(16384), "16384(4000H)");
    // The largest 32-bit value shows that the number is treated as unsigned; a signed reading
    // would print -1 in the decimal part.
    EXPECT_EQ(FormatDecHex(0xFFFFFFFFu), "4294967295(FFFFFFFFH)");
}

TEST(PresenterHelpers, AppendUidName) {
    LoadDictionary();
    struct Case {
        std::string in;
        int nameFirst;
        const char* out;
    };
    // With nameFirst 1 an unknown UID gets the name "Unknown", while with 0 the text is left as it
    // was. The name of 1.2.840.10008.1.2 also differs: short when it comes first, and with the
    // part after the colon when it follows the UID.
    const Case cases[] = {
        {"1.2.840.10008.1.2", 1, "Implicit VR Little Endian (1.2.840.10008.1.2)"},
        {"1.2.840.10008.1.2.1", 1, "Explicit VR Little Endian (1.2.840.10008.1.2.1)"},
        {"1.2.3.4", 1, "Unknown (1.2.3.4)"},
        {"1.2.840.10008.1.1", 0, "1.2.840.10008.1.1 (Verification SOP Class)"},
        {"1.2.840.10008.1.2", 0, "1.2.840.10008.1.2 (Implicit VR Little Endian: Default Transfer Syntax for DICOM)"},
        {"1.2.3.4", 0, "1.2.3.4"},
        // The text ends at its first zero byte before the lookup.
        {std::string("1.2.840.10008.1.1\0pad", 21), 0, "1.2.840.10008.1.1 (Verification SOP Class)"},
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        AppendUidName(CDcmDictionary::GetInstance(), text, c.nameFirst);
        EXPECT_EQ(text, c.out) << c.in;
    }
    // The explicit length of 18 keeps the zero byte after the 17 characters, as padding to an even
    // length would leave it. The lookup must still find the name.
    EXPECT_EQ(GetUidName(CDcmDictionary::GetInstance(), std::string("1.2.840.10008.1.1\0", 18)), "Verification SOP Class");
    EXPECT_EQ(GetUidName(CDcmDictionary::GetInstance(), "1.2.3.4"), "");
}

class TimeTextTest : public presenter_test::PresenterTest {};

TEST_F(TimeTextTest, TimeRangeAndMergeDpmHeader) {
    FixedPduRecord record(5);
    CReleaseRQPresenter p(presentation_, &record, 1);
    p.SetFrames(12, 14);
    // The arguments are seconds and microseconds of the start, then of the end. Microseconds are
    // padded to six digits, so 500 prints as .000500 and 1 as .000001.
    p.SetTimes(1000, 500, 1001, 1);
    EXPECT_EQ(p.GetTimeRangeText(), " (12: 1000.000500 - 14: 1001.000001)");

    const char* oldTz = std::getenv("TZ");
    // The value is copied because the setenv below may invalidate the pointer that getenv
    // returned.
    const std::string saved = oldTz != nullptr ? oldTz : "";
    setenv("TZ", "UTC", 1);
    // Makes the C library reread TZ. With UTC in force, 1000 seconds after the epoch is 00:16:40
    // on every machine.
    tzset();
    p.SetTimeFormat(1);
    EXPECT_EQ(p.GetTimeRangeText(), " (12: 1970-01-01 00:16:40.000500 - 14: 1970-01-01 00:16:41.000001)");
    // An unset TZ and an empty one mean different things, so the variable is removed again if it
    // was not there before.
    if (oldTz != nullptr) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
    tzset();

    p.SetTimeFormat(2);
    EXPECT_EQ(p.GetTimeRangeText(), " (12: 1000.000500 - 14: 1001.000001)");
    // Hiding the times empties the range text and keeps it out of the report line, but the merge
    // header further down still prints its times.
    p.SetShowTimes(0);
    EXPECT_EQ(p.GetTimeRangeText(), "");
    p.BuildTree();
    p.WriteReport();
    EXPECT_EQ(TopItem()->Record()->label, "A-RELEASE-RQ");
    EXPECT_EQ(report_.Text(), "10.0.0.1:4000 >> A-RELEASE-RQ >> 10.0.0.2:104\r\n");

    CMemoryTextFile out;
    p.WriteMergeDpmMessageInfo(out);
    EXPECT_EQ(out.Text(), "[1000.000500-1001.000001] A-RELEASE-RQ ====\r\nACSE Service element info: see ACSE PDU\r\n");
    out.Clear();
    // When start and end are equal, the header shows one time instead of a range.
    p.SetTimes(1000, 500, 1000, 500);
    p.WriteMergeDpmMessageInfo(out);
    EXPECT_EQ(out.Text(), "[1000.000500] A-RELEASE-RQ ====\r\nACSE Service element info: see ACSE PDU\r\n");
}

TEST(PresenterHelpers, HexDumpRowsAndCharacters) {
    // 18 bytes whose first lies at PDU offset 0x10.
    uint8_t value[18];
    for (int i = 0; i < 16; ++i) value[i] = static_cast<uint8_t>('A' + i);
    value[16] = 0x00;
    value[17] = 0x7F;
    CMemoryTextFile out;
    // The last argument is the offset printed for the first byte, so the second row is labelled
    // 0x10 + 16 = 0020.
    WriteMergeDpmHexDump(out, value, sizeof(value), 0x10);
    const std::string expected =
        "\r\n"
        "0010: 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 "
        "\r\n"
        "      "
        " A  B  C  D  E  F  G  H  I  J  K  L  M  N  O  P "
        "\r\n"
        "0020: 00 7f "
        "\r\n"
        "      "
        "      "  // two unprintable bytes: three blanks each
        "\r\n"
        "\r\n";  // value shorter than 2048
    EXPECT_EQ(out.Text(), expected);

    out.Clear();
    const uint8_t one = ' ';
    WriteMergeDpmHexDump(out, &one, 1, 0);
    // The character row has six blanks under the offset label and three for the byte. A space
    // fills its cell with blanks just as an unprintable byte does.
    EXPECT_EQ(out.Text(), "\r\n0000: 20 \r\n" + std::string(6 + 3, ' ') + "\r\n\r\n");

    out.Clear();
    // With no bytes there is no row, and the offset 5 never appears; the opening and closing line
    // ends remain.
    WriteMergeDpmHexDump(out, nullptr, 0, 5);
    EXPECT_EQ(out.Text(), "\r\n\r\n");
}

TEST(PresenterHelpers, HexDumpStopsAt2048Bytes) {
    for (size_t length : {size_t{2047}, size_t{2048}, size_t{3000}}) {
        std::vector<uint8_t> value(length, 0x01);
        CMemoryTextFile out;
        WriteMergeDpmHexDump(out, value.data(), value.size(), 0);
        const std::string& t = out.Text();
        // All three lengths give 128 rows: 2047 + 15 = 2062, and 2062 / 16 = 128. The last row
        // therefore starts at 127 * 16 = 2032, which is 07f0.
        const size_t rows = (std::min<size_t>(length, 2048) + 15) / 16;
        size_t count = 0;
        // Counting "01 " counts dumped bytes: an offset label ends in a colon, and byte 01 shows
        // as blanks in the character row.
        for (size_t at = t.find("01 "); at != std::string::npos; at = t.find("01 ", at + 3)) ++count;
        EXPECT_EQ(count, std::min<size_t>(length, 2048)) << length;
        EXPECT_NE(t.find("07f0: "), std::string::npos);
        EXPECT_EQ(t.find("0800: "), std::string::npos);
        // The dots appear from a length of exactly 2048, although no byte is left out there.
        const std::string tail = length < 2048 ? "\r\n\r\n" : "\r\n...\r\n";
        EXPECT_EQ(t.substr(t.size() - tail.size()), tail) << length;
        EXPECT_EQ(rows, 128u);
    }
}

}  // namespace
