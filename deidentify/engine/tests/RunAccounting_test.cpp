// Every file of a run accounted for: files that are neither DICOM nor XML are left behind with a
// line and withhold nothing, an XML file without its suffix is the XML pass's, every written XML
// file has its source-to-output lines, names with control characters cannot forge log lines, a
// file run does not write over a file unasked, and a cancelled run says how many files it wrote.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "core/CIniStore.h"
#include "deidentify/engine/run/CAnonymizer.h"
#include "deidentify/engine/run/LogText.h"
#include "deidentify/engine/tests/CraftedFiles.h"
#include "deidentify/engine/tests/ShippedSettings.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

// A DICOM file of the patient Doe^John, PID12345.
std::string PatientFile() {
    return crafted::Part10(crafted::kExplicitLittle, crafted::DataSetStart(true) + crafted::PatientContent(true));
}

const char* const kReport = "<?xml version=\"1.0\"?>\n<report><patient>Doe^John</patient><id>PID12345</id></report>\n";

class RunAccounting : public ::testing::Test {
protected:
    static void SetUpTestSuite() { LoadDictionary(); }

    void SetUp() override {
        store_ = OpenShippedSettings(dir_.path(), ini_);
        store_->WriteInt("General", "AnonType", 1);
        store_->WriteInt("General", "AnonymizeXML", 1);
        engine_.SetInteractive(0);
        fs::create_directories(Source());
    }
    void TearDown() override { CIniStore::Close(1); }

    fs::path Source() const { return dir_.path() / "in"; }
    fs::path Dest() const { return dir_.path() / "out"; }
    std::string RunFolder() {
        store_->WriteString("General", "SourcePath", Source().string());
        store_->WriteString("General", "DestinationPath", Dest().string());
        return engine_.Run();
    }
    std::string Log() const { return testsupport::ReadFile(engine_.RunLogPath()); }

    testsupport::TempDir dir_;
    std::string ini_;
    CIniStore* store_ = nullptr;
    std::atomic<int> cancel_{0};
    CAnonymizer engine_{nullptr, &cancel_};
};

TEST(LogText, ControlCharactersAreEscapedAndTheEnginesLineEndsStay) {
    EXPECT_EQ(LogSafe("a\nb\r\nc\td\x1B" "e\x7F"), "a\\x0Ab\\x0D\\x0Ac\\x09d\\x1Be\\x7F");
    EXPECT_EQ(LogSafe("M\xC3\xBCller^Hans \\ 1.2"), "M\xC3\xBCller^Hans \\ 1.2");  // UTF-8 and "\" stay
    EXPECT_EQ(LogSafeLines("x\r\ny\nz\r"), "x\r\ny\\x0Az\\x0D");
    EXPECT_EQ(LogSafeLines(std::string("a\0b\r\n", 5)), "a\\x00b\r\n");
}

