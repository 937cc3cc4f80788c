/*
 * Exercises the small helpers under the reader: bounded diagnostic text and error records, the
 * linked list with its remembered position, byte packing and trimmed comparison, and text
 * formatting. Each test builds its own objects, so the tests share no state and can run in any
 * order. Within a test the order does matter, because many expectations rest on the fill level,
 * cursor or list contents left by the steps before them.
 */
#include "core/DcmBytes.h"
#include "core/DcmDiagnostics.h"
#include "core/DcmList.h"
#include "core/TextFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

TEST(DcmDiagnostics, AppendIsAllOrNothingAtCapacity) {
    DcmDiagText full;
    // 10238 characters are the most the text accepts. A refused append returns 3 and leaves the
    // text as it was, while an empty one still succeeds on a full text.
    ASSERT_EQ(full.Append(std::string(10238, 'x')), 0);
    EXPECT_EQ(full.Append("a"), 3);
    EXPECT_EQ(full.Append(""), 0);
    EXPECT_EQ(full.size(), 10238u);

    DcmDiagText t;
    ASSERT_EQ(t.Append(std::string(10000, 'x')), 0);
    // 10000 + 239 is one character over the limit, so nothing of the piece is stored; 238 then
    // fills the text exactly.
    EXPECT_EQ(t.Append(std::string(239, 'y')), 3);
    EXPECT_EQ(t.size(), 10000u);
    EXPECT_EQ(t.Append(std::string(238, 'y')), 0);
    EXPECT_EQ(t.size(), 10238u);

    // A small caller buffer never overflows.
    char small[16] = "abc";
    // 3 + 12 = 15 characters and a terminator would just fill the 16 bytes, yet this is refused.
    // The longest total accepted is 14, two less than the buffer size.
    EXPECT_EQ(DcmAppendDiag(small, sizeof small, "0123456789ab"), 3);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(DcmAppendDiag(small, sizeof small, "0123456789a"), 0);
    EXPECT_STREQ(small, "abc0123456789a");
}

TEST(DcmDiagnostics, ErrorRecordsAreBoundedAndOrdered) {
    DcmErrorRecordList list;
    list.Add(std::string(120, 'f').c_str(), std::string(255, 'm').c_str());
    list.Add("VR", "second");
    const DcmErrorRecord* r = list.head();
    ASSERT_NE(r, nullptr);
    // The field name is cut from 120 to 99 characters, while a message of 255 is still kept whole.
    EXPECT_EQ(std::string(r->fieldName), std::string(99, 'f'));
    EXPECT_EQ(std::string(r->message), std::string(255, 'm'));
    ASSERT_NE(r->next, nullptr);
    EXPECT_STREQ(r->next->fieldName, "VR");
    EXPECT_EQ(DcmCountErrorRecords(list.head()), 2u);
    // Freeing also sets the head passed in to null, so the list is not left pointing at freed
    // records.
    DcmFreeErrorRecords(list.head());
    EXPECT_EQ(list.head(), nullptr);
}

TEST(DcmList, CursorWalksOneStepAndRemoveClearsIt) {
    DcmList<int> list;
    for (int i = 0; i < 10; ++i) list.Add(i * 10);
    for (uint32_t i = 0; i < 10; ++i) {
        ASSERT_NE(list.GetAt(i), nullptr);
        EXPECT_EQ(*list.GetAt(i), static_cast<int>(i) * 10);
        EXPECT_EQ(list.CursorIndex(), static_cast<int32_t>(i));
    }
    // The cursor stands on 9 after the loop, so these calls ask for the same index again and then
    // for the one before it.
    EXPECT_EQ(*list.GetAt(9), 90);
    EXPECT_EQ(*list.GetAt(8), 80);
    EXPECT_EQ(list.GetAt(10), nullptr);
    EXPECT_EQ(list.CursorIndex(), 8);  // unchanged by an out-of-range index

    // An index equal to the count removes nothing and returns 0, but it still drops the cursor,
    // unlike an out-of-range GetAt.
    EXPECT_EQ(list.RemoveAt(10), 0);
    EXPECT_EQ(list.Cursor(), nullptr);
    EXPECT_EQ(list.GetCount(), 10u);
    EXPECT_EQ(list.RemoveAt(3), 1);
    EXPECT_EQ(list.Cursor(), nullptr);
    // With 30 gone the later values move down one place: index 3 now gives 40 and index 8 gives
    // 90.
    EXPECT_EQ(*list.GetAt(3), 40);
    EXPECT_EQ(*list.GetAt(8), 90);
    EXPECT_EQ(list.GetCount(), 9u);
    while (list.GetCount()) list.RemoveAt(list.GetCount() - 1);
    EXPECT_EQ(list.Head(), nullptr);
    EXPECT_EQ(list.Tail(), nullptr);
}

