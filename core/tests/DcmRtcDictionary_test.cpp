/*
 * Checks loading of tag dictionaries from text and binary files, and the VR lookups made on the
 * resulting tables. Most tests write a small file into a temporary directory, load it into a
 * dictionary of their own and query it through Lookup or the table itself. Lookups have three
 * outcomes: false with VR 0 when nothing is loaded, true with the VR for a listed tag, and true
 * with kDcmRtcVRUnknown for an unlisted one. The process-wide instance must stay unloaded here,
 * because one test expects to find it empty.
 */
#include "core/DcmRtcDictionary.h"

#include "core/DcmElem.h"

#include "testsupport/Oracle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Puts the first letter in the high byte: "PN" gives 0x504E.
constexpr uint16_t VR(const char* two) { return static_cast<uint16_t>((two[0] << 8) | two[1]); }

// Overwrites four existing bytes, low byte first, so the string must already reach at + 4.
// MakeBinary uses it to fill header fields once the offsets are known.
void PutU32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
void AddU16(std::string& s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}

struct BinEntry {
    uint16_t group, element;
    const char* vr;
    const char* description;
};

// A binary dictionary laid out as the format describes: 1024-byte header, tag array, entry
// array, descriptions.
std::string MakeBinary(const std::vector<BinEntry>& entries, bool withTexts = true, size_t cutTexts = 0) {
    // Header fields left alone stay zero. The count is at 12, followed by offset and byte size
    // pairs for the tags at 16, the entries at 24 and the descriptions at 32.
    std::string file(1024, '\0');
    std::memcpy(file.data(), "#!BinRTC", 8);
    const auto n = static_cast<uint32_t>(entries.size());
    PutU32(file, 12, n);
    PutU32(file, 16, 1024);
    PutU32(file, 20, 4 * n);
    for (const auto& e : entries) {
        // Element before group makes the four bytes one little-endian number: (0028,0010) is
        // stored as 10 00 28 00 and reads as 0x00280010. The entries further down store the group
        // first.
        AddU16(file, e.element);
        AddU16(file, e.group);
    }
    PutU32(file, 24, static_cast<uint32_t>(file.size()));
    PutU32(file, 28, 12 * n);
    for (const auto& e : entries) {
        AddU16(file, e.group);
        AddU16(file, e.element);
        AddU16(file, VR(e.vr));
        // Six bytes of group, element and VR plus these six give the 12 bytes per entry announced
        // in the header. The filler is not zero, so a loader that used it as a text position would
        // fail the description checks.
        file.append(6, '\x7f');  // unused bytes and the file's description field
    }
    if (withTexts) {
        std::string texts;
        // The terminator is copied too, so an empty description still takes one byte and the texts
        // after it keep their place in the sequence.
        for (const auto& e : entries) texts.append(e.description, std::strlen(e.description) + 1);
        texts.resize(texts.size() - cutTexts);
        PutU32(file, 32, static_cast<uint32_t>(file.size()));
        PutU32(file, 36, static_cast<uint32_t>(texts.size()));
        file += texts;
    }
    return file;
}

uint16_t Lookup(const DcmRtcDictionary& d, uint16_t g, uint16_t e, bool* result = nullptr) {
    // A start value that no test expects: if LookupVR left its output untouched, the comparison
    // would fail.
    uint16_t vr = 0xABCD;
    const bool r = d.LookupVR(g, e, vr);
    if (result) *result = r;
    return vr;
}

}  // namespace

TEST(DcmRtcDictionary, ProcessWideInstanceStartsEmpty) {
    DcmRtcDictionary& d = DcmGetRtcDictionary();
    EXPECT_FALSE(d.IsLoaded());
    EXPECT_TRUE(d.KeepsDescriptions());
    for (auto [g, e] : {std::pair<uint16_t, uint16_t>{0x0010, 0x0010}, {0x0008, 0x0016}, {0xFFFE, 0xE000}}) {
        bool result = true;
        EXPECT_EQ(Lookup(d, g, e, &result), 0);
        EXPECT_FALSE(result);
    }
}

