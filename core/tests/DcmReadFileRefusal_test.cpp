// Damaged files that the element-list file reader refuses: each way out must leave nothing behind
// (the sanitizer tree runs this with leak detection).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/DcmElemCalls.h"
#include "core/DcmElemNode.h"
#include "core/DcmError.h"
#include "core/DcmHandle.h"
#include "core/DcmVRSource.h"
#include "testsupport/Oracle.h"

namespace {

// Stands in for a full dictionary with a linear search over seven rows. Group and element are
// joined into one number first, so (0028,0010) becomes 0x00280010 and finds "US". A hit returns 0;
// a miss sets the VR to 0 and returns 1.
int SmallDictionary(uint16_t group, uint16_t element, uint16_t* vr, char* name, size_t capacity) {
    struct Row { uint32_t tag; const char* vr; };
    static const Row kRows[] = {
        {0x00020010, "UI", }, {0x00080018, "UI"}, {0x00081115, "SQ"}, {0x00081150, "UI"},
        {0x00100010, "PN"}, {0x00280010, "US"}, {0x7FE00010, "OW"},
    };
    const uint32_t tag = (static_cast<uint32_t>(group) << 16) | element;
    for (const Row& row : kRows) {
        if (row.tag != tag) continue;
        *vr = DcmVRCode(row.vr[0], row.vr[1]);
        // The name buffer is optional. When there is one, it gets just a terminator and reads as
        // an empty string.
        if (name != nullptr && capacity != 0) name[0] = '\0';
        return 0;
    }
    *vr = 0;
    return 1;
}

std::string U16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
std::string U32(uint32_t v) { return U16(static_cast<uint16_t>(v & 0xFFFF)) + U16(static_cast<uint16_t>(v >> 16)); }
// Group and element are each written low byte first, group leading, so (FFFE,E000) becomes FE FF
// 00 E0. U32 on the joined tag would put the element first.
std::string Tag(uint16_t g, uint16_t e) { return U16(g) + U16(e); }
// Eight header bytes, then the value, with the length taken from the value itself. That length
// field has 16 bits, so a value must stay below 65536 bytes, and the caller pads it to an even
// size.
std::string Short(uint16_t g, uint16_t e, const char* vr, const std::string& v) {
    return Tag(g, e) + std::string(vr, 2) + U16(static_cast<uint16_t>(v.size())) + v;
}
// Twelve header bytes without a value: the length is whatever the caller claims, which lets a case
// announce more bytes than follow.
std::string Long(uint16_t g, uint16_t e, const char* vr, uint32_t length) {
    return Tag(g, e) + std::string(vr, 2) + U16(0) + U32(length);
}
std::string Item(uint32_t length) { return Tag(0xFFFE, 0xE000) + U32(length); }

class FileReaderRefusals : public ::testing::Test {
protected:
    // Calls such as DcmFreeElemList refuse to work without a VR source, so the table is registered
    // before the test body runs.
    void SetUp() override { DcmSetVRCallback(&SmallDictionary); }
    void TearDown() override { DcmSetVRCallback(nullptr); }
};

TEST_F(FileReaderRefusals, DamagedFilesAreRefusedWithEverythingFreed) {
    const std::string preamble = std::string(128, '\0') + "DICM";
    // Explicit VR little endian, matching the headers that Short and Long build. The UID has 19
    // characters, so one NUL makes it even.
    const std::string meta = Short(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1" + std::string(1, '\0'));
    const std::string uid = Short(0x0008, 0x0018, "UI", "1.2.3.4" + std::string(1, '\0'));
    const std::string name = Short(0x0010, 0x0010, "PN", "Doe^John");
    // Elements read before the damage, items and values included, must all be released.
    const std::string sequence = Long(0x0008, 0x1115, "SQ", 0xFFFFFFFFu) + Item(0xFFFFFFFFu) +
                                 Short(0x0008, 0x1150, "UI", "1.2" + std::string(1, '\0')) + Tag(0xFFFE, 0xE00D) + U32(0) +
                                 Tag(0xFFFE, 0xE0DD) + U32(0);
    // Ends exactly on an element boundary, so bytes appended by a case are read as the start of a
    // new element.
    const std::string good = preamble + meta + uid + sequence + name;
    // In "value cut short", substr(0, 6) keeps tag and VR, and U16(40) then promises 40 bytes
    // where two follow.
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"value cut short", good + Short(0x0028, 0x0010, "US", "").substr(0, 6) + U16(40) + "ab"},
        {"header cut short", good + Tag(0x0028, 0x0010) + "U"},
        {"defined sequence longer than the file", good + Long(0x0008, 0x1115, "SQ", 400) + Item(8) + name},
        {"item longer than its sequence", preamble + meta + uid + Long(0x0008, 0x1115, "SQ", 16) + Item(400) + name},
        {"not an item in a sequence", preamble + meta + uid + Long(0x0008, 0x1115, "SQ", 0xFFFFFFFFu) +
                                          Tag(0xFFFE, 0xE0AA) + U32(0) + name},
        {"fragment longer than the file", good + Long(0x7FE0, 0x0010, "OB", 0xFFFFFFFFu) + Item(0) + Item(900) + "xx"},
        {"pixel data never closed", good + Long(0x7FE0, 0x0010, "OB", 0xFFFFFFFFu) + Item(0) + Item(2) + "xx"},
        {"unknown transfer syntax", preamble + Short(0x0002, 0x0010, "UI", "1.2.3.99") + uid + sequence + name},
    };
    testsupport::TempDir dir;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = dir.path() / ("damaged" + std::to_string(n++));
        testsupport::WriteFile(path, c.bytes);
        DcmHandle list;
        int32_t index = -1;
        EXPECT_EQ(DcmReadFileToElemList(path.c_str(), &list, &index), DcmNoDicomFile);
        // The refused list stays empty, so the loop has nothing to free.
        EXPECT_EQ(list.object, nullptr);
    }
    // The sound start of them all is read.
    const auto path = dir.path() / "good";
    // Reading this file shows that the refusals above come from the damage and not from the shared
    // beginning.
    testsupport::WriteFile(path, good);
    DcmHandle list;
    int32_t index = -1;
    ASSERT_EQ(DcmReadFileToElemList(path.c_str(), &list, &index), DcmSuccess);
    DcmFreeElemList(&list);
}

}  // namespace
