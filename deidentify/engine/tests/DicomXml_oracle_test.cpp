// DICOM documents in XML as DCMTK writes them (dcm2xml's format and the native model, values in
// UTF-8), cleaned by the rules of their tags though the run read no DICOM file: no original is
// left, and DCMTK's xml2dcm reads the cleaned document back as a data set.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "deidentify/engine/tests/EngineFixture.h"

namespace fs = std::filesystem;

namespace {

// A dump text becomes a DICOM file through dump2dcm, then two XML documents through dcm2xml, and
// one engine cleans both. Both results are searched for originals and parsed; a.xml also goes back
// through xml2dcm and dcmdump, where its values are compared with the engine's map.
class DicomXmlOracle : public enginetest::EngineTest {};

TEST_F(DicomXmlOracle, DcmtkDocumentsAreCleanedAndReadBack) {
    ASSERT_TRUE(testsupport::RequireTool("dump2dcm"));
    ASSERT_TRUE(testsupport::RequireTool("dcm2xml"));
    ASSERT_TRUE(testsupport::RequireTool("xml2dcm"));
    ASSERT_TRUE(testsupport::RequireTool("dcmdump"));
    ASSERT_TRUE(testsupport::RequireTool("xmllint"));
    testsupport::TempDir dir;
    // dcm2xml writes its two documents into src, so the folder has to exist first.
    fs::create_directories(dir / "src");
    // A Latin-1 data set: the names and the address hold non-ASCII letters.
    testsupport::WriteFile(dir / "in.dump",
                           "(0008,0005) CS [ISO_IR 100]\n"
                           "(0008,0016) UI =SecondaryCaptureImageStorage\n"
                           "(0008,0018) UI [1.2.826.0.1.3680043.9.7433.1.301]\n"
                           "(0008,1140) SQ (Sequence with undefined length #=1)\n"
                           "  (fffe,e000) na (Item with undefined length #=1)\n"
                           "    (0008,1155) UI [1.2.826.0.1.3680043.9.7433.1.302]\n"
                           "  (fffe,e00d) na (ItemDelimitationItem)\n"
                           "(fffe,e0dd) na (SequenceDelimitationItem)\n"
                           "(0009,0010) LO [ACME MEDICAL]\n"
                           "(0009,1001) LO [Hidden Secret Note]\n"
                           "(0010,0010) PN [M\xDCller^Hans]\n"
                           "(0010,0020) LO [PID12345]\n"
                           "(0010,1001) PN [Roe^Jim\\Poe^Ed]\n"
                           "(0010,1040) LO [Hauptstra\xDF" "e 5]\n");
    // In ISO_IR 100 the bytes DC and DF are Ü and ß. The address literal is split after DF because
    // the following e is a hex digit and would otherwise be taken into the escape.
    ASSERT_TRUE(testsupport::RunChecked({"dump2dcm", "-q", (dir / "in.dump").string(), (dir / "in.dcm").string()}));
    ASSERT_TRUE(testsupport::RunChecked({"dcm2xml", "+U8", (dir / "in.dcm").string(), (dir / "src" / "a.xml").string()}));
    ASSERT_TRUE(testsupport::RunChecked(
        {"dcm2xml", "-nat", "+U8", (dir / "in.dcm").string(), (dir / "src" / "b.xml").string()}));

    CAnonymizer& engine = engine_;
    engine.SetGroupRemoval(1, 0);
    // Deletes person names that have no rule of their own: (0010,1001) goes, while (0010,0010)
    // follows its rule below.
    engine.SetPersonNameRule(1, "");
    engine.SetUidRoot("2.25.3369215975");
    // Action 1 replaces through the map, 2 writes the given text and 0 deletes the element.
    engine.SetRules({{"00100010", "Patient", 1, 0xFFFF}, {"00100020", "ID", 2, 0xFFFF}, {"00101040", "", 0, 0xFFFF}});
    for (const char* name : {"a.xml", "b.xml"}) {
        CollectedFile file{name, name, 0};
        ASSERT_EQ(engine.AnonymizeXmlFile(file, (dir / "src").string(), (dir / "dst").string()), 1)
            << testsupport::ReadFile(engine.RunLogPath());
        const std::string out = testsupport::ReadFile(dir / "dst" / name);
        // Family and given name are searched apart because the native model puts them in separate
        // elements. The UID stops at .30 to match both .301 and .302, and the street stops before
        // ß, so its encoding does not matter.
        for (const char* original : {"M\xC3\x9Cller", "Hans", "Roe^Jim", "Poe^Ed", "PID12345", "Hidden", "ACME",
                                     "Hauptstra", "1.2.826.0.1.3680043.9.7433.1.30"}) {
            EXPECT_EQ(out.find(original), std::string::npos) << name << " holds " << original << ":\n" << out;
        }
        // Parses the document without printing it; a document that is not well-formed makes the
        // command fail.
        EXPECT_TRUE(testsupport::RunChecked({"xmllint", "--noout", (dir / "dst" / name).string()}));
    }
    // dcm2xml's format reads back as a data set, the names and UIDs as the map gave them.
    ASSERT_TRUE(testsupport::RunChecked({"xml2dcm", (dir / "dst" / "a.xml").string(), (dir / "back.dcm").string()}));
    const testsupport::CommandResult dump = testsupport::Run({"dcmdump", "+U8", (dir / "back.dcm").string()});
    ASSERT_EQ(dump.exitCode, 0) << dump.err;
    // DCMTK tools mark error messages with "E: ", so the messages are searched as well as the exit
    // code.
    EXPECT_EQ(dump.err.find("E: "), std::string::npos) << dump.err;
    // The map is asked with the UTF-8 spelling, Ü as C3 9C, although the data set held the single
    // byte DC.
    const std::optional<std::string> patient(engine.Map().Find(0x00100010, "M\xC3\x9Cller^Hans"));
    // Must stop the test here, since the next line dereferences the result.
    ASSERT_TRUE(patient);
    EXPECT_NE(dump.out.find("(0010,0010) PN [" + *patient + "]"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("(0010,0020) LO [ID]"), std::string::npos) << dump.out;
    const std::optional<std::string> instance(engine.Map().Find(0x00080018, "1.2.826.0.1.3680043.9.7433.1.301"));
    ASSERT_TRUE(instance);
    // The closing bracket makes the whole UID count, not just its beginning.
    EXPECT_NE(dump.out.find("(0008,0018) UI [" + *instance + "]"), std::string::npos) << dump.out;
    EXPECT_EQ(dump.out.find("(0010,1001)"), std::string::npos) << dump.out;
    // Matching only the group covers both the private creator and the element it reserves.
    EXPECT_EQ(dump.out.find("(0009,"), std::string::npos) << dump.out;
}

}  // namespace