TEST(DcmRtcDictionary, TextFileBothFormsAndUnknownTags) {
    testsupport::TempDir dir;
    const auto path = dir / "rtc.txt";
    testsupport::WriteFile(path,
                           "# comment line\n"
                           "(0028,0010) VR=\"US\" VM=\"1\" Keyword=\"Rows\" Name=\"Rows\"\r\n"
                           "(0010,0010) VR=\"PN\" Keyword=\"PatientName\"\n"
                           "(0010,0020) VM=\"1\" no VR on this line\n"
                           "(zz10,0030) VR=\"DA\" Keyword=\"Bad\"\n"
                           "{0x0008, 0x0016, \"UI\", \"SOP Class UID\"},\n"
                           "{ 32, 13,\n"
                           "  'UI', \"Study \\\"Instance\\\" UID\" },\n"
                           "{0x9001, 0x0010, \"LO\", \"Private\"},\n"
                           "  (0010,0040) VR=\"CS\" not at the line start\n");
    DcmRtcDictionary d(true, path.c_str());
    ASSERT_TRUE(d.IsLoaded());
    const auto table = d.Table();
    // Five of the nine entries and remarks count. The comment, the line without a VR, the group
    // "zz10" and the indented line are skipped, while the braced entry spread over two lines
    // counts once. Its decimal 32 and 13 are the tag (0020,000D).
    ASSERT_EQ(table->count(), 5u);

    struct Case {
        uint16_t g, e, vr;
        const char* description;
    };
    const Case cases[] = {
        {0x0028, 0x0010, VR("US"), "Rows"},
        {0x0010, 0x0010, VR("PN"), "PatientName"},
        {0x0008, 0x0016, VR("UI"), "SOP Class UID"},
        {0x0020, 0x000D, VR("UI"), "Study \"Instance\" UID"},
        {0x9001, 0x0010, VR("LO"), "Private"},
    };
    for (const Case& c : cases) {
        bool result = false;
        EXPECT_EQ(Lookup(d, c.g, c.e, &result), c.vr) << std::hex << c.g << "," << c.e;
        EXPECT_TRUE(result);
        const int32_t index = table->Find((uint32_t{c.g} << 16) | c.e);
        ASSERT_GE(index, 0);
        EXPECT_EQ(table->Description(static_cast<uint32_t>(index)), c.description);
    }
    DcmElem elem(0x0010, 0x0010, 0, false);
    EXPECT_TRUE(d.LookupVR(elem));
    EXPECT_EQ(elem.vr, VR("PN"));
    // The last two tags do appear in the file, but on skipped lines, so they are answered like a
    // tag that was never listed.
    for (auto [g, e] : {std::pair<uint16_t, uint16_t>{0x0010, 0x0011}, {0x0010, 0x0020}, {0x0010, 0x0040}}) {
        bool result = false;
        EXPECT_EQ(Lookup(d, g, e, &result), kDcmRtcVRUnknown);
        EXPECT_TRUE(result);
    }
    // Ascending by unsigned tag: the private group 9001 comes last.
    EXPECT_EQ(table->tags().back(), 0x90010010u);
}

TEST(DcmRtcDictionary, DescriptionsOnlyWhenKept) {
    testsupport::TempDir dir;
    const auto path = dir / "rtc.txt";
    testsupport::WriteFile(path, "(0028,0010) VR=\"US\" Keyword=\"Rows\"\n");
    DcmRtcDictionary d(false, path.c_str());
    ASSERT_TRUE(d.IsLoaded());
    EXPECT_EQ(Lookup(d, 0x0028, 0x0010), VR("US"));
    // Index 0 is valid here, so the empty text comes from the false passed to the constructor,
    // while the VR is still kept.
    EXPECT_EQ(d.Table()->Description(0), "");
}

