// Files the core writes from data sets it read, read back by dcmdump: element lists and
// Secondary Capture objects made from files in implicit VR, explicit VR little and big endian
// and with encapsulated pixel data, compared with dcmconv's conversion of the same file; and
// the saves that must refuse rather than write a file that says something else.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/CDcmDictionary.h"
#include "core/DcmElemNode.h"
#include "core/DcmError.h"
#include "core/DcmFile.h"
#include "core/DcmFileSave.h"
#include "core/DcmHandle.h"
#include "core/DcmVRSource.h"
#include "testsupport/Oracle.h"

namespace {

namespace fs = std::filesystem;

fs::path Fixture(const std::string& name) { return testsupport::SourceDir() / "core/tests/data" / name; }

class DcmWriteBackTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CDcmDictionary::CreateInstance();
        ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data/DCMDic.Txt").string()), 1);
        ASSERT_EQ(DcmSetVRCallback(DcmDictGetVRAndName), 0);
    }
    void SetUp() override {
        ASSERT_TRUE(testsupport::RequireTool("dcmdump"));
        ASSERT_TRUE(testsupport::RequireTool("dcmconv"));
    }
    testsupport::TempDir dir_;
};

struct Loaded {
    DcmElemNode* tree = nullptr;
    DcmFileHeader header;
    ~Loaded() {
        DcmFreeElemNodes(tree);
        DcmFreeFileHeader(&header);
    }
    // The data set: the nodes after the meta group.
    const DcmElemNode* DataSet() const {
        const DcmElemNode* node = tree;
        while (node != nullptr && node->group <= 0x0002) node = node->next;
        return node;
    }
};

// The data-set lines of dcmdump's listing of a file brought to undefined lengths without group
// lengths (and to another transfer syntax when an option is given), as dcmconv writes it.
// Fails the test when dcmdump or dcmconv complain about the file.
std::vector<std::string> DataSetLines(const fs::path& file, const fs::path& scratch, const std::string& syntax = "") {
    const auto strict = testsupport::Run({"dcmdump", file.string()});
    EXPECT_EQ(strict.exitCode, 0) << file << "\n" << strict.err;
    EXPECT_EQ(strict.err, "") << file;
    std::vector<std::string> args = {"dcmconv", "-e", "-g"};
    if (!syntax.empty()) args.push_back(syntax);
    args.push_back(file.string());
    args.push_back(scratch.string());
    const auto converted = testsupport::Run(args);
    EXPECT_EQ(converted.exitCode, 0) << file << "\n" << converted.err;
    const auto dump = testsupport::Run({"dcmdump", "+L", scratch.string()});
    static const std::regex skip(R"(^\s*\((0002,[0-9a-f]{4}|[0-9a-f]{4},0000)\).*)");
    std::vector<std::string> lines;
    const size_t start = dump.out.find("# Dicom-Data-Set");
    std::istringstream in(start == std::string::npos ? dump.out : dump.out.substr(start));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#' || std::regex_match(line, skip)) continue;
        lines.push_back(line);
    }
    return lines;
}

struct Source {
    const char* file;
    int32_t index;       // transfer syntax index the data set is saved with
    const char* syntax;  // dcmconv's option for that transfer syntax; empty: the file's own
};

// Native sources in each target encoding (the byte order changes both ways, and values the
// dictionary gives two VRs for are converted as the VR they are written with), and an
// encapsulated source in its own transfer syntax.
const Source kSources[] = {
    {"file/implicit_le.dcm", 2, "+ti"},         {"file/implicit_le.dcm", 4, "+tb"},
    {"file/explicit_le.dcm", 3, "+te"},         {"file/explicit_le.dcm", 4, "+tb"},
    {"file/explicit_be.dcm", 4, "+tb"},         {"file/explicit_be.dcm", 2, "+ti"},
    {"writeback/implicit_ox_xs.dcm", 4, "+tb"}, {"writeback/implicit_ox_xs.dcm", 3, "+te"},
    {"dataset/jpeg_lossless.dcm", 22, ""},      {"dataset/jpeg_baseline.dcm", 5, ""},
};

}  // namespace

