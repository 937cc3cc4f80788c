// Files read and written back by the core, checked with the DICOM toolkit: a file read and
// written again is byte for byte the same (its group lengths were correct), dcmdump reads it
// without a warning, and a data set written in each of the three encodings reads back in
// dcmdump with the elements dcmconv gives for the same conversion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/CDcmDictionary.h"
#include "core/DcmElemNode.h"
#include "core/DcmFile.h"
#include "core/DcmVRSource.h"
#include "testsupport/Oracle.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempDir;

class DcmFileOracleTest : public ::testing::Test {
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
};

std::vector<fs::path> Fixtures(const std::string& folder) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(testsupport::SourceDir() / folder)) {
        if (e.path().extension() == ".dcm") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct Loaded {
    DcmElemNode* tree = nullptr;
    DcmFileHeader header;
    ~Loaded() {
        DcmFreeElemNodes(tree);
        DcmFreeFileHeader(&header);
    }
};

// dcmdump's text of a file; fails the test on a warning or error.
std::string Dump(const fs::path& p) {
    const auto r = testsupport::Run({"dcmdump", "+L", p.string()});
    EXPECT_EQ(r.exitCode, 0) << p;
    EXPECT_EQ(r.err, "") << p;
    return r.out;
}

// The data-set part of a dump, without the transfer syntax line.
std::string DataSetPart(const std::string& dump) {
    const size_t start = dump.find("# Dicom-Data-Set");
    std::istringstream in(start == std::string::npos ? dump : dump.substr(start));
    std::string line;
    std::string out;
    while (std::getline(in, line)) {
        if (line.rfind("# Used TransferSyntax", 0) == 0) continue;
        out += line + "\n";
    }
    return out;
}

TEST_F(DcmFileOracleTest, ReadAndWriteBackGivesTheSameBytes) {
    std::vector<fs::path> files = Fixtures("core/tests/data/file");
    for (const fs::path& p : Fixtures("core/tests/data/dataset")) {
        // A big-endian data set without meta group cannot be told from its first bytes.
        if (p.filename() != "eb_undef_nometa.dcm") files.push_back(p);
    }
    ASSERT_GE(files.size(), 8u);
    TempDir dir;
    for (const fs::path& in : files) {
        Loaded file;
        DcmDiagText diag;
        ASSERT_EQ(DcmReadFile(in.c_str(), &file.tree, &file.header, &diag, nullptr), 0) << in << diag.str();
        const fs::path out = dir / in.filename().string();
        ASSERT_EQ(DcmWriteFile(out.c_str(), file.tree, &file.header), 0) << in;
        EXPECT_TRUE(ReadFile(out) == ReadFile(in)) << in;
        EXPECT_EQ(Dump(out), Dump(in)) << in;
    }
}

TEST_F(DcmFileOracleTest, StaleGroupLengthsAreReplaced) {
    const fs::path in = testsupport::SourceDir() / "core/tests/data/file/explicit_le_grouplengths_undefined.dcm";
    Loaded file;
    DcmDiagText diag;
    ASSERT_EQ(DcmReadFile(in.c_str(), &file.tree, &file.header, &diag, nullptr), 0);
    int changed = 0;
    for (DcmElemNode* n = file.tree; n != nullptr; n = n->next) {
        if (n->element == 0 && n->value != nullptr && n->valueLength == 4) {
            const uint32_t stale = 12345;
            std::memcpy(n->value, &stale, 4);
            ++changed;
        }
    }
    ASSERT_GE(changed, 3);
    TempDir dir;
    const fs::path out = dir / "out.dcm";
    ASSERT_EQ(DcmWriteFile(out.c_str(), file.tree, &file.header), 0);
    EXPECT_TRUE(ReadFile(out) == ReadFile(in));
}

// Sets (0002,0010) to the UID of the target encoding.
void SetTransferSyntax(DcmElemNode* tree, const std::string& uid) {
    for (DcmElemNode* n = tree; n != nullptr; n = n->next) {
        if (n->group == 0x0002 && n->element == 0x0010) {
            std::string padded = uid;
            if (padded.size() % 2 != 0) padded.push_back('\0');
            DcmFreeNodeValue(n->value);
            n->value = DcmAllocNodeValue(static_cast<uint32_t>(padded.size()));
            std::memcpy(n->value, padded.data(), padded.size());
            n->valueLength = static_cast<uint32_t>(padded.size());
            return;
        }
    }
    ADD_FAILURE() << "no transfer syntax element";
}

TEST_F(DcmFileOracleTest, WritesEachEncodingAsTheToolkitConvertsIt) {
    struct Target {
        DcmEncoding encoding;
        const char* uid;
        const char* option;
    };
    const Target targets[] = {{DcmImplicitVRLittleEndian, "1.2.840.10008.1.2", "+ti"},
                              {DcmExplicitVRLittleEndian, "1.2.840.10008.1.2.1", "+te"},
                              {DcmExplicitVRBigEndian, "1.2.840.10008.1.2.2", "+tb"}};
    // Sources in every encoding; implicit sources get their VRs from our dictionary, so they
    // hold no private elements.
    const std::vector<fs::path> sources = {
        "core/tests/data/file/explicit_le.dcm",       "core/tests/data/file/implicit_le.dcm",
        "core/tests/data/file/explicit_be.dcm",       "core/tests/data/file/implicit_le_grouplengths_undefined.dcm",
        "core/tests/data/file/explicit_le_grouplengths_undefined.dcm",
        "core/tests/data/dataset/el_def.dcm",         "core/tests/data/dataset/eb_undef.dcm"};
    TempDir dir;
    for (const fs::path& rel : sources) {
        const fs::path in = testsupport::SourceDir() / rel;
        const bool undefined = rel.string().find("undef") != std::string::npos;
        for (const Target& t : targets) {
            Loaded file;
            DcmDiagText diag;
            ASSERT_EQ(DcmReadFile(in.c_str(), &file.tree, &file.header, &diag, nullptr), 0) << in;
            SetTransferSyntax(file.tree, t.uid);
            file.header.dataSetEncoding = t.encoding;
            const fs::path ours = dir / "ours.dcm";
            ASSERT_EQ(DcmWriteFile(ours.c_str(), file.tree, &file.header), 0) << in << " " << t.option;

            const fs::path theirs = dir / "theirs.dcm";
            const auto conv = testsupport::Run({"dcmconv", t.option, undefined ? "-e" : "+e", in.string(), theirs.string()});
            ASSERT_EQ(conv.exitCode, 0) << conv.err;
            const std::string ourDump = Dump(ours);
            EXPECT_NE(ourDump.find(std::string("(0002,0010) UI =")), std::string::npos);
            EXPECT_NE(DataSetPart(ourDump).find("(0010,0010) PN [Doe^"), std::string::npos);
            EXPECT_EQ(DataSetPart(ourDump), DataSetPart(Dump(theirs))) << in << " " << t.option;
        }
    }
}

}  // namespace