TEST(DcmRtcDictionary, FailedLoadsKeepThePreviousTable) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir / "good.txt", "(0010,0010) VR=\"PN\" Keyword=\"PatientName\"\n");
    testsupport::WriteFile(dir / "useless.txt", "nothing here\n[RegDcmElem]\n\n");
    testsupport::WriteFile(dir / "longline.txt", "(0010,0020) VR=\"LO\" " + std::string(1100, 'x') + "\n");
    testsupport::WriteFile(dir / "shortbin.txt", "#!BinRTC and far too short\n");
    std::string impossible = MakeBinary({{0x0010, 0x0010, "PN", ""}});
    // Four bytes for each of 0x40000000 tags make exactly 2^32, which is 0 in 32 bits, and the
    // 12-byte entries wrap to 0 as well. A size check must therefore use wider arithmetic or
    // divide.
    PutU32(impossible, 12, 0x40000000);  // a billion entries in a file of one
    testsupport::WriteFile(dir / "impossible.bin", impossible);

    DcmRtcDictionary d;
    ASSERT_EQ(d.LoadText((dir / "good.txt").string()), 1);
    EXPECT_EQ(d.LoadText((dir / "useless.txt").string()), 0);
    EXPECT_EQ(d.LoadText((dir / "longline.txt").string()), 0);
    EXPECT_EQ(d.LoadText((dir / "missing.txt").string()), 0);
    EXPECT_EQ(d.LoadText((dir / "shortbin.txt").string()), 0);
    EXPECT_EQ(d.LoadBinary((dir / "impossible.bin").string()), 0);
    EXPECT_EQ(d.LoadBinary((dir / "missing.bin").string()), 0);
    // A load has to finish reading before it replaces the table, otherwise one of the seven
    // attempts would have lost this entry.
    EXPECT_EQ(Lookup(d, 0x0010, 0x0010), VR("PN"));
    EXPECT_EQ(d.Table()->count(), 1u);

    d.Clear();
    EXPECT_FALSE(d.IsLoaded());
    // After Clear the answer is 0 again, not kDcmRtcVRUnknown, which is kept for a loaded table
    // that lacks the tag.
    EXPECT_EQ(Lookup(d, 0x0010, 0x0010), 0);
}

TEST(DcmRtcDictionary, BinaryFileThroughTheTextLoader) {
    testsupport::TempDir dir;
    const auto path = dir / "rtc.bin";
    testsupport::WriteFile(path, MakeBinary({{0x0008, 0x0016, "UI", "SOP Class UID"},
                                             {0x0010, 0x0010, "PN", ""},
                                             {0x0028, 0x0010, "US", "Rows"},
                                             {0x8000, 0x0001, "OB", "High group"}}));
    // The same constructor call as for a text file, so the loader has to recognise the binary
    // format by its content.
    DcmRtcDictionary d(true, path.c_str());
    ASSERT_TRUE(d.IsLoaded());
    const auto table = d.Table();
    ASSERT_EQ(table->count(), 4u);
    EXPECT_EQ(Lookup(d, 0x0010, 0x0010), VR("PN"));
    EXPECT_EQ(Lookup(d, 0x8000, 0x0001), VR("OB"));
    EXPECT_EQ(Lookup(d, 0x0028, 0x0011), kDcmRtcVRUnknown);
    EXPECT_EQ(table->Description(0), "SOP Class UID");
    EXPECT_EQ(table->Description(1), "");
    // The empty text at index 1 must use up its own terminator, or this description would be off
    // by one. Group 0x8000 stays last because tags compare as unsigned.
    EXPECT_EQ(table->Description(3), "High group");
}

