// Opening a file: what lands in the private folder (stylesheet, side files, the page), which page
// is shown, and the messages of stylesheets, XML files and DICOM files that cannot be used.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "core/CDcmDictionary.h"
#include "core/DcmVRSource.h"
#include "reportbrowser/app/DocumentOpen.h"
#include "reportbrowser/app/PrivateFolder.h"
#include "testsupport/Oracle.h"

namespace {

namespace fs = std::filesystem;

// Builds small DICOM, XML and HTML inputs on disk, runs PrepareDocument and PrivateFolder on them,
// and compares the outcome's kind, page path and message with the files left behind. The
// dictionary and the VR callback are set up once for the suite. The inputs lie in dir_ and the
// results in folder_, both new for each test, so a file found in folder_ under an input's name was
// put there by the open. The settings start with the shipped stylesheet and no side files.
class DocumentOpenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        CDcmDictionary::CreateInstance();
        ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data/DCMDic.Txt").string()), 1);
        ASSERT_EQ(DcmSetVRCallback(DcmDictGetVRAndName), 0);
    }
    void SetUp() override {
        ASSERT_FALSE(folder_.Path().empty());
        settings_.stylesheet = (testsupport::SourceDir() / "data/SRParser.xsl").string();
    }
    // A small Part 10 file: preamble, meta group with the transfer syntax, Modality "SR".
    fs::path SmallDicom(const std::string& name) {
        // The UID has 19 characters; the NUL appended below makes it 20, the 0x14 in the element's
        // length field, since DICOM values have even length.
        const std::string uid = "1.2.840.10008.1.2.1";
        std::string bytes = std::string(128, '\0') + "DICM";
        // The count of 8 is needed because the literal holds NUL bytes, at which a plain C string
        // would end: four bytes of tag, two of VR, two of length.
        bytes += std::string("\x02\x00\x10\x00UI\x14\x00", 8) + uid + std::string(1, '\0');
        // The literal is split before "CS" because C is a hex digit and would be read as part of
        // the \x00 escape. With these 10 bytes the file comes to 132 + 8 + 20 + 10 = 170.
        bytes += std::string("\x08\x00\x60\x00" "CS\x02\x00" "SR", 10);
        const fs::path path = dir_ / name;
        testsupport::WriteFile(path, bytes);
        return path;
    }

    PrivateFolder folder_;
    testsupport::TempDir dir_;
    OpenSettings settings_;
};

