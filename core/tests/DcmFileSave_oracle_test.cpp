// Element lists and trees saved as Part 10 files, read back by DCMTK's dcmdump.
#include "core/DcmFileSave.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "core/DcmError.h"
#include "core/DcmFile.h"
#include "core/upperlayer/DcmImplementation.h"
#include "core/upperlayer/tests/AssocTestSupport.h"
#include "testsupport/Oracle.h"

namespace {

namespace fs = std::filesystem;

// Tag ("gggg,eeee") to value text of every top-level element of a dcmdump listing.
struct Dump {
    std::map<std::string, std::string> values;
    std::string err;
    // Stays -1 until DumpFile stores the exit code of dcmdump, so an unfilled Dump can't pass for
    // a successful run.
    int exitCode = -1;
};

// Runs dcmdump twice on the same file. The quiet run with +L supplies the listing to parse, with
// long values in full; the plain run supplies the exit code and the warnings, which -q would
// suppress.
Dump DumpFile(const fs::path& path) {
    const auto result = testsupport::Run({"dcmdump", "-q", "+L", path.string()});
    const auto full = testsupport::Run({"dcmdump", path.string()});  // warnings go to stderr
    Dump dump;
    dump.exitCode = full.exitCode;
    dump.err = full.err;
    // Anchored at the opening parenthesis, so the indented elements inside sequences don't match.
    // Group 1 is the tag; the value lands in group 3 (bracketed text), 4 (a UID name after "=") or
    // 6 (a bare token). For "(0010,0010) PN [Doe^Jane]" group 3 holds "Doe^Jane". The "no value"
    // form must stand before the bare token, which would otherwise take "(no" as the value.
    static const std::regex line(R"(^\(([0-9a-f]{4},[0-9a-f]{4})\) [A-Za-z]{2} (\[([^\]]*)\]|=(\S+)|(\(no value available\))|(\S+)).*)");
    std::istringstream in(result.out);
    std::string text;
    std::smatch match;
    while (std::getline(in, text)) {
        if (!std::regex_match(text, match, line)) continue;
        // An element without a value matches group 5 only; group 6 is then unmatched and gives an
        // empty string, so the tag is still recorded.
        std::string value = match[3].matched ? match[3].str() : match[4].matched ? match[4].str() : match[6].str();
        dump.values[match[1].str()] = value;
    }
    return dump;
}

// A failed ASSERT returns from this helper only, and the caller carries on with the list as it is.
// An empty value adds the element with no value set.
void AddText(DcmHandle& list, uint32_t tag, const char* vr, const std::string& value) {
    DcmHandle elem;
    ASSERT_EQ(DcmCreateElem(&elem, tag, DcmVRCode(vr[0], vr[1])), 0);
    if (!value.empty()) {
        ASSERT_EQ(DcmSetElemValue(&elem, value.data(), static_cast<uint32_t>(value.size()), 3, 0), 0);
    }
    ASSERT_EQ(DcmAddElem(&list, &elem), 0);
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. The list has no group
// 0002, so the meta elements found in a saved file come from the saver. The class UID has 25
// characters, an odd length that DICOM requires to be padded. The caller frees the list.
DcmHandle SmallList() {
    DcmHandle list;
    EXPECT_EQ(DcmCreateElemList(&list), 0);
    AddText(list, 0x00080016, "UI", "1.2.840.10008.5.1.4.1.1.7");
    AddText(list, 0x00080018, "UI", "1.2.826.0.1.3680043.9.7433.3.1");
    AddText(list, 0x00100010, "PN", "Doe^Jane");
    AddText(list, 0x00100020, "LO", "ID-9");
    return list;
}

class DcmFileSaveTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { DcmSetVRCallback(assoctest::SmallDictionary); }
    // A fatal failure here keeps the test body from running.
    void SetUp() override {
        ASSERT_TRUE(testsupport::RequireTool("dcmdump"));
        ASSERT_TRUE(testsupport::RequireTool("dump2dcm"));
    }
    // gtest builds a new fixture object for each test, so file names can repeat between tests.
    testsupport::TempDir dir_;
};

}  // namespace