TEST_F(DcmWriteBackTest, ElementListsReadBackAsTheToolkitConvertsTheSource) {
    for (const Source& source : kSources) {
        SCOPED_TRACE(std::string(source.file) + " as index " + std::to_string(source.index));
        Loaded in;
        DcmDiagText diag;
        ASSERT_EQ(DcmReadFile(Fixture(source.file).c_str(), &in.tree, &in.header, &diag, nullptr), 0) << diag.str();
        DcmHandle list;
        ASSERT_EQ(DcmNodesToElemList(in.DataSet(), &list, source.index, 0), 0);
        const fs::path saved = dir_ / "list.dcm";
        ASSERT_EQ(DcmSaveElemList(saved.c_str(), &list, source.index, "WRITEBACK"), 0);
        DcmFreeElemList(&list);
        EXPECT_EQ(DataSetLines(saved, dir_ / "ours.dcm"),
                  DataSetLines(Fixture(source.file), dir_ / "theirs.dcm", source.syntax));
    }
}

TEST_F(DcmWriteBackTest, SecondaryCapturesKeepEveryElementOfTheSource) {
    for (const Source& source : kSources) {
        SCOPED_TRACE(std::string(source.file) + " as index " + std::to_string(source.index));
        Loaded in;
        DcmDiagText diag;
        ASSERT_EQ(DcmReadFile(Fixture(source.file).c_str(), &in.tree, &in.header, &diag, nullptr), 0) << diag.str();
        const fs::path saved = dir_ / "sc.dcm";
        ASSERT_EQ(DcmSaveAsSecondaryCapture(saved.c_str(), in.DataSet(), source.index, "WRITEBACK", 0), 0);
        const std::vector<std::string> ours = DataSetLines(saved, dir_ / "ours.dcm");
        const std::set<std::string> have(ours.begin(), ours.end());
        for (const std::string& line : DataSetLines(Fixture(source.file), dir_ / "theirs.dcm", source.syntax)) {
            EXPECT_EQ(have.count(line), 1u) << line;
        }
    }
}

TEST_F(DcmWriteBackTest, PixelDataInTheWrongFormForTheSyntaxIsRefused) {
    // A plain pixel value under an encapsulated transfer syntax, and fragments under a native one.
    Loaded native;
    Loaded encapsulated;
    DcmDiagText diag;
    ASSERT_EQ(DcmReadFile(Fixture("file/explicit_le.dcm").c_str(), &native.tree, &native.header, &diag, nullptr), 0);
    ASSERT_EQ(DcmReadFile(Fixture("dataset/jpeg_lossless.dcm").c_str(), &encapsulated.tree, &encapsulated.header,
                          &diag, nullptr),
              0);
    const struct {
        const Loaded* source;
        int32_t index;
    } cases[] = {{&native, 22}, {&native, 5}, {&encapsulated, 3}, {&encapsulated, 4}, {&encapsulated, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const fs::path saved = dir_ / "refused.dcm";
        DcmHandle list;
        ASSERT_EQ(DcmNodesToElemList(c.source->DataSet(), &list, c.index, 0), 0);
        EXPECT_EQ(DcmSaveElemList(saved.c_str(), &list, c.index, "WRITEBACK"), DcmNoDicomFile);
        DcmFreeElemList(&list);
        EXPECT_EQ(DcmSaveAsSecondaryCapture(saved.c_str(), c.source->DataSet(), c.index, "WRITEBACK", 0),
                  DcmNoDicomFile);
        EXPECT_FALSE(fs::exists(saved));
    }
}

TEST_F(DcmWriteBackTest, DeflatedFileIsNotWrittenBack) {
    // The reader cannot inflate the data set; writing what it made of it would change the file.
    Loaded in;
    DcmDiagText diag;
    (void)DcmReadFile(Fixture("writeback/deflated.dcm").c_str(), &in.tree, &in.header, &diag, nullptr);  // partial read
    ASSERT_NE(in.tree, nullptr);
    const fs::path target = dir_ / "deflated.dcm";
    testsupport::WriteFile(target, "earlier file");
    EXPECT_EQ(DcmWriteFile(target.c_str(), in.tree, &in.header), DcmTransferSyntaxNotSupported);
    EXPECT_EQ(testsupport::ReadFile(target), "earlier file");
    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(dir_.path())) left.push_back(entry.path());
    EXPECT_EQ(left, std::vector<fs::path>{target});
}