TEST(DcmList, PointerListFreesNodesOnlyWhenOwning) {
    int a = 1, b = 2;
    {
        DcmList<int*> owning;
        owning.Add(&a);
        owning.Add(&b);
    }  // nodes freed, ints untouched (ASan would flag a free of a stack object)
    auto* notOwning = new DcmList<int*>;
    notOwning->Add(&a);
    auto* node = notOwning->Head();
    // Must be cleared before the list is deleted; otherwise the list would free the node and the
    // delete below would free it a second time.
    notOwning->ownsNodes = 0;
    delete notOwning;
    delete node;  // the node survived the list
    EXPECT_EQ(a + b, 3);
}

TEST(DcmBytes, CompareTrimmedAndPacking) {
    struct Case {
        const char* a;
        size_t la;
        const char* b;
        size_t lb;
        int expected;
    } cases[] = {
        {" 1.2.840.10008.1.2 ", 19, "1.2.840.10008.1.2", 17, 0},
        {"1.2.840.10008.1.2", 17, "1.2.840.10008.1.2.1", 19, -2},
        {"xAx", 3, "xBx", 3, -1},
        {"xBx", 3, "xAx", 3, 1},
        {"", 0, "   ", 3, 0},
        {"ab\0zz", 5, "ab", 2, 0},
    };
    // The call takes both pointers first and then both lengths, unlike the field order of Case.
    // Blanks at the ends do not count, a zero byte ends the text even inside the given length, and
    // a text that is only the beginning of the other gives -2.
    for (const auto& c : cases) EXPECT_EQ(DcmCompareTrimmed(c.a, c.b, c.la, c.lb), c.expected) << c.a;

    uint16_t v = 0;
    // DcmPackU16 reports success with 1 and DcmMakeU16 with 0, though both put the first character
    // in the high byte: 'U' is 0x55 and 'L' is 0x4C, giving 0x554C.
    EXPECT_EQ(DcmPackU16('U', 'L', v), 1);
    EXPECT_EQ(v, 0x554C);
    EXPECT_EQ(DcmMakeU16('U', 'L', v), 0);
    EXPECT_EQ(v, 0x554C);
    uint8_t hi = 0, lo = 0;
    EXPECT_EQ(DcmUnpackU16(0x554C, hi, lo), 1);
    EXPECT_EQ(hi, 'U');
    EXPECT_EQ(lo, 'L');
    EXPECT_EQ(DcmSwap16(0x0800), 0x0008);

    char dst[4];
    DcmCopyBounded(dst, sizeof dst, "abcdef");
    EXPECT_STREQ(dst, "abc");
}

TEST(TextFormat, FormatsWholeTextsAndTrimsBlanks) {
    const std::string path(3000, 'p');
    EXPECT_EQ(FormatText("Can not read file: %s\r\n", path.c_str()), "Can not read file: " + path + "\r\n");
    EXPECT_EQ(FormatText("<%04X,%4X>", 0x0008u, 0x10u), "<0008,  10>");
    EXPECT_EQ(FormatText("%s", ""), "");
    EXPECT_EQ(TagHex(0x0008, 0x0018), "00080018");
    EXPECT_EQ(TagHex(0xFFFE, 0xE0DD), "FFFEE0DD");
    EXPECT_EQ(TagHex(0xABCD, 0xEF09), "ABCDEF09");
    EXPECT_EQ(TagHex(0x0000, 0x0000), "00000000");

    // Blanks inside a text stay, and a zero byte is not a blank. The "X\0" row needs its explicit
    // length of 2, since a plain literal would end at the zero.
    const std::pair<std::string_view, std::string> trims[] = {
        {" \t CT \r\n", "CT"}, {"A B", "A B"}, {" \v\f ", ""}, {"", ""}, {std::string_view("X\0", 2), std::string("X\0", 2)}};
    for (const auto& [text, expected] : trims) EXPECT_EQ(Trimmed(text), expected);
}

TEST(DcmBytes, ReadsFieldsInEitherOrder) {
    const uint8_t b[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
    EXPECT_EQ(ReadLE16(b), 0x0201);
    EXPECT_EQ(ReadBE16(b), 0x0102);
    EXPECT_EQ(ReadLE32(b), 0x04030201u);
    EXPECT_EQ(ReadBE32(b), 0x01020304u);
    EXPECT_EQ(ReadLE64(b), 0x0807060504030201u);
    EXPECT_EQ(ReadU16(b, true), ReadLE16(b));
    EXPECT_EQ(ReadU32(b, false), ReadBE32(b));
    const uint8_t high[4] = {0xFF, 0xFE, 0xFD, 0xFC};  // no sign spreads into the upper bits
    EXPECT_EQ(ReadLE32(high), 0xFCFDFEFFu);
    EXPECT_EQ(ReadBE16(high), 0xFFFE);
}