TEST_F(DcmFileSaveTest, ElementListFilesInEachEncoding) {
    // The index selects the transfer syntax. An empty or null title is written as "NOAE", and the
    // 20-character one is cut to the 16 that an AE value may hold, "TWENTY_CHARS_TIT".
    struct Case {
        int32_t index;
        const char* title;
        const char* transferSyntax;
        const char* sourceTitle;
    } cases[] = {
        {3, "", "LittleEndianExplicit", "NOAE"},
        {2, nullptr, "LittleEndianImplicit", "NOAE"},
        {4, "TWENTY_CHARS_TITLE_X", "BigEndianExplicit", "TWENTY_CHARS_TIT"},
        {22, "STATION", "JPEGLossless:Non-hierarchical-1stOrderPrediction", "STATION"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const fs::path path = dir_ / ("list" + std::to_string(c.index) + ".dcm");
        DcmHandle list = SmallList();
        ASSERT_EQ(DcmSaveElemList(path.c_str(), &list, c.index, c.title), 0);
        DcmFreeElemList(&list);
        const Dump dump = DumpFile(path);
        EXPECT_EQ(dump.exitCode, 0);
        EXPECT_EQ(dump.err, "");
        // The whole map is compared, so an unexpected extra element fails as much as a missing
        // one. dcmdump prints UIDs it knows by name, hence the class by name and the instance in
        // digits. (0002,0002) and (0002,0003) must repeat the list's (0008,0016) and (0008,0018).
        const std::map<std::string, std::string> expected = {
            {"0002,0001", "00\\01"},
            {"0002,0002", "SecondaryCaptureImageStorage"},
            {"0002,0003", "1.2.826.0.1.3680043.9.7433.3.1"},
            {"0002,0010", c.transferSyntax},
            {"0002,0012", ImplementationClassUID},
            {"0002,0013", "KELVO_V01.00"},
            {"0002,0016", c.sourceTitle},
            {"0008,0016", "SecondaryCaptureImageStorage"},
            {"0008,0018", "1.2.826.0.1.3680043.9.7433.3.1"},
            {"0010,0010", "Doe^Jane"},
            {"0010,0020", "ID-9"},
        };
        std::map<std::string, std::string> got = dump.values;
        // Group lengths are left out of the comparison; erasing a tag that is absent does nothing.
        got.erase("0002,0000");
        got.erase("0008,0000");
        got.erase("0010,0000");
        EXPECT_EQ(got, expected);
    }
}

TEST_F(DcmFileSaveTest, ElementListRefusals) {
    DcmHandle list = SmallList();
    const fs::path path = dir_ / "x.dcm";
    EXPECT_EQ(DcmSaveElemList(path.c_str(), &list, 522, "AE"), DcmDataInputError);
    EXPECT_EQ(DcmSaveElemList("", &list, 3, "AE"), DcmDataInputError);
    EXPECT_EQ(DcmSaveElemList(nullptr, &list, 3, "AE"), DcmDataInputError);
    // Carries the real list under the wrong type, so the refusal must come from the handle's type.
    // It only borrows the object, which is freed once, through list.
    DcmHandle notList{DcmHandleElem, list.object};
    EXPECT_EQ(DcmSaveElemList(path.c_str(), &notList, 3, "AE"), DcmElemListTypeError);
    EXPECT_EQ(DcmSaveElemList((dir_ / "no-such-folder" / "x.dcm").c_str(), &list, 3, "AE"), DcmNoDicomFile);
    // Covers the refused calls that were given this path: the bad index and the wrong handle type.
    EXPECT_FALSE(fs::exists(path));
    DcmFreeElemList(&list);
}

TEST_F(DcmFileSaveTest, SecondaryCaptureGetsWhatItLacksAndNewUids) {
    // Holds just a class and pixel data, so patient, study, series and instance attributes have to
    // come from the saver.
    testsupport::WriteFile(dir_ / "bare.dump",
                           "(0002,0010) UI =LittleEndianExplicit\n"
                           "(0008,0016) UI =SecondaryCaptureImageStorage\n"
                           "(7fe0,0010) OB 01\\02\\03\\04\n");
    const fs::path bare = dir_ / "bare.dcm";
    ASSERT_EQ(testsupport::Run({"dump2dcm", (dir_ / "bare.dump").string(), bare.string()}).exitCode, 0);
    DcmElemNode* tree = nullptr;
    DcmFileHeader header;
    DcmDiagText diag;
    ASSERT_EQ(DcmReadFile(bare.c_str(), &tree, &header, &diag, nullptr), 0) << diag.str();
    // Drop the meta group: the saver builds its own.
    DcmElemNode* dataSet = tree;
    while (dataSet != nullptr && dataSet->group == 0x0002) dataSet = dataSet->next;

    const fs::path first = dir_ / "sc1.dcm";
    const fs::path second = dir_ / "sc2.dcm";
    ASSERT_EQ(DcmSaveAsSecondaryCapture(first.c_str(), dataSet, 3, "ANALYSER", 0), 0);
    // Saves the same nodes again. Since existing UIDs are kept, as the third save below shows, the
    // differing UIDs checked later also prove that the first save left none of its own in dataSet.
    ASSERT_EQ(DcmSaveAsSecondaryCapture(second.c_str(), dataSet, 3, "ANALYSER", 0), 0);
    EXPECT_EQ(DcmSaveAsSecondaryCapture("", dataSet, 3, "ANALYSER", 0), DcmDataInputError);
    // This call and the next name a file already saved; it is dumped only afterwards, so a refusal
    // that damaged it would show.
    EXPECT_EQ(DcmSaveAsSecondaryCapture(first.c_str(), nullptr, 3, "ANALYSER", 0), DcmDataInputError);
    EXPECT_EQ(DcmSaveAsSecondaryCapture(first.c_str(), dataSet, 0, "ANALYSER", 0), DcmDataInputError);

    const Dump a = DumpFile(first);
    const Dump b = DumpFile(second);
    for (const Dump* dump : {&a, &b}) {
        EXPECT_EQ(dump->exitCode, 0);
        EXPECT_EQ(dump->err, "");
        for (const char* tag : {"0010,0010", "0010,0020", "0010,0030", "0010,0040", "0020,000d", "0008,0020",
                                "0008,0030", "0008,0090", "0020,0010", "0008,0050", "0008,0060", "0020,000e",
                                "0020,0011", "0020,0060", "0008,0064", "0020,0013", "0020,0020", "0008,0023",
                                "0008,0033", "0008,0016", "0008,0018", "7fe0,0010"}) {
            // Checks presence only: an element with an empty value counts too.
            EXPECT_EQ(dump->values.count(tag), 1u) << tag;
        }
        EXPECT_EQ(dump->values.at("0008,0060"), "OT");
        EXPECT_EQ(dump->values.at("0008,0064"), "DI");
        EXPECT_EQ(dump->values.at("0008,0016"), "SecondaryCaptureImageStorage");
        // The bare file has no instance UID, so the generated one must reach both the meta group
        // and the data set.
        EXPECT_EQ(dump->values.at("0002,0003"), dump->values.at("0008,0018"));
        EXPECT_EQ(dump->values.at("0002,0016"), "ANALYSER");
    }
    // Two saved objects never share their study, series or instance.
    for (const char* tag : {"0020,000d", "0020,000e", "0008,0018"}) {
        EXPECT_FALSE(a.values.at(tag).empty()) << tag;
        EXPECT_NE(a.values.at(tag), b.values.at(tag)) << tag;
        // rfind with position 0 returns 0 only when the UID begins with this prefix, so anything
        // else passes.
        EXPECT_NE(a.values.at(tag).rfind("1.2.3.4.5.6.", 0), 0u) << tag;
    }

    // A tree that has every attribute keeps its own values and gets nothing added.
    DcmElemNode* full = nullptr;
    // A second header, because the first still holds what its own read gave it until the end of
    // the test.
    DcmFileHeader fullHeader;
    ASSERT_EQ(DcmReadFile(first.c_str(), &full, &fullHeader, &diag, nullptr), 0) << diag.str();
    DcmElemNode* fullSet = full;
    while (fullSet != nullptr && fullSet->group == 0x0002) fullSet = fullSet->next;
    const fs::path third = dir_ / "sc3.dcm";
    ASSERT_EQ(DcmSaveAsSecondaryCapture(third.c_str(), fullSet, 3, "ANALYSER", 0), 0);
    const Dump c = DumpFile(third);
    // Nothing is erased here, so the UIDs, the meta group and any group lengths listed must match
    // as well.
    EXPECT_EQ(c.values, a.values);

    // Freed from the head, since dataSet and fullSet point into these lists and freeing from there
    // would miss the meta nodes.
    DcmFreeElemNodes(tree);
    DcmFreeFileHeader(&header);
    DcmFreeElemNodes(full);
    DcmFreeFileHeader(&fullHeader);
}
