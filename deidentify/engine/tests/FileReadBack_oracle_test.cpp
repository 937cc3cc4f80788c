// Every file the file pass writes reads in pydicom without force and in dcmdump, whatever the
// input lacked or got wrong: no preamble or meta group, a meta group of damaged values, a
// deflated data set, a sequence hidden under OB with an undefined length and implicit VR items, a
// text coded with a VR of binary numbers, an implicit VR file whose meta group holds a sequence
// tag of the standard's newer edition.
// A tag that stands twice fails the file: readers would take different values.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "deidentify/engine/tests/CraftedFiles.h"
#include "deidentify/engine/tests/EngineFixture.h"

namespace fs = std::filesystem;
using crafted::ByteBuilder;

namespace {

bool HavePydicom() {
    return fs::exists("/usr/bin/python3") &&
           testsupport::Run({"/usr/bin/python3", "-c", "import pydicom"}).exitCode == 0;
}

// Why dcmdump or pydicom (without force) does not read the file whole, or "".
std::string ReadBackProblem(const fs::path& file) {
    const testsupport::CommandResult dump = testsupport::Run({"dcmdump", file.string()});
    if (dump.exitCode != 0 || dump.out.find("\nE: ") != std::string::npos || dump.out.rfind("E: ", 0) == 0 ||
        dump.err.find("E: ") != std::string::npos) {
        return "dcmdump: " + dump.err + dump.out.substr(0, 400);
    }
    const testsupport::CommandResult py = testsupport::Run(
        {"/usr/bin/python3", "-c",
         "import sys, pydicom\n"
         "ds = pydicom.dcmread(sys.argv[1])\n"
         "for d in (ds.file_meta, ds):\n"
         "    for e in d.iterall():\n"
         "        e.value\n",
         file.string()});
    if (py.exitCode != 0) return "pydicom: " + py.err;
    return {};
}

// The transfer syntax the written file's meta group names, as pydicom reads it.
std::string WrittenSyntax(const fs::path& file) {
    const testsupport::CommandResult py = testsupport::Run(
        {"/usr/bin/python3", "-c",
         "import sys, pydicom\nprint(pydicom.dcmread(sys.argv[1]).file_meta.TransferSyntaxUID)\n", file.string()});
    std::string out = py.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The bytes as a raw deflate stream (no zlib wrapper), as the deflated syntax holds a data set.
std::string Deflated(const std::string& bytes) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A Part 10 file whose meta group codes the transfer syntax under another VR (explicit VR
// little endian headers, the UID's bytes kept).
std::string MetaWithSyntaxCodedAs(const char* vr, const char* transferSyntax, const std::string& dataSet) {
    ByteBuilder body;
    body.Ex(0x0002, 0x0001, "OB", std::string("\0\1", 2))
        .Ex(0x0002, 0x0002, "UI", crafted::Uid("1.2.840.10008.5.1.4.1.1.7"))
        .Ex(0x0002, 0x0003, "UI", crafted::Uid("1.2.826.0.1.3680043.2.1143.7"))
        .Ex(0x0002, 0x0010, vr, crafted::Uid(transferSyntax));
    ByteBuilder file;
    file.Fill(128).Raw("DICM").ExHeader(0x0002, 0x0000, "UL", 4).Le32(static_cast<uint32_t>(body.size())).Append(body);
    return file.Text() + dataSet;
}

class FileReadBack : public enginetest::FilePassTest {
protected:
    void SetUp() override {
        FilePassTest::SetUp();
        ASSERT_TRUE(testsupport::RequireTool("dcmdump"));
        if (!HavePydicom()) GTEST_SKIP() << "python3-pydicom is missing";
        engine_.SetRules({{"00100010", "Patient", 1, 0xFFFF}, {"00100020", "", 0, 0xFFFF}});
    }
};

TEST_F(FileReadBack, WrittenFilesHaveAPreambleAndAMetaGroupOtherReadersTake) {
    const std::string explicitSet = crafted::DataSetStart(true) + crafted::PatientContent(true);
    const std::string implicitSet = crafted::DataSetStart(false) + crafted::PatientContent(false);
    // A sequence under OB of undefined length whose items are in implicit VR.
    const std::string hidden = crafted::DataSetStart(true) +
                               ByteBuilder().ExHeader(0x0008, 0x1140, "OB", 0xFFFFFFFFu).Text() +
                               crafted::DefinedItem(crafted::PatientContent(false)) + ByteBuilder().SeqEnd().Text();
    // The Specific Character Set under a VR of binary numbers (a damaged VR byte).
    const std::string charsetAsSS = crafted::DataSetStart(true) + ByteBuilder().Ex(0x0008, 0x0005, "SS", "ISO_IR 100").Text() +
                                    crafted::PatientContent(true);
    // An implicit VR file whose (0002,0001) lost a bit and became (0006,0001) Current Frame
    // Functional Groups Sequence: readers that know the tag read a sequence there and would fail
    // on its two bytes written back; ours knows it too and drops the value that is no sequence.
    std::string newerTagFile = crafted::Part10(crafted::kImplicitLittle, implicitSet);
    ASSERT_EQ(newerTagFile.substr(144, 6), std::string("\2\0\1\0OB", 6));
    newerTagFile[144] = '\6';
    struct Row {
        const char* name;
        std::string bytes;
        const char* syntax;  // the transfer syntax the output must name
    } rows[] = {
        {"character set coded SS", crafted::Part10(crafted::kExplicitLittle, charsetAsSS), crafted::kExplicitLittle},
        {"explicit data set without preamble or meta group", explicitSet, crafted::kExplicitLittle},
        {"implicit data set without preamble or meta group", implicitSet, crafted::kImplicitLittle},
        {"implicit file whose transfer syntax is coded UL",
         MetaWithSyntaxCodedAs("UL", crafted::kImplicitLittle, implicitSet), crafted::kImplicitLittle},
        {"implicit file whose transfer syntax is coded FD",
         MetaWithSyntaxCodedAs("FD", crafted::kImplicitLittle, implicitSet), crafted::kImplicitLittle},
        {"deflated data set", crafted::Part10("1.2.840.10008.1.2.1.99", Deflated(explicitSet)), crafted::kExplicitLittle},
        {"sequence under OB of undefined length with implicit items", crafted::Part10(crafted::kExplicitLittle, hidden),
         crafted::kExplicitLittle},
        {"implicit file with (0006,0001) for (0002,0001)", newerTagFile, crafted::kImplicitLittle},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(Output());
        ASSERT_EQ(RunFile(row.bytes), 1) << RunLog();
        const std::string written = testsupport::ReadFile(Output());
        ASSERT_GT(written.size(), 132u);
        EXPECT_EQ(written.substr(0, 128), std::string(128, '\0'));
        EXPECT_EQ(written.substr(128, 4), "DICM");
        EXPECT_EQ(ReadBackProblem(Output()), "");
        EXPECT_EQ(WrittenSyntax(Output()), row.syntax);
        EXPECT_EQ(written.find("Doe^John"), std::string::npos);
        EXPECT_EQ(written.find("PID12345"), std::string::npos);
    }
    EXPECT_NE(RunLog().find("Element 00060001: is removed, its value does not read as the items of a sequence."),
              std::string::npos)
        << RunLog();
}

TEST_F(FileReadBack, ATagThatStandsTwiceFailsTheFile) {
    const std::string item = crafted::DefinedItem(ByteBuilder()
                                                      .Ex(0x0008, 0x1150, "UI", crafted::Uid("1.2.3"))
                                                      .Ex(0x0008, 0x1150, "UI", crafted::Uid("1.2.4"))
                                                      .Text());
    struct Row {
        const char* name;
        std::string dataSet;
    } rows[] = {
        {"top level", crafted::DataSetStart(true) + ByteBuilder()
                                                      .Ex(0x0020, 0x000E, "UI", crafted::Uid("1.2.5"))
                                                      .Ex(0x0020, 0x000E, "UI", crafted::Uid("1.2.6"))
                                                      .Text()},
        {"in an item", crafted::DataSetStart(true) +
                           ByteBuilder().ExHeader(0x0008, 0x1140, "SQ", static_cast<uint32_t>(item.size())).Text() +
                           item},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RunFile(crafted::Part10(crafted::kExplicitLittle, row.dataSet)), 0);
        EXPECT_FALSE(fs::exists(Output()));
        EXPECT_NE(RunLog().find("stands twice in one list"), std::string::npos) << RunLog();
    }
}

// Elements out of tag order (at the top level, in an item, in implicit VR) are written in tag
// order, so that other readers see every element; a tag that stands twice apart still fails.
TEST_F(FileReadBack, ElementsOutOfTagOrderAreWrittenInTagOrder) {
    const std::string item = crafted::DefinedItem(ByteBuilder()
                                                      .Ex(0x0020, 0x000E, "UI", crafted::Uid("1.2.7"))
                                                      .Ex(0x0008, 0x1155, "UI", crafted::Uid("1.2.8"))
                                                      .Ex(0x0008, 0x1150, "UI", crafted::Uid("1.2.840.10008.5.1.4.1.1.7"))
                                                      .Text());
    const std::string tail = ByteBuilder()
                                 .Ex(0x0020, 0x0011, "IS", "7 ")
                                 .Ex(0x0010, 0x0030, "DA", "19700101")
                                 .Ex(0x0008, 0x0060, "CS", "OT")
                                 .Text();
    struct Row {
        const char* name;
        std::string bytes;
        const char* first;
    } rows[] = {
        {"top level", crafted::Part10(crafted::kExplicitLittle, crafted::DataSetStart(true) + crafted::PatientContent(true) + tail),
         "00200011 before 00100030"},
        {"implicit VR", crafted::Part10(crafted::kImplicitLittle,
                                        crafted::DataSetStart(false) + ByteBuilder().Im(0x0020, 0x0011, "7 ").Text() +
                                            crafted::PatientContent(false)),
         "00200011 before 00100010"},
        {"in an item", crafted::Part10(crafted::kExplicitLittle,
                                       crafted::DataSetStart(true) +
                                           ByteBuilder().ExHeader(0x0008, 0x1140, "SQ", static_cast<uint32_t>(item.size())).Text() +
                                           item + crafted::PatientContent(true)),
         "0020000E before 00081155"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(Output());
        ASSERT_EQ(RunFile(row.bytes), 1) << RunLog();
        EXPECT_EQ(ReadBackProblem(Output()), "");
        EXPECT_NE(RunLog().find(std::string("Elements out of tag order (") + row.first), std::string::npos) << RunLog();
        // pydicom sees every element, in ascending order at every level.
        const testsupport::CommandResult py = testsupport::Run(
            {"/usr/bin/python3", "-c",
             "import sys, pydicom\n"
             "ds = pydicom.dcmread(sys.argv[1])\n"
             "def check(d):\n"
             "    tags = [e.tag for e in d]\n"
             "    assert tags == sorted(tags), tags\n"
             "    for e in d:\n"
             "        if e.VR == 'SQ':\n"
             "            for i in e.value: check(i)\n"
             "check(ds)\n"
             "print(sum(1 for _ in ds.iterall()))\n",
             Output().string()});
        ASSERT_EQ(py.exitCode, 0) << py.err;
    }
    // In order already: no line.
    fs::remove(Output());
    const std::string before = RunLog();
    ASSERT_EQ(RunFile(crafted::Part10(crafted::kExplicitLittle, crafted::DataSetStart(true) + crafted::PatientContent(true))), 1);
    EXPECT_EQ(RunLog().find("Elements out of tag order", before.size()), std::string::npos);
    // The same tag twice, apart: fails as before.
    fs::remove(Output());
    EXPECT_EQ(RunFile(crafted::Part10(crafted::kExplicitLittle, crafted::DataSetStart(true) +
                                                                   ByteBuilder()
                                                                       .Ex(0x0020, 0x000E, "UI", crafted::Uid("1.2.5"))
                                                                       .Ex(0x0010, 0x0010, "PN", "Doe^John")
                                                                       .Ex(0x0020, 0x000E, "UI", crafted::Uid("1.2.6"))
                                                                       .Text())),
              0);
    EXPECT_FALSE(fs::exists(Output()));
}

// In an implicit VR file the meta group is explicit VR all the same: its creator UID is an
// instance UID and is replaced, as the device class UID of the data set; the meta group still
// names the data set's instance.
TEST_F(FileReadBack, MetaGroupAndDeviceClassUidsOfAnImplicitFileAreReplaced) {
    const std::string creator = "1.2.826.0.1.3680043.9.7433.1.120";
    const std::string deviceClass = "1.2.826.0.1.3680043.9.7433.1.121";
    ByteBuilder body;
    body.Ex(0x0002, 0x0001, "OB", std::string("\0\1", 2))
        .Ex(0x0002, 0x0002, "UI", crafted::Uid("1.2.840.10008.5.1.4.1.1.7"))
        .Ex(0x0002, 0x0003, "UI", crafted::Uid("1.2.826.0.1.3680043.2.1143.7"))
        .Ex(0x0002, 0x0010, "UI", crafted::Uid(crafted::kImplicitLittle))
        .Ex(0x0002, 0x0100, "UI", crafted::Uid(creator))
        .Ex(0x0002, 0x0102, "OB", "xx");
    ByteBuilder file;
    file.Fill(128).Raw("DICM").ExHeader(0x0002, 0x0000, "UL", 4).Le32(static_cast<uint32_t>(body.size())).Append(body);
    const std::string dataSet = crafted::DataSetStart(false) + crafted::PatientContent(false) +
                                ByteBuilder().Im(0x0018, 0x100B, crafted::Uid(deviceClass)).Text();
    ASSERT_EQ(RunFile(file.Text() + dataSet), 1) << RunLog();
    const std::string written = testsupport::ReadFile(Output());
    EXPECT_EQ(written.find(creator), std::string::npos);
    EXPECT_EQ(written.find(deviceClass), std::string::npos);
    EXPECT_EQ(written.find("1.2.826.0.1.3680043.2.1143.7"), std::string::npos);
    EXPECT_EQ(ReadBackProblem(Output()), "");
    const testsupport::CommandResult py = testsupport::Run(
        {"/usr/bin/python3", "-c",
         "import sys, pydicom\n"
         "ds = pydicom.dcmread(sys.argv[1])\n"
         "assert ds.file_meta.MediaStorageSOPInstanceUID == ds.SOPInstanceUID\n"
         "print(ds.file_meta.PrivateInformationCreatorUID)\n"
         "print(ds[0x0018, 0x100B].value)\n",
         Output().string()});
    ASSERT_EQ(py.exitCode, 0) << py.err;
    EXPECT_EQ(py.out.find("1.2.826.0.1.3680043.9.7433"), std::string::npos) << py.out;
}

}  // namespace
