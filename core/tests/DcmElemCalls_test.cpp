// The element-level handle calls: value counts, typed reads and appends with their refusals,
// sequences, popping, and the file reader's start rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/DcmElemCalls.h"
#include "core/DcmElemNode.h"
#include "core/DcmError.h"
#include "core/DcmHandle.h"
#include "core/DcmVRSource.h"
#include "testsupport/Oracle.h"

namespace {

// Runs the element-level handle calls against a small built-in dictionary. SmallDictionary is
// installed before each test and supplies the VR of elements created with VR 0. Make creates and
// fills the shared handle elem_, Value reads its bytes back, and TearDown frees what a test left
// in it; since a filled handle refuses another create, a test must free elem_ before it calls Make
// again. The last two tests work with handles of their own, on lists, sequences and whole files.
int SmallDictionary(uint16_t group, uint16_t element, uint16_t* vr, char* name, size_t capacity) {
    struct Row { uint32_t tag; const char* vr; const char* name; };
    static const Row kRows[] = {
        {0x00080060, "CS", "Modality"}, {0x00200013, "IS", "Instance Number"},
        {0x00280010, "US", "Rows"}, {0x00281050, "DS", "Window Center"},
        {0x00041511, "AT", "Referenced Tag"}, {0x00186011, "SQ", "Sequence of Ultrasound Regions"},
        {0x00280106, "XS", "Smallest Image Pixel Value"}, {0x00189219, "FD", "Tag Angle"},
        {0x00020010, "UI", "Transfer Syntax UID"}, {0x7FE00010, "OW", "Pixel Data"},
    };
    const uint32_t tag = (static_cast<uint32_t>(group) << 16) | element;
    for (const Row& row : kRows) {
        if (row.tag != tag) continue;
        *vr = DcmVRCode(row.vr[0], row.vr[1]);
        if (name != nullptr && capacity != 0) {
            std::strncpy(name, row.name, capacity - 1);
            // strncpy writes no terminator when the name is as long as the room given, so the last
            // byte is set by hand.
            name[capacity - 1] = '\0';
        }
        return 0;
    }
    *vr = 0;
    // VR 0 with a nonzero return reports an unknown tag.
    return 1;
}

class DcmElemCallsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(DcmSetVRCallback(SmallDictionary), 0); }
    void TearDown() override {
        // Tests that already freed the element leave a null object, and there is nothing to do
        // then.
        if (elem_.object != nullptr) DcmFreeElem(&elem_);
    }
    DcmHandle& Make(uint32_t tag, const std::string& value, uint32_t vr = 0) {
        EXPECT_EQ(DcmCreateElem(&elem_, tag, vr), DcmSuccess);
        // An empty value is not set at all, because DcmSetElemValue refuses length 0; the element
        // then simply stays without a value.
        if (!value.empty()) {
            EXPECT_EQ(DcmSetElemValue(&elem_, value.data(), static_cast<uint32_t>(value.size()), 2, 0), DcmSuccess);
        }
        return elem_;
    }
    std::string Value() {
        // The length goes in as the room in the buffer and comes back as the number of bytes
        // delivered.
        uint32_t length = 1024;
        std::string bytes(length, '\0');
        EXPECT_EQ(DcmGetElemRaw(&elem_, bytes.data(), &length, 2, 0), DcmSuccess);
        return bytes.substr(0, length);
    }
    DcmHandle elem_;
};