// A folder of one image, the desktop's and other programs' files, an XML report with and
// without its suffix: the stray files are left behind, said so, and neither fail the run nor
// withhold the reports beside them.
TEST_F(RunAccounting, FilesThatAreNeitherDicomNorXmlAreSkippedAndWithholdNothing) {
    testsupport::WriteFile(Source() / "IMG1", PatientFile());
    testsupport::WriteFile(Source() / ".DS_Store", std::string("\0\0\0\1Bud1\0\0\x10\0\0\0\x08\0", 16) + std::string(2048, '\0'));
    testsupport::WriteFile(Source() / "Thumbs.db", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(512, '\x01'));
    testsupport::WriteFile(Source() / "study.json", "{\n  \"PatientName\": \"Doe^John\"\n}\n");
    testsupport::WriteFile(Source() / "notes.txt", "Name: Doe^John\n");
    testsupport::WriteFile(Source() / "report", kReport);
    testsupport::WriteFile(Source() / "second.xml", kReport);
    EXPECT_EQ(RunFolder(), "Anonymized:3, Succeeded:3 with 0 warning(s)\r\n");
    EXPECT_EQ(engine_.Total(), engine_.Succeeded());
    const std::string log = Log();
    for (const char* name : {".DS_Store", "Thumbs.db", "study.json", "notes.txt"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(log.find("Skipped " + (Source() / name).string() + ": neither a DICOM nor an XML file, not copied.\r\n"),
                  std::string::npos);
        EXPECT_EQ(log.find("Failed to anonymize XML File: " + (Source() / name).string()), std::string::npos);
        EXPECT_EQ(log.find("Anonymize DICOM File: " + (Source() / name).string()), std::string::npos);
    }
    EXPECT_EQ(log.find("Failed to anonymize DICOM File"), std::string::npos) << log;
    EXPECT_EQ(log.find("Out of memory"), std::string::npos);
    // Both reports are written without the name, each with its source-to-output lines.
    for (const char* name : {"report", "second.xml"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(log.find("Anonymize XML File: " + (Source() / name).string() + "\r\nTo:"), std::string::npos);
        EXPECT_EQ(log.find("Anonymize DICOM File: " + (Source() / name).string()), std::string::npos);
    }
    EXPECT_NE(log.find("XML File anonymization succeed.\r\n\r\n"), std::string::npos);
    size_t written = 0;
    for (const auto& entry : fs::directory_iterator(Dest())) {
        ++written;
        EXPECT_EQ(testsupport::ReadFile(entry.path()).find("Doe^John"), std::string::npos) << entry.path();
    }
    EXPECT_EQ(written, 3u);

    // A damaged DICOM file (cut short) still fails, and still withholds the report of its folder.
    fs::remove_all(Dest());
    const std::string file = PatientFile();
    testsupport::WriteFile(Source() / "IMG2", file.substr(0, file.size() - 5));
    // So does a file whose name says DICOM, whatever its bytes.
    testsupport::WriteFile(Source() / "IMG3.dcm", "{}");
    EXPECT_EQ(RunFolder(), "Anonymized:5, Succeeded:1 with 0 warning(s)\r\n");
    const std::string second = Log();
    const size_t damaged = second.find("Anonymize DICOM File: " + (Source() / "IMG2").string() + "\r\n");
    ASSERT_NE(damaged, std::string::npos) << second;
    const size_t next = second.find("\r\n", second.find("\r\nTo:", damaged) + 2) + 2;  // after the "To:" line
    EXPECT_EQ(second.compare(next, 38, "Failed to anonymize DICOM File - read."), 0) << second.substr(damaged, 300);
    EXPECT_EQ(second.find("Skipped " + (Source() / "IMG3.dcm").string()), std::string::npos);
}

// Names with a line break (or any control character) are logged escaped: no line of the log is
// one the engine did not write.
TEST_F(RunAccounting, ControlCharactersInNamesAndValuesCannotForgeLogLines) {
    const std::string forged = "a\r\nDICOM File anonymization succeed.\r\n\nb\x1B[2J";
    testsupport::WriteFile(Source() / forged, PatientFile());
    testsupport::WriteFile(Source() / ("r\n" + std::string("Failed to reach x.xml")), kReport);
    EXPECT_EQ(RunFolder(), "Anonymized:2, Succeeded:2 with 0 warning(s)\r\n");
    const std::string log = Log();
    EXPECT_NE(log.find("a\\x0D\\x0ADICOM File anonymization succeed.\\x0D\\x0A\\x0Ab\\x1B[2J"), std::string::npos) << log;
    EXPECT_NE(log.find("r\\x0AFailed to reach x.xml"), std::string::npos) << log;
    EXPECT_EQ(log.find('\x1B'), std::string::npos);
    // Every line break is the engine's own "\r\n", and no line starts with a forged text.
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i] == '\n') {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(log[i - 1], '\r') << i;
        }
        if (log[i] == '\r') {
            EXPECT_EQ(log[i + 1], '\n') << i;
        }
    }
    EXPECT_EQ(log.find("\nDICOM File anonymization succeed.\r\n\r\nb"), std::string::npos);
    EXPECT_EQ(log.find("\nFailed to reach"), std::string::npos);
}

// "/T file" onto an existing file is refused as a folder run into a folder that is not empty;
// asked in the sheet.
TEST_F(RunAccounting, AFileRunDoesNotWriteOverAnExistingFileUnasked) {
    testsupport::WriteFile(Source() / "IMG1", PatientFile());
    fs::create_directories(Dest());
    testsupport::WriteFile(Dest() / "kept.dcm", "mine");
    store_->WriteInt("General", "AnonType", 0);
    store_->WriteString("General", "SourceFile", (Source() / "IMG1").string());
    store_->WriteString("General", "DestinationFile", (Dest() / "kept.dcm").string());
    EXPECT_EQ(engine_.Run(), "Failed.");
    EXPECT_EQ(testsupport::ReadFile(Dest() / "kept.dcm"), "mine");
    EXPECT_NE(Log().find("Dest file exists, anonymization canceled.\r\n"), std::string::npos);

    struct Answers : EngineReporter {
        bool answer = false;
        std::string asked;
        void Box(const std::string&, const std::string&) override {}
        bool AskYesNo(const std::string& text, const std::string&) override {
            asked = text;
            return answer;
        }
        void Status(const std::string&) override {}
        void ReloadPages() override {}
        void Echo(const std::string&) override {}
    } answers;
    CAnonymizer sheet(&answers, nullptr);
    EXPECT_EQ(sheet.Run(), "Failed.");
    EXPECT_EQ(answers.asked, "Dest file exists, do you want to continue?");
    EXPECT_EQ(testsupport::ReadFile(Dest() / "kept.dcm"), "mine");
    answers.answer = true;
    EXPECT_EQ(sheet.Run(), "Anonymized:1, Succeeded:1 with 0 warning(s)\r\n");
    EXPECT_EQ(testsupport::ReadFile(Dest() / "kept.dcm").find("Doe^John"), std::string::npos);

    // A new file is written without a question, as before.
    store_->WriteString("General", "DestinationFile", (Dest() / "new.dcm").string());
    EXPECT_EQ(engine_.Run(), "Anonymized:1, Succeeded:1 with 0 warning(s)\r\n");
}

// The summary of a cancelled run says how many of the collected files were written.
TEST_F(RunAccounting, ACancelledRunSaysHowManyFilesItWrote) {
    for (const char* name : {"IMG1", "IMG2", "IMG3"}) testsupport::WriteFile(Source() / name, PatientFile());
    cancel_ = 1;
    EXPECT_EQ(RunFolder(), "Cancelled. 0 of 3 collected file(s) written. Anonymized:3, Succeeded:0 with 0 warning(s)\r\n");
    EXPECT_NE(Log().find("Cancelled. 0 of 3 collected file(s) written. Anonymized:3"), std::string::npos);
}

}  // namespace
