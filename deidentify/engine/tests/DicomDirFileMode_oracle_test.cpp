// A DICOMDIR de-identified alone (file mode) keeps its File IDs, since the files they name are
// not written: one that holds the original Patient ID (a folder named by it, as many devices
// write) is a warning and ends the run as one that left an identity.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/CIniStore.h"
#include "deidentify/engine/tests/EngineFixture.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

class DicomDirFileMode : public enginetest::FilePassTest {};

// Builds an image from a text dump, has a DICOMDIR made for it, runs the engine on the DICOMDIR
// alone and reads the result text and the log.
TEST_F(DicomDirFileMode, AFileIdHoldingThePatientIdIsAWarning) {
    for (const char* tool : {"dump2dcm", "dcmmkdir"}) ASSERT_TRUE(testsupport::RequireTool(tool));
    const fs::path media = dir_.path() / "media";
    // The folder's name equals the Patient ID in the dump below, so the File ID PID12345\IM1
    // carries the ID.
    fs::create_directories(media / "PID12345");
    testsupport::WriteFile(dir_.path() / "image.dump",
                           "(0002,0001) OB 00\\01\n(0002,0002) UI =SecondaryCaptureImageStorage\n"
                           "(0002,0003) UI [1.2.826.0.1.3680043.2.1143.41]\n(0002,0010) UI =LittleEndianExplicit\n"
                           "(0008,0016) UI =SecondaryCaptureImageStorage\n(0008,0018) UI [1.2.826.0.1.3680043.2.1143.41]\n"
                           "(0008,0020) DA [20070315]\n(0008,0030) TM [120000]\n(0008,0050) SH [ACC777]\n"
                           "(0008,0060) CS [OT]\n(0010,0010) PN [Doe^John]\n(0010,0020) LO [PID12345]\n"
                           "(0020,000d) UI [1.2.826.0.1.3680043.2.1143.42]\n(0020,000e) UI [1.2.826.0.1.3680043.2.1143.43]\n"
                           "(0020,0010) SH [S1]\n(0020,0011) IS [1]\n(0020,0013) IS [1]\n");
    testsupport::CommandResult r =
        testsupport::Run({"dump2dcm", "+te", (dir_.path() / "image.dump").string(), (media / "PID12345" / "IM1").string()});
    // Stops with the tool's own message, so a failed preparation is not taken for a fault of the
    // engine.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The shell changes into the media folder first because File IDs are relative to it, and
    // because dcmmkdir writes DICOMDIR into the current folder, where SourceFile expects it.
    r = testsupport::Run({"sh", "-c", "cd '" + media.string() + "' && dcmmkdir -q +I +id . PID12345/IM1"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    engine_.SetRules({{"00100010", "Patient", 1, 0xFFFF}, {"00100020", "ID", 1, 0xFFFF}});
    CIniStore* store = CIniStore::GetInstance();
    // Zero selects the single file named by SourceFile and DestinationFile.
    store->WriteInt("General", "AnonType", 0);
    for (const char* key : {"SkipAnonSQ", "SkipPixelSQ", "RemovePrivateGroups", "RemoveOverlayGroups", "KeepMap", "AnonymizeXML"}) {
        store->WriteInt("General", key, 0);
    }
    store->WriteInt("General", "PNRule", 4);
    store->WriteString("General", "SourceFile", (media / "DICOMDIR").string());
    store->WriteString("General", "DestinationFile", (dir_.path() / "out" / "DICOMDIR").string());
    engine_.SetInteractive(0);
    // The run loads the rules of the settings: give it the two above.
    store->WriteInt("General", "FieldCount", 2);
    // Sections count from zero, so a FieldCount of 2 reads FIELD_0 and FIELD_1.
    store->WriteString("FIELD_0", "Tag", "00100010");
    store->WriteInt("FIELD_0", "Action", 1);
    store->WriteString("FIELD_0", "InitValue", "Patient");
    store->WriteString("FIELD_1", "Tag", "00100020");
    store->WriteInt("FIELD_1", "Action", 1);
    store->WriteString("FIELD_1", "InitValue", "ID");
    // The warning does not fail the file: it still counts as succeeded.
    EXPECT_EQ(engine_.Run(), "Anonymized:1, Succeeded:1 with 1 warning(s)\r\n") << RunLog();
    // The log names the written file, not the source, and gives the element by its path: the File
    // ID (0004,1500) inside the directory record sequence (0004,1220).
    EXPECT_NE(RunLog().find("Warning: DICOM File " + (dir_.path() / "out" / "DICOMDIR").string() +
                            ", element 00041220>00041500 still holds a recorded original value in a file ID: the files "
                            "it names are not written by this run, so it is not renamed.\r\n"),
              std::string::npos)
        << RunLog();
    // Identity warnings have a counter of their own, beside the total in the result text.
    EXPECT_EQ(engine_.IdentityWarnings(), 1);
    // The store is shared, so the two rules must not reach a later test. The checks after
    // FieldCount was set are EXPECTs, which do not return, so this line runs even when one fails.
    store->WriteInt("General", "FieldCount", 0);
}

}  // namespace