TEST(DcmRtcDictionary, BinaryDescriptionsEndingEarlyAndUnsortedTags) {
    testsupport::TempDir dir;
    // The description block stops inside the third text: the last two entries get none.
    testsupport::WriteFile(dir / "cut.bin", MakeBinary({{0x0008, 0x0016, "UI", "One"},
                                                        {0x0010, 0x0010, "PN", "Two"},
                                                        {0x0028, 0x0010, "US", "Three"},
                                                        {0x0028, 0x0011, "US", "Four"}},
                                                       true, 8));
    DcmRtcDictionary d;
    // The texts take 4 + 4 + 6 + 5 = 19 bytes with their terminators. Cutting 8 leaves 11, which
    // ends after "Thr". An unterminated text is dropped whole, yet the load still succeeds.
    ASSERT_EQ(d.LoadBinary((dir / "cut.bin").string()), 1);
    EXPECT_EQ(d.Table()->Description(1), "Two");
    EXPECT_EQ(d.Table()->Description(2), "");
    EXPECT_EQ(d.Table()->Description(3), "");

    // A file whose tags are out of order still answers every lookup.
    testsupport::WriteFile(dir / "unsorted.bin", MakeBinary({{0x0028, 0x0010, "US", ""},
                                                             {0x0008, 0x0016, "UI", ""},
                                                             {0xFFFE, 0xE000, "NA", ""},
                                                             {0x0010, 0x0010, "PN", ""}},
                                                            false));
    // Replaces the table of the first file without a Clear in between. A binary search over the
    // tags in file order could miss some of them, so they have to be sorted or searched another
    // way.
    ASSERT_EQ(d.LoadBinary((dir / "unsorted.bin").string()), 1);
    EXPECT_EQ(Lookup(d, 0x0028, 0x0010), VR("US"));
    EXPECT_EQ(Lookup(d, 0x0008, 0x0016), VR("UI"));
    EXPECT_EQ(Lookup(d, 0xFFFE, 0xE000), VR("NA"));
    EXPECT_EQ(Lookup(d, 0x0010, 0x0010), VR("PN"));
}

TEST(DcmRtcTable, FindOnSmallAndHighGroupTables) {
    const DcmRtcTable empty;
    EXPECT_EQ(empty.Find(0x00100010), -1);

    const DcmRtcTable one({{0x0010, 0x0010, VR("PN"), 0}}, {});
    EXPECT_EQ(one.Find(0x00100010), 0);
    // Probes directly below and above the single entry, and at both ends of the tag range.
    for (uint32_t tag : {0u, 0x0010000Fu, 0x00100011u, 0xFFFFFFFFu}) EXPECT_EQ(one.Find(tag), -1) << tag;

    std::vector<DcmRtcEntry> entries;
    // Groups on both sides of 0x8000, given out of order. A signed comparison would sort 0x8000,
    // 0x8001 and 0xFFFE ahead of 0x0002.
    for (uint16_t g : {0xFFFE, 0x8000, 0x7FE0, 0x0002, 0x8001, 0x0008, 0x7FFF})
        entries.push_back({g, 0x0010, VR("LO"), 0});
    const DcmRtcTable table(entries, {});
    const std::vector<uint32_t> expected = {0x00020010, 0x00080010, 0x7FE00010, 0x7FFF0010,
                                            0x80000010, 0x80010010, 0xFFFE0010};
    EXPECT_EQ(table.tags(), expected);
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(table.Find(expected[i]), static_cast<int32_t>(i));
    // One tag falls between two entries and the next lies before the first, so the search must end
    // without a match in both places.
    EXPECT_EQ(table.Find(0x80000011), -1);
    EXPECT_EQ(table.Find(0x00010000), -1);
}

TEST(DcmRtcDictionary, LookupsWhileAnotherThreadLoadsAndClears) {
    testsupport::TempDir dir;
    const auto path = dir / "rtc.txt";
    testsupport::WriteFile(path, "(0010,0010) VR=\"PN\" Keyword=\"PatientName\"\n");
    DcmRtcDictionary d;
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                // Reset on each round to a value that counts as wrong, so a lookup that writes
                // nothing is noticed. Just 0, for a cleared dictionary, and PN, for a complete
                // table, are accepted.
                uint16_t vr = 1;
                d.LookupVR(0x0010, 0x0010, vr);
                if (vr != 0 && vr != VR("PN")) ++wrong;
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(d.LoadText(path.string()), 1);
        d.Clear();
    }
    // Must come before the joins, since the readers loop until they see it. The joins in turn must
    // finish before the locals that the threads hold by reference go away.
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(wrong.load(), 0);
}
