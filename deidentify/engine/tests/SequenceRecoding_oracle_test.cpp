// Crafted files with sequences hidden under other VRs, padding and forbidden groups in items,
// and a DICOMDIR whose records are coded OF: every file written reads back whole in dcmdump and
// pydicom and holds no identifying value; files that end inside a sequence are not written.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <vector>

#include "deidentify/engine/tests/CraftedFiles.h"
#include "deidentify/engine/tests/EngineFixture.h"

namespace fs = std::filesystem;
using crafted::ByteBuilder;
using crafted::ByteOrder;

namespace {

// The path is tested first, so no process is started when the interpreter is absent. It is the
// same interpreter ReadBackProblem runs, so a pass here holds for that call too.
bool HavePydicom() {
    return fs::exists("/usr/bin/python3") &&
           testsupport::Run({"/usr/bin/python3", "-c", "import pydicom"}).exitCode == 0;
}

// Why dcmdump or pydicom does not read the files whole (every value of every item), or "".
std::string ReadBackProblem(const std::vector<fs::path>& files) {
    // The script walks the meta group and the data set, nested items included. Touching e.value
    // makes pydicom convert an element it had only read raw, so a bad value raises and shows up as
    // a nonzero exit code.
    std::vector<std::string> argv{"/usr/bin/python3", "-c",
                                  "import sys, pydicom\n"
                                  "for p in sys.argv[1:]:\n"
                                  "    ds = pydicom.dcmread(p, force=True)\n"
                                  "    for d in (ds.file_meta, ds):\n"
                                  "        for e in d.iterall():\n"
                                  "            e.value\n"};
    for (const fs::path& file : files) {
        const testsupport::CommandResult dump = testsupport::Run({"dcmdump", file.string()});
        // An error line counts even when the exit code is 0. In the dump it must start a line,
        // either the first or one after a newline, so that "E: " inside a printed value does not
        // match.
        if (dump.exitCode != 0 || dump.out.find("\nE: ") != std::string::npos || dump.out.rfind("E: ", 0) == 0 ||
            dump.err.find("E: ") != std::string::npos) {
            return "dcmdump " + file.filename().string() + ": " + dump.err + dump.out.substr(0, 400);
        }
        // Paths are appended after the script text, where Python sees them as sys.argv[1:]; one
        // interpreter run then reads all the files.
        argv.push_back(file.string());
    }
    const testsupport::CommandResult py = testsupport::Run(argv);
    if (py.exitCode != 0) return "pydicom: " + py.err;
    return {};
}

class SequenceRecodingOracle : public enginetest::FilePassTest {
protected:
    // The base SetUp has to come first, because it prepares the fixture this one goes on to
    // configure. A false result from RequireTool fails the test, while absent pydicom skips it; in
    // both cases the test body does not run.
    void SetUp() override {
        FilePassTest::SetUp();
        ASSERT_TRUE(testsupport::RequireTool("dcmdump"));
        if (!HavePydicom()) GTEST_SKIP() << "python3-pydicom is missing";
        // Only the tags 0010,0010 and 0010,0020 have rules, so the "Secret" values planted further
        // down must disappear by other means.
        engine_.SetRules({{"00100010", "Patient", 1, 0xFFFF}, {"00100020", "", 0, 0xFFFF}});
    }
};

// Returns one element as bytes, so that it can be joined to others or wrapped in an item. The
// order given must match that of the value's own content, which is copied in as it stands.
std::string Coded(uint16_t g, uint16_t e, const char* vr, const std::string& value, ByteOrder order = ByteOrder::Little) {
    return ByteBuilder(order).Ex(g, e, vr, value).Text();
}

TEST_F(SequenceRecodingOracle, WrittenFilesReadBackWholeAndTruncatedOnesAreNotWritten) {
    using namespace crafted;
    const std::string explicitItem = DefinedItem(PatientContent(true));
    const std::string implicitItem = DefinedItem(PatientContent(false));
    // The extra elements stand on both sides of the patient content, 0001,0010 before and
    // FFFC,FFFC after, which keeps the tags in ascending order.
    const std::string paddedItem =
        DefinedItem(ByteBuilder().Ex(0x0001, 0x0010, "LO", "Secret0001").Text() + PatientContent(true) +
                    ByteBuilder().Ex(0xFFFC, 0xFFFC, "OB", "Secret padding").Text());
    // The flag written sets both expectations for a row: RunFile returns 1 and leaves an output,
    // or returns 0 and leaves none.
    struct Row {
        std::string name;
        const char* syntax;
        std::string dataSet;
        bool written;
    };
    std::vector<Row> rows;
    // Sixteen VRs with two item encodings each give 32 rows. The list mixes VRs with a four-byte
    // length field, such as OB and UT, and VRs with a two-byte one, such as LO and PN, since the
    // two header forms differ in size.
    for (const char* vr : {"OB", "OW", "OF", "OD", "OL", "OV", "UT", "UC", "UR", "UN", "LO", "SH", "ST", "LT", "CS",
                           "PN"}) {
        rows.push_back({std::string(vr) + " explicit items", kExplicitLittle,
                        DataSetStart(true) + Coded(0x0008, 0x1120, vr, explicitItem), true});
        // Here the items hold elements without VRs although the data set around them is explicit,
        // so the encoding of the content cannot be taken from the transfer syntax.
        rows.push_back({std::string(vr) + " implicit items", kExplicitLittle,
                        DataSetStart(true) + Coded(0x0008, 0x1120, vr, implicitItem), true});
    }
    // The hidden sequence 0008,2112 sits one level down, in an item of a properly coded sequence.
    rows.push_back({"OB inside a sequence", kExplicitLittle,
                    DataSetStart(true) + Coded(0x0008, 0x1115, "SQ", DefinedItem(Coded(0x0008, 0x2112, "OB", explicitItem))),
                    true});
    rows.push_back({"icon image sequence under OW", kExplicitLittle,
                    DataSetStart(true) + Coded(0x0088, 0x0200, "OW", explicitItem), true});
    // Big endian is passed at every level: data set start, patient content, item and outer
    // element. Leaving one at its default would mix byte orders in the file.
    rows.push_back({"OW in big endian", kExplicitBig,
                    DataSetStart(true, ByteOrder::Big) +
                        Coded(0x0008, 0x1120, "OW", DefinedItem(PatientContent(true, ByteOrder::Big), ByteOrder::Big),
                              ByteOrder::Big),
                    true});
    // An implicit element carries no VR, and the tag is private, so only the bytes of the value
    // show that it holds items.
    rows.push_back({"implicit private value", kImplicitLittle,
                    DataSetStart(false) + ByteBuilder().Im(0x0029, 0x1010, implicitItem).Text(), true});
    // No item here at all: the value is plain text under a binary VR, and it must still go.
    rows.push_back({"text under OB", kExplicitLittle, DataSetStart(true) + Coded(0x0008, 0x1120, "OB", "Doe^John PID12345 "),
                    true});
    rows.push_back({"padding and group 0001 in an item", kExplicitLittle,
                    DataSetStart(true) + Coded(0x0008, 0x1115, "SQ", paddedItem), true});
    // Both the sequence and its item have undefined length (0xFFFFFFFF), and the data stops
    // without the delimiters that would close them.
    rows.push_back({"ends inside an item", kExplicitLittle,
                    DataSetStart(true) + ByteBuilder().ExHeader(0x0008, 0x1120, "SQ", 0xFFFFFFFFu).Item(0xFFFFFFFFu).Text() +
                        PatientContent(true),
                    false});
    rows.push_back({"ends after a UN header", kExplicitLittle,
                    DataSetStart(true) + ByteBuilder().ExHeader(0x0008, 0x1120, "UN", 0xFFFFFFFFu).Text(), false});
    // The length is defined, but the value starts with an ordinary element where an item tag
    // (FFFE,E000) has to stand.
    rows.push_back({"elements without an item", kExplicitLittle,
                    DataSetStart(true) + Coded(0x0008, 0x1120, "SQ", PatientContent(true)), false});
    std::vector<fs::path> written;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row writes to the same path, so a file left by the row before would pass for this
        // row's output or break the check that nothing was written.
        fs::remove(Output());
        EXPECT_EQ(RunFile(crafted::Part10(row.syntax, row.dataSet)), row.written ? 1 : 0) << RunLog();
        if (!row.written) {
            EXPECT_FALSE(fs::exists(Output()));
            continue;
        }
        const std::string out = testsupport::ReadFile(Output());
        for (const char* value : {"Doe^John", "PID12345", "Secret"}) EXPECT_EQ(out.find(value), std::string::npos) << value;
        // The output is copied away because the next row removes it. The number is the size before
        // the push, so names run 0, 1, 2 and never collide.
        written.push_back(dir_.path() / "checked" / std::to_string(written.size()));
        fs::create_directories(written.back().parent_path());
        fs::copy_file(Output(), written.back());
    }
    // A meta group split by a damaged tag ((0002,0002) read as (4002,0002)), and a modality
    // coded OB in big endian.
    std::string split = crafted::Part10(kExplicitLittle, DataSetStart(true) + PatientContent(true));
    // The tag's bytes are 02 00 02 00 in little endian, and the byte at offset 1 is the high byte
    // of the group, so 0002 becomes 4002. The length 6 is needed because the literal contains zero
    // bytes.
    split[split.find(std::string("\x02\x00\x02\x00UI", 6)) + 1] = '\x40';
    const std::string modality =
        crafted::Part10(kExplicitBig, DataSetStart(true, ByteOrder::Big) + Coded(0x0008, 0x0060, "OB", "OT", ByteOrder::Big));
    for (const std::string& file : {split, modality}) {
        ASSERT_EQ(RunFile(file), 1) << RunLog();
        // Numbering goes on from the rows: 38 of them are written, so these two become 38 and 39.
        // The folder already exists from the loop above.
        written.push_back(dir_.path() / "checked" / std::to_string(written.size()));
        fs::copy_file(Output(), written.back());
    }
    EXPECT_EQ(ReadBackProblem(written), "");
}

