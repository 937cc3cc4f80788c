#include "core/DcmValueText.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::string_literals;

TEST(DcmEscapeValueText, ReservedAndNonPrintableBytesBecomeHex) {
    struct Case {
        std::string value;
        uint16_t group, element;
        std::string expected;
    };
    const Case cases[] = {
        {"a,b", 0x0010, 0x0010, "a\\2Cb"},
        {"Doe^John", 0x0010, 0x0010, "Doe^John"},
        {"\"#'(),[]|", 0x0010, 0x0010, "\\22\\23\\27\\28\\29\\2C\\5B\\5D\\7C"},
        {"caf\xE9\t~ \x7F", 0x0008, 0x1030, "caf\\E9\\09~ \\7F"},
        {"1.2\\3.4", 0x0008, 0x0018, "1.2\\\\3.4"},
        {"A\\B", 0x0004, 0x1500, "A\\B"},
        {"A\\B", 0x2010, 0x0010, "A\\B"},
        {"A\\B", 0x2010, 0x1500, "A\\\\B"},
        {"\0x"s, 0x0010, 0x0010, "\\00x"},
        {"", 0x0010, 0x0010, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DcmEscapeValueText(c.value, c.group, c.element), c.expected) << c.value;
}

namespace {
const std::string kEscJis = "\x1b$B";
const std::string kEscAscii = "\x1b(B";
const std::string kEscRoman = "\x1b(J";
const std::string kEscKsc = "\x1b$)C";
}  // namespace

TEST(DcmCountCharacters, EscapeSequencesDoNotCount) {
    const std::string jis = kEscJis + "\x30\x21\x30\x22" + kEscAscii;  // 10 bytes, two kanji
    struct Case {
        std::string value;
        const char* charset;
        int32_t expected;
    };
    const Case cases[] = {
        {jis, "ISO 2022 IR 87", 4},
        {jis, "JIS", 4},
        {jis, " JIS ", 4},
        {jis, "ISO_IR 100", 10},
        {jis, "iso 2022 ir 87", 10},  // names are compared with case
        {jis, "gb18030", 10},
        {"Ab" + kEscJis + "\x30\x21" + kEscRoman + "c", "JIS", 5},
        {kEscJis + "\x30\x21\x30", "JIS", 4},          // a last unpaired byte counts two
        {"\x1b$", "JIS", 2},                          // an escape cut by the value's end is text
        {kEscJis + "\x30\x0e\x41", "JIS", 4},         // a shift byte counts one and ends two-byte mode
        {kEscKsc + "\xb1\xe8" + "^" + "\xb1\xe6", "ISO 2022 IR 149", 5},
        {kEscKsc + "\xb1\xe8", "iso-ir-149", 2},
        {"\x1b$)", "iso-ir-149", 3},
        {"", "JIS", 0},
        {"", "ISO_IR 100", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(DcmCountCharacters(c.value, c.charset), c.expected) << c.charset;
}

TEST(DcmFindInValue, NeverMatchesInsideAMultiByteCharacter) {
    struct Case {
        std::string value;
        int32_t start;
        const char* charset;
        int32_t index, count;
    };
    // A JIS value whose two-byte part holds 5C bytes; the real delimiter follows ESC ( B.
    const std::string jis = kEscJis + "\x30\x5c\x5c\x30" + kEscAscii + "\\" + "Z";
    const Case cases[] = {
        {jis, 0, "ISO 2022 IR 87", 10, 4},
        {jis, 0, "JIS", 10, 4},
        {jis, 4, "JIS", 10, 2},   // a start inside a character does not split it
        {jis, 11, "JIS", -1, 1},
        {jis, 0, "ISO_IR 100", 4, 4},  // plain byte search in a single-byte set
        {"A\xc3\xa9\\B", 0, "ISO_IR 192", 3, 3},
        {"A\xc3\xa9\\B", 0, "utf8", 3, 3},
        {"\xe4\xb8\xad\\\xe6\x96\x87", 4, "utf8", -1, 3},
        {"\x81\x5c\\x", 0, "GB18030", 2, 2},
        {"\x81\x5c\\x", 0, "GBK", 2, 2},           // GBK's trail bytes include 5C too
        {"\x81\x30\x81\x30\x5c", 0, "gb18030", 4, 4},  // a four-byte character
        {"\x81\x5c\\x", 0, "ISO_IR 192", 1, 1},        // utf8 rules pass only the high byte
        {kEscKsc + "\xb1\xe8\\" + "\xb1\xe6", 0, "ISO 2022 IR 149", 6, 2},
        {kEscKsc + "\xb1\xe8\\" + "\xb1\xe6", 0, "iso-ir-149", 6, 2},
        {"\x1b$(D\x5c\x5c" + kEscAscii + "\\", 0, "JIS", 9, 2},  // JIS X 0212 is double-byte too
        {"ab\\cd", 3, "JIS", -1, 2},
        {"ab\\cd", 5, "JIS", -1, 0},
        {"ab\\cd", 9, "ISO_IR 100", -1, 0},
        {"ab\\cd", 1, "", 2, 1},
        {"ab\\cd", -3, "", 2, 2},
        {"", 0, "utf8", -1, 0},
    };
    for (const Case& c : cases) {
        int32_t count = -99;
        EXPECT_EQ(DcmFindInValue(c.value, '\\', c.start, c.charset, count), c.index) << c.charset << " " << c.start;
        EXPECT_EQ(count, c.count) << c.charset << " " << c.start;
    }
}