TEST_F(DocumentOpenTest, FolderIsPrivateAndGoesAway) {
    fs::path kept;
    {
        PrivateFolder folder;
        kept = folder.Path();
        struct stat info {};
        ASSERT_EQ(::stat(kept.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        testsupport::WriteFile(kept / "a.xml", "<a/>");
        EXPECT_TRUE(folder.Contains(kept / "a.xml"));
        // This path starts with the folder's own text but leads out through "..", so comparing the
        // beginnings of the strings would wrongly accept it.
        EXPECT_FALSE(folder.Contains(kept / ".." / "elsewhere.xml"));
        EXPECT_FALSE(folder.Contains(dir_ / "a.xml"));
    }
    EXPECT_FALSE(fs::exists(kept));
}

// Folders a killed run left (a report's page in each) go at the next start; a folder of a run
// that still holds its lock, a folder of the wrong shape and a link stay.
TEST_F(DocumentOpenTest, FoldersOfKilledRunsGoAtTheNextStart) {
    const fs::path base = dir_ / "tmp";
    fs::create_directories(base);
    const auto makeFolder = [&](const std::string& name, bool withLock) {
        fs::create_directory(base / name);
        testsupport::WriteFile(base / name / "page.xml", "<name>Doe^Rhea</name>");
        if (withLock) testsupport::WriteFile(base / name / ".lock", "");
    };
    // Six characters after the prefix are the shape of a run's folder; "long-name" has nine, and
    // "other-ABCDEF" has six after a different prefix. The lock file written here is held by
    // nobody, as after a killed run.
    makeFolder("tambrel-Killed", true);
    makeFolder("tambrel-NoLock", false);
    makeFolder("tambrel-Recent", false);
    makeFolder("tambrel-long-name", true);
    makeFolder("other-ABCDEF", true);
    const time_t old = ::time(nullptr) - 3600;
    struct timespec times[2] = {{old, 0}, {old, 0}};
    // The time is set back after page.xml was written, because creating a file in a folder renews
    // the folder's own time. "tambrel-Recent" differs from this one in its age alone.
    ASSERT_EQ(::utimensat(AT_FDCWD, (base / "tambrel-NoLock").c_str(), times, 0), 0);
    // The link's name has the right shape and its target holds a page, so a cleanup that followed
    // links would empty "other-ABCDEF".
    fs::create_directory_symlink(base / "other-ABCDEF", base / "tambrel-Linked");

    const char* before = std::getenv("TMPDIR");
    // The value is copied because setenv may invalidate the pointer from getenv. The pointer is
    // later compared with null only, to tell an unset variable from an empty one.
    const std::string kept = before != nullptr ? before : "";
    setenv("TMPDIR", base.c_str(), 1);
    {
        PrivateFolder running;  // a live run: its lock is held
        ASSERT_FALSE(running.Path().empty());
        // This second start meets the folder of the first while its lock is held, so it must clear
        // the dead folders and spare that one.
        PrivateFolder next;
        EXPECT_TRUE(fs::exists(running.Path()));
        EXPECT_FALSE(fs::exists(base / "tambrel-Killed"));
        EXPECT_FALSE(fs::exists(base / "tambrel-NoLock"));
        EXPECT_TRUE(fs::exists(base / "tambrel-Recent"));  // may still be getting its lock
        EXPECT_TRUE(fs::exists(base / "tambrel-long-name"));
        EXPECT_TRUE(fs::exists(base / "other-ABCDEF" / "page.xml"));
        EXPECT_TRUE(fs::is_symlink(base / "tambrel-Linked"));
    }
    if (before != nullptr) {
        setenv("TMPDIR", kept.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
}

TEST_F(DocumentOpenTest, DicomAndPagesAndSideFiles) {
    // Side files: two entries, an empty one between them, one named through %NAME%.
    testsupport::WriteFile(dir_ / "one.css", "a{}");
    testsupport::WriteFile(dir_ / "two.js", "1;");
    setenv("TAMBREL_TEST_SIDE", dir_.path().c_str(), 1);
    // The missing file comes last and the open must still end in Show: a side file that is not
    // there does not fail it.
    settings_.copyFileNames = (dir_ / "one.css").string() + ";;%TAMBREL_TEST_SIDE%/two.js;" + (dir_ / "missing.txt").string();

    const fs::path report = SmallDicom("report.dcm");
    OpenOutcome outcome = PrepareDocument(report, folder_.Path(), settings_);
    ASSERT_EQ(outcome.kind, OpenOutcome::Show) << outcome.message;
    EXPECT_EQ(outcome.page, folder_.Path() / "report.dcm.xml");
    EXPECT_NE(testsupport::ReadFile(outcome.page).find("<Modality_00080060>SR</Modality_00080060>"), std::string::npos);
    EXPECT_EQ(testsupport::ReadFile(folder_.Path() / "SRParser.xsl"), testsupport::ReadFile(settings_.stylesheet));
    EXPECT_EQ(testsupport::ReadFile(folder_.Path() / "one.css"), "a{}");
    EXPECT_EQ(testsupport::ReadFile(folder_.Path() / "two.js"), "1;");

    // Without an extension, or with a text file's, a file is still read as DICOM.
    for (const char* name : {"noext", "notes.txt"}) {
        outcome = PrepareDocument(SmallDicom(name), folder_.Path(), settings_);
        EXPECT_EQ(outcome.kind, OpenOutcome::Show) << name;
        EXPECT_EQ(outcome.page, folder_.Path() / (std::string(name) + ".xml"));
    }

    // Pages are copied unchanged; a page already in the folder is shown as it is.
    testsupport::WriteFile(dir_ / "page.HTML", "<html>x</html>");
    // The upper-case extension must be recognised too; otherwise the page would be read as DICOM
    // like notes.txt above.
    outcome = PrepareDocument(dir_ / "page.HTML", folder_.Path(), settings_);
    ASSERT_EQ(outcome.kind, OpenOutcome::Show);
    EXPECT_EQ(testsupport::ReadFile(outcome.page), "<html>x</html>");
    // Source and target are the same file here, so the page must survive being opened from its own
    // place.
    outcome = PrepareDocument(folder_.Path() / "report.dcm.xml", folder_.Path(), settings_);
    ASSERT_EQ(outcome.kind, OpenOutcome::Show);
    EXPECT_NE(testsupport::ReadFile(outcome.page).find("Modality_00080060"), std::string::npos);
}

TEST_F(DocumentOpenTest, Messages) {
    struct Case {
        std::string stylesheet;
        fs::path file;
        OpenOutcome::Kind kind;
        std::string messageStart;
    };
    // SmallDicom is called for its side effect of writing whole.dcm, which the next line reads.
    // Its path is not empty, so the second text is taken: "DICM" at offset 140 instead of 128.
    testsupport::WriteFile(dir_ / "truncated.dcm", SmallDicom("whole.dcm").empty() ? "" : std::string(140, '\0') + "DICM\x02");
    const std::string damaged = testsupport::ReadFile(dir_ / "whole.dcm");
    // Cutting 3 of the 170 bytes removes "SR" and the high byte of Modality's length. The first
    // 0xFF takes that byte's place, so the length reads 0xFF02 = 65282 with just 7 bytes left.
    testsupport::WriteFile(dir_ / "damaged.dcm", damaged.substr(0, damaged.size() - 3) + "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF");
    const Case cases[] = {
        {"", dir_ / "whole.dcm", OpenOutcome::Message, "invalid xsl file: the settings name no stylesheet (XMLFileName)."},
        {(dir_ / "none.xsl").string(), dir_ / "whole.dcm", OpenOutcome::Message,
         "invalid xsl file: " + (dir_ / "none.xsl").string() + " does not exist."},
        {settings_.stylesheet, dir_ / "absent.xml", OpenOutcome::Message, "invalid xml file."},
        {settings_.stylesheet, dir_ / "short.dcm", OpenOutcome::Failed, "Read Dicom SR File error - "},
        {settings_.stylesheet, dir_ / "truncated.dcm", OpenOutcome::Failed, "Read Dicom SR File error - "},
        {settings_.stylesheet, dir_ / "damaged.dcm", OpenOutcome::Failed, "Read Dicom SR File error - damaged.dcm is damaged ("},
    };
    // The table above holds paths alone, so this file need only exist before the loop runs.
    testsupport::WriteFile(dir_ / "short.dcm", "DICM");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        OpenSettings settings;
        settings.stylesheet = c.stylesheet;
        const OpenOutcome outcome = PrepareDocument(c.file, folder_.Path(), settings);
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(outcome.message.substr(0, c.messageStart.size()), c.messageStart) << outcome.message;
    }
}

}  // namespace