TEST_F(DcmElemCallsTest, ValueCounts) {
    struct Case { uint32_t tag; std::string value; uint32_t vr; uint32_t count; };
    // Text values are split at the backslash, and empty or blank ones in front are not counted, so
    // a blank, two backslashes, X, a backslash and Y make 2. Binary values are counted by size: 4
    // bytes of US make 2, 16 bytes of FD make 2, while OB is one value whatever its length.
    const Case cases[] = {
        {0x00080060, "A\\B\\C ", 0, 3},
        {0x00080060, "\\X", 0, 1},
        {0x00080060, " \\\\X\\Y", 0, 2},
        {0x00091000, "\x01\x02\x03", DcmVRCode('O', 'B'), 1},
        {0x00280010, std::string("\x01\x00\x02\x00", 4), 0, 2},
        {0x00189219, std::string(16, '\0'), 0, 2},
        {0x00080060, "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Make(c.tag, c.value, c.vr);
        // Starting at 99 shows up a call that succeeds without writing the count.
        uint32_t count = 99;
        EXPECT_EQ(DcmGetElemValueCount(&elem_, &count), DcmSuccess);
        EXPECT_EQ(count, c.count);
        DcmFreeElem(&elem_);
    }
}

TEST_F(DcmElemCallsTest, IntegersReadAndAppendWithRanges) {
    Make(0x00280010, "");
    for (int32_t v : {1, 2, 3}) EXPECT_EQ(DcmAppendElemInt(&elem_, v, 2, 0), DcmSuccess);
    int32_t value = 0;
    // Values are numbered from 0, so 2 is the third and last one here and 3 lies past the end. The
    // next argument, also 2, selects little endian.
    EXPECT_EQ(DcmGetElemInt(&elem_, &value, 2, 2, 0), DcmSuccess);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(DcmGetElemInt(&elem_, &value, 3, 2, 0), DcmVRNotMatch);  // 1110
    // 70000 is above the 65535 that 16 bits hold; the refused append must leave the three stored
    // values as they were.
    EXPECT_EQ(DcmAppendElemInt(&elem_, 70000, 2, 0), DcmValueNotMatch);
    EXPECT_EQ(Value(), std::string("\x01\x00\x02\x00\x03\x00", 6));
    // A negative number is accepted for US but loses its sign: -1 is stored as FF FF and reads
    // back as 65535.
    EXPECT_EQ(DcmAppendElemInt(&elem_, -1, 2, 0), DcmSuccess);
    EXPECT_EQ(DcmGetElemInt(&elem_, &value, 3, 2, 0), DcmSuccess);
    EXPECT_EQ(value, 65535);
    // Index 4 (big endian) reads the stored bytes swapped.
    EXPECT_EQ(DcmGetElemInt(&elem_, &value, 0, 4, 0), DcmSuccess);
    // The first value is stored as 01 00, which read as big endian is 0x0100, or 256.
    EXPECT_EQ(value, 256);
    DcmFreeElem(&elem_);

    Make(0x00280106, "");  // XS takes the signed range
    EXPECT_EQ(DcmAppendElemInt(&elem_, -5, 2, 0), DcmSuccess);
    // 40000 would fit an unsigned 16-bit value but exceeds 32767, the signed limit used for XS.
    EXPECT_EQ(DcmAppendElemInt(&elem_, 40000, 2, 0), DcmValueNotMatch);
    EXPECT_EQ(DcmGetElemInt(&elem_, &value, 0, 2, 0), DcmSuccess);
    EXPECT_EQ(value, -5);
}

TEST_F(DcmElemCallsTest, IsAndDsAppendAsText) {
    Make(0x00200013, "12");
    EXPECT_EQ(DcmAppendElemInt(&elem_, 345, 2, 0), DcmSuccess);
    EXPECT_EQ(Value(), "12\\345");
    DcmFreeElem(&elem_);
    Make(0x00200013, "12");
    // The joined text has 5 characters, so a blank makes the length even; with 345 above it had 6
    // and needed none.
    EXPECT_EQ(DcmAppendElemInt(&elem_, 45, 2, 0), DcmSuccess);
    EXPECT_EQ(Value(), "12\\45 ");
    EXPECT_EQ(DcmAppendElemInt(&elem_, 6, 2, 0), DcmSuccess);  // the pad blank goes first
    EXPECT_EQ(Value(), "12\\45\\6 ");
    DcmFreeElem(&elem_);

    Make(0x00281050, "");
    EXPECT_EQ(DcmAppendElemDouble(&elem_, 1.0 / 3.0, 2, 0), DcmSuccess);
    // DS text may have at most 16 characters. For a third that leaves 14 digits after "0.", hence
    // the tolerance of 1e-14 below.
    EXPECT_LE(Value().size(), 16u);
    double d = 0;
    EXPECT_EQ(DcmGetElemDouble(&elem_, &d, 0, 2, 0), DcmSuccess);
    EXPECT_NEAR(d, 1.0 / 3.0, 1e-14);
}

TEST_F(DcmElemCallsTest, AttributeTagReadsElementFirst) {
    Make(0x00041511, std::string("\x08\x00\x50\x11", 4));
    int32_t value = 0;
    EXPECT_EQ(DcmGetElemInt(&elem_, &value, 0, 2, 0), DcmSuccess);
    // The bytes are group 0008 and element 1150, each in little endian. Read as one 32-bit number,
    // the element lands in the upper half and the group in the lower; appending that number writes
    // the same four bytes again.
    EXPECT_EQ(static_cast<uint32_t>(value), 0x11500008u);
    EXPECT_EQ(DcmAppendElemInt(&elem_, value, 2, 0), DcmSuccess);
    EXPECT_EQ(Value(), std::string("\x08\x00\x50\x11\x08\x00\x50\x11", 8));
}

TEST_F(DcmElemCallsTest, SequencesListsAndLookups) {
    DcmHandle list;
    ASSERT_EQ(DcmCreateElemList(&list), DcmSuccess);
    DcmHandle seq;
    ASSERT_EQ(DcmCreateElem(&seq, 0x00186011, 0), DcmSuccess);
    ASSERT_EQ(DcmPushElem(&list, &seq), DcmSuccess);
    for (int i = 0; i < 2; ++i) {
        DcmHandle item;
        ASSERT_EQ(DcmCreateElemList(&item), DcmSuccess);
        // The item is given to the list, not to the sequence handle, and joins the sequence just
        // pushed. From here on the list owns it, so no item is freed in this test.
        ASSERT_EQ(DcmPushSQItem(&list, &item), DcmSuccess);
    }
    DcmHandle found;
    ASSERT_EQ(DcmFindElem(&list, 0x00186011, &found), DcmSuccess);
    uint32_t count = 0;
    EXPECT_EQ(DcmGetElemSQCount(&found, &count), DcmSuccess);
    EXPECT_EQ(count, 2u);
    DcmHandle item;
    EXPECT_EQ(DcmGetElemSQItem(&found, 1, &item), DcmSuccess);
    EXPECT_EQ(DcmGetElemSQItem(&found, 0, &item), DcmElemListTypeError);  // filled handle
    DcmHandle other;
    // Items count from 0, so with two of them index 2 is out of range; the handle is empty here,
    // which leaves the index as the reason for the refusal.
    EXPECT_EQ(DcmGetElemSQItem(&found, 2, &other), DcmElemListTypeError);
    DcmHandle missing;
    EXPECT_EQ(DcmFindElem(&list, 0x00100010, &missing), DcmElemNotInList);

    DcmHandle popped;
    ASSERT_EQ(DcmPopElem(&list, &popped), DcmSuccess);  // the computed group length first
    uint32_t tag = 0;
    EXPECT_EQ(DcmGetElemTag(&popped, &tag), DcmSuccess);
    EXPECT_EQ(tag, 0x00180000u);
    DcmFreeElem(&popped);
    // This pop yields the sequence itself. Popped elements belong to the caller, who frees each
    // one, which also empties the handle for the next pop.
    ASSERT_EQ(DcmPopElem(&list, &popped), DcmSuccess);
    DcmFreeElem(&popped);
    EXPECT_EQ(DcmPopElem(&list, &popped), DcmNoElemIn);
    DcmFreeElemList(&list);

    char name[kDcmTagNameCapacity] = "unchanged";
    uint16_t vr = 1;
    // An unknown tag is still a success: the VR becomes 0 and the name buffer is not written, so
    // callers must fill it beforehand.
    EXPECT_EQ(DcmGetTagNameAndVR(0x00091001, name, sizeof name, &vr), DcmSuccess);
    EXPECT_EQ(vr, 0);
    EXPECT_STREQ(name, "unchanged");
    char small[5] = {};
    EXPECT_EQ(DcmGetTagNameAndVR(0x00186011, small, sizeof small, &vr), DcmSuccess);
    EXPECT_STREQ(small, "Sequ");  // cut to the capacity given
}

TEST_F(DcmElemCallsTest, FileReaderStartRules) {
    testsupport::TempDir dir;
    // A raw implicit data set: Rows 64.
    const std::string rows("\x28\x00\x10\x00\x02\x00\x00\x00\x40\x00", 10);
    struct Case { std::string bytes; int rc; int32_t index; };
    const std::string preamble = std::string(128, '\0') + "DICM";
    // The meta element is explicit little endian even though the UID in it names big endian for
    // the data set. Its length 0x14 is 20: 19 characters and a zero pad.
    const std::string bigEndianMeta =
        std::string("\x02\x00\x10\x00UI\x14\x00", 8) + "1.2.840.10008.1.2.2" + std::string(1, '\0');
    const std::string bigEndianRows("\x00\x28\x00\x10US\x00\x02\x00\x40", 10);
    // The second case has no DICM mark but is long enough to be tried as raw data: 10 bytes of
    // Rows, an 8-byte header and 130 bytes of value make 148. The third starts with preamble and
    // mark.
    const Case cases[] = {
        {rows, DcmNoDicomFile, 0},  // shorter than 132 bytes
        {rows + std::string("\x10\x00\x10\x00\x82\x00\x00\x00", 8) + std::string(130, 'A'), DcmSuccess, 2},
        {preamble + bigEndianMeta + bigEndianRows, DcmSuccess, 4},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        const auto path = dir / ("f" + std::to_string(n++));
        testsupport::WriteFile(path, c.bytes);
        DcmHandle list;
        int32_t index = -1;
        ASSERT_EQ(DcmReadFileToElemList(path.c_str(), &list, &index), c.rc);
        if (c.rc != DcmSuccess) continue;
        EXPECT_EQ(index, c.index);
        DcmHandle elem;
        ASSERT_EQ(DcmFindElem(&list, 0x00280010, &elem), DcmSuccess);
        int32_t value = 0;
        // The index reported by the reader must go along with each typed read, since values keep
        // the file's byte order: 00 40 is 64 in big endian but 16384 in little endian.
        EXPECT_EQ(DcmGetElemInt(&elem, &value, 0, index, 0), DcmSuccess);
        EXPECT_EQ(value, 64);
        // The copy refers to the same list, so reading into it is refused, and only one of the two
        // handles may be freed.
        DcmHandle again = list;
        EXPECT_EQ(DcmReadFileToElemList(path.c_str(), &again, &index), DcmElemListTypeError);
        DcmFreeElemList(&list);
    }
}

}  // namespace