TEST_F(SequenceRecodingOracle, DicomDirWithRecordsCodedOFKeepsNoPatientAndReadsBack) {
    ASSERT_TRUE(testsupport::RequireTool("dcmmkdir"));
    const fs::path source = dir_.path() / "a";
    const testsupport::CommandResult made =
        testsupport::Run({"bash", (testsupport::SourceDir() / "deidentify/engine/tests/data/make_tree.sh").string(),
                          source.string(), "te"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // The Directory Record Sequence re-coded OF, its items left as they are.
    std::string dicomDir = testsupport::ReadFile(source / "DICOMDIR");
    // This is 0004,1220 in little endian followed by its VR, which therefore starts at offset 4.
    const std::string header("\x04\x00\x20\x12SQ", 6);
    const size_t at = dicomDir.find(header);
    ASSERT_NE(at, std::string::npos);
    // OF and SQ have the same header layout, so swapping the two letters moves nothing, and the
    // byte offsets stored in the records still point where they did.
    dicomDir.replace(at + 4, 2, "OF");
    testsupport::WriteFile(source / "DICOMDIR", dicomDir);
    // Without the name in the input, its absence from the output would prove nothing.
    ASSERT_NE(dicomDir.find("Doe^John"), std::string::npos);

    // The shipped rules over the tree, in folder mode.
    testsupport::WriteFile(ini_, testsupport::ReadFile(testsupport::SourceDir() / "data" / "veshmar.Ini"));
    // The settings are written after the rules file is in place, since they go into that same
    // file. This test runs its own engine from the ini and not the fixture's, whose rules came
    // from SetRules.
    CIniStore* store = CIniStore::GetInstance();
    store->SetPath(ini_);
    store->WriteString("General", "LogFileDict", logs_.path().string());
    store->WriteInt("General", "AnonType", 1);
    store->WriteString("General", "SourcePath", source.string());
    store->WriteString("General", "DestinationPath", (dir_.path() / "b").string());
    // The engine is given the addresses of cancel and reporter. Declared before it, they are
    // destroyed after it.
    std::atomic<int> cancel{0};
    BatchReporter reporter;
    CAnonymizer engine(&reporter, &cancel);
    engine.SetInteractive(0);
    const std::string summary = engine.Run();
    EXPECT_NE(summary.find("Succeeded:"), std::string::npos) << summary;
    const fs::path written = dir_.path() / "b" / "DICOMDIR";
    ASSERT_TRUE(fs::exists(written)) << testsupport::ReadFile(engine.RunLogPath());
    const std::string out = testsupport::ReadFile(written);
    for (const char* value : {"Doe^John", "PID12345"}) EXPECT_EQ(out.find(value), std::string::npos) << value;
    EXPECT_EQ(ReadBackProblem({written}), "");
    // pydicom's file-set reader follows every record offset.
    const testsupport::CommandResult set = testsupport::Run(
        {"/usr/bin/python3", "-c",
         "import sys, pydicom\n"
         "from pydicom.fileset import FileSet\n"
         "ds = pydicom.dcmread(sys.argv[1])\n"
         "FileSet(ds)\n"
         "print(len(ds.DirectoryRecordSequence))\n",
         written.string()});
    EXPECT_EQ(set.exitCode, 0) << set.err;
    // A PATIENT, STUDY, SERIES and IMAGE chain already needs four records. Output that is not a
    // number gives 0 and fails.
    EXPECT_GE(std::atoi(set.out.c_str()), 4) << set.out;
}

}  // namespace
