// Runs of one engine on trees made with DCMTK: the map across runs, cancel, the run log switch,
// the pixel rules of the settings, DICOMDIR sets as pydicom and dcmdump read them, and folders
// the run cannot reach.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "core/DcmVRSource.h"
#include "deidentify/engine/run/CAnonymizer.h"
#include "deidentify/engine/tests/CraftedFiles.h"
#include "deidentify/engine/tests/ShippedSettings.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

class EngineRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        LoadDictionary();
    }

    void SetUp() override {
        ASSERT_TRUE(testsupport::RequireTool("dump2dcm"));
        ASSERT_TRUE(testsupport::RequireTool("dcmodify"));
        store_ = OpenShippedSettings(dir_.path(), ini_);
        store_->WriteInt("General", "AnonType", 1);
        const testsupport::CommandResult r =
            testsupport::Run({"bash", (testsupport::SourceDir() / "deidentify/engine/tests/data/make_tree.sh").string(),
                              (dir_.path() / "a").string(), "te"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    void TearDown() override { CIniStore::Close(1); }

    std::string RunInto(const std::string& source, const std::string& destination) {
        store_->WriteString("General", "SourcePath", (dir_.path() / source).string());
        store_->WriteString("General", "DestinationPath", (dir_.path() / destination).string());
        return engine_.Run();
    }

    // A copy of the tree whose patient has another name.
    void RenamedPatient(const std::string& name) {
        fs::create_directories(dir_.path() / name);
        fs::copy_file(dir_.path() / "a" / "IMG1", dir_.path() / name / "IMG1");
        const testsupport::CommandResult r = testsupport::Run(
            {"dcmodify", "-nb", "-m", "(0010,0010)=Roe^Ann", (dir_.path() / name / "IMG1").string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    std::optional<std::string> Pseudonym(const std::string& name) const {
        return std::optional<std::string>(engine_.Map().Find(0x00100010, name));
    }

    testsupport::TempDir dir_;
    std::string ini_;
    CIniStore* store_ = nullptr;
    std::atomic<int> cancel_{0};
    BatchReporter reporter_;
    CAnonymizer engine_{&reporter_, &cancel_};
};

TEST_F(EngineRun, KeepMapDecidesWhetherTheMapOutlivesARun) {
    engine_.SetInteractive(0);
    RenamedPatient("b");
    store_->WriteInt("General", "KeepMap", 1);
    EXPECT_EQ(RunInto("a", "a1"), "Anonymized:5, Succeeded:5 with 0 warning(s)\r\n");
    EXPECT_EQ(RunInto("b", "b1"), "Anonymized:1, Succeeded:1 with 0 warning(s)\r\n");
    ASSERT_TRUE(Pseudonym("Doe^John"));
    EXPECT_EQ(*Pseudonym("Roe^Ann"), "Patient2");

    store_->WriteInt("General", "KeepMap", 0);
    RunInto("b", "b2");
    EXPECT_FALSE(Pseudonym("Doe^John"));
    EXPECT_EQ(*Pseudonym("Roe^Ann"), "Patient1");
}

TEST_F(EngineRun, CancelledRunReportsWhatItReached) {
    engine_.SetInteractive(0);
    cancel_ = 1;
    EXPECT_EQ(RunInto("a", "out"), "Cancelled. 0 of 5 collected file(s) written. Anonymized:5, Succeeded:0 with 0 warning(s)\r\n");
    EXPECT_TRUE(engine_.WasCancelled());
    EXPECT_FALSE(fs::exists(dir_.path() / "out" / "IM2"));
    EXPECT_NE(testsupport::ReadFile(engine_.RunLogPath()).find("Cancelled. 0 of 5 collected file(s) written. Anonymized:5, Succeeded:0"), std::string::npos);
}

// Every UID value of the DICOM files below root but the well-known ones and the writer's own.
std::set<std::string> OutputUids(const fs::path& root) {
    std::set<std::string> uids;
    const std::regex line(R"(^\s*\(([0-9a-f]{4},[0-9a-f]{4})\) UI \[([0-9.]+)\])");
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file() || e.path().extension() == ".xml") continue;
        const testsupport::CommandResult r = testsupport::Run({"dcmdump", "-q", "+L", e.path().string()});
        EXPECT_EQ(r.exitCode, 0) << e.path();
        std::istringstream in(r.out);
        for (std::string text; std::getline(in, text);) {
            std::smatch m;
            if (std::regex_search(text, m, line) && m[1] != "0002,0012" && m[2].str().rfind("1.2.840.10008.", 0) != 0) {
                uids.insert(m[2]);
            }
        }
    }
    return uids;
}

TEST_F(EngineRun, ReplacementUidsNeverRepeatBetweenRunsUnlessTheMapIsKept) {
    engine_.SetInteractive(0);
    // Another study: every UID of the copy's data set differs from the tree's.
    RenamedPatient("b");
    const testsupport::CommandResult r = testsupport::Run(
        {"dcmodify", "-nb", "-m", "(0020,000d)=1.2.3.77.1", "-m", "(0020,000e)=1.2.3.77.2", "-m", "(0008,0018)=1.2.3.77.3",
         "-m", "(0008,1115)[0].(0008,1140)[0].(0008,1155)=1.2.3.77.4", "-m",
         "(0008,1115)[0].(0020,000e)=1.2.3.77.2", (dir_.path() / "b" / "IMG1").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    store_->WriteInt("General", "KeepMap", 0);
    ASSERT_EQ(RunInto("a", "a1"), "Anonymized:5, Succeeded:5 with 0 warning(s)\r\n");
    ASSERT_EQ(RunInto("b", "b1"), "Anonymized:1, Succeeded:1 with 0 warning(s)\r\n");
    const std::set<std::string> a1 = OutputUids(dir_.path() / "a1");
    const std::set<std::string> b1 = OutputUids(dir_.path() / "b1");
    EXPECT_GE(a1.size(), 6u);
    EXPECT_GE(b1.size(), 4u);
    for (const std::string& uid : b1) {
        EXPECT_EQ(a1.count(uid), 0u) << uid;
        EXPECT_LE(uid.size(), 64u) << uid;
    }
    // The same source again without the map: new UIDs all the same.
    ASSERT_EQ(RunInto("a", "a2"), "Anonymized:5, Succeeded:5 with 0 warning(s)\r\n");
    const std::set<std::string> a2 = OutputUids(dir_.path() / "a2");
    for (const std::string& uid : a2) EXPECT_EQ(a1.count(uid), 0u) << uid;

    // With the map kept, a re-run gives every original the UID the first run gave it.
    store_->WriteInt("General", "KeepMap", 1);
    ASSERT_EQ(RunInto("a", "a3"), "Anonymized:5, Succeeded:5 with 0 warning(s)\r\n");
    ASSERT_EQ(RunInto("a", "a4"), "Anonymized:5, Succeeded:5 with 0 warning(s)\r\n");
    EXPECT_EQ(OutputUids(dir_.path() / "a4"), OutputUids(dir_.path() / "a3"));
}

// KeepUids and RemoveUnknownText are read by every run; both are off when missing (settings files
// from before them). The shipped settings remove text under unknown public tags, as the templates
// do (they used to keep a name under a tag no dictionary knows).
TEST_F(EngineRun, KeepUidsAndRemoveUnknownTextComeFromTheSettings) {
    engine_.SetInteractive(0);
    // An instance UID no shipped rule names, and text under a tag no dictionary knows.
    fs::create_directories(dir_.path() / "c");
    testsupport::WriteFile(dir_.path() / "c" / "IMG1",
                           crafted::Part10(crafted::kExplicitLittle,
                                           crafted::DataSetStart(true) + testsupport::ByteBuilder()
                                                                             .Ex(0x0020, 0x0200, "UI", "1.2.3.77.9")
                                                                             .Ex(0x0040, 0xF001, "LO", "Doe^Unknown ")
                                                                             .Text()));
    auto written = [&](const std::string& destination) {
        std::string all;
        for (const auto& entry : fs::recursive_directory_iterator(dir_.path() / destination)) {
            if (entry.is_regular_file()) all += testsupport::ReadFile(entry.path());
        }
        return all;
    };
    const std::string shipped = testsupport::ReadFile(ini_);
    ASSERT_NE(shipped.find("RemoveUnknownText=1\r\n"), std::string::npos);
    std::string older = shipped;
    older.erase(older.find("RemoveUnknownText=1\r\n"), std::strlen("RemoveUnknownText=1\r\n"));
    struct Case {
        const char* name;
        std::string settings;
        int32_t removeUnknownText;  // these two written when not negative
        int32_t keepUids;
        bool uidStays;
        bool textStays;
    } cases[] = {
        {"shipped", shipped, -1, -1, false, false},
        {"older settings without the key", older, -1, -1, false, true},
        {"switched off, UIDs kept", shipped, 0, 1, true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteFile(ini_, c.settings);
        if (c.removeUnknownText >= 0) store_->WriteInt("General", "RemoveUnknownText", c.removeUnknownText);
        if (c.keepUids >= 0) store_->WriteInt("General", "KeepUids", c.keepUids);
        const std::string out = "c" + std::to_string(++n);
        ASSERT_EQ(RunInto("c", out), "Anonymized:1, Succeeded:1 with 0 warning(s)\r\n");
        EXPECT_EQ(written(out).find("1.2.3.77.9") != std::string::npos, c.uidStays);
        EXPECT_EQ(written(out).find("Doe^Unknown") != std::string::npos, c.textStays);
    }
}

TEST_F(EngineRun, NamesFromTheSettingsNeverLeaveTheDestination) {
    engine_.SetInteractive(0);
    struct Case {
        const char* key;
        const char* value;
    } cases[] = {{"InitFolderName", "../up"}, {"InitFolderName", "a/b"}, {"InitFileName", ".."}, {"InitFileName", "/tmp/x"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.value);
        store_->WriteString("General", "InitFolderName", "SE");
        store_->WriteString("General", "InitFileName", "IM");
        store_->WriteString("General", c.key, c.value);
        EXPECT_EQ(RunInto("a", "out/deeper"), "Failed.");
        EXPECT_FALSE(fs::exists(dir_.path() / "out"));
        EXPECT_FALSE(fs::exists(dir_.path() / "up"));
        EXPECT_NE(testsupport::ReadFile(engine_.RunLogPath()).find("Invalid Parameters, anonymization canceled.\r\n"),
                  std::string::npos);
    }
}

// A run holds its own settings (a batch run's command line) from start to end: what the settings
// file says instead (another run's paths, written there meanwhile) is never read. The key is the
// held section and key; each row holds one of them against the file's other value.
TEST_F(EngineRun, HeldSettingsOutweighTheSettingsFile) {
    engine_.SetInteractive(0);
    RenamedPatient("b");
    struct Case {
        std::vector<SettingWrite> held;
        const char* written;  // the folder holding the run's output
        const char* untouched;
        const char* summary;  // of the source held, else of the file's ("b": one file)
    } cases[] = {
        {{{"General", "SourcePath", false, 0, (dir_.path() / "a").string()},
          {"General", "DestinationPath", false, 0, (dir_.path() / "out1").string()}},
         "out1", "other1", "Anonymized:5, Succeeded:5 with 0 warning(s)\r\n"},
        {{{"general", "destinationpath", false, 0, (dir_.path() / "out2").string()}}, "out2", "other2",
         "Anonymized:1, Succeeded:1 with 0 warning(s)\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        engine_.HoldSettings(c.held);
        // The file names another run's source and destination.
        store_->WriteString("General", "SourcePath", (dir_.path() / "b").string());
        store_->WriteString("General", "DestinationPath", (dir_.path() / c.untouched).string());
        EXPECT_EQ(engine_.Run(), c.summary);
        EXPECT_FALSE(fs::is_empty(dir_.path() / c.written));
        EXPECT_FALSE(fs::exists(dir_.path() / c.untouched));
        // A map for the held destination lies inside it.
        EXPECT_TRUE(engine_.RefuseMapExport((dir_.path() / c.written / "map.txt").string()));
    }
    engine_.HoldSettings({});
}

TEST_F(EngineRun, FileModeRefusesAFifoAtOnce) {
    engine_.SetInteractive(0);
    const fs::path fifo = dir_.path() / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    store_->WriteInt("General", "AnonType", 0);
    store_->WriteString("General", "SourceFile", fifo.string());
    store_->WriteString("General", "DestinationFile", (dir_.path() / "out" / "x.dcm").string());
    EXPECT_EQ(engine_.Run(), "Failed.");
    EXPECT_NE(testsupport::ReadFile(engine_.RunLogPath()).find("Invalid source file name, anonymization canceled.\r\n"),
              std::string::npos);
}

TEST_F(EngineRun, NoRunLogWhenSwitchedOffAndNoXmlWithoutTheXmlPass) {
    engine_.SetInteractive(0);
    store_->WriteInt("General", "DoNotWriteLog", 1);
    store_->WriteInt("General", "AnonymizeXML", 0);
    EXPECT_EQ(RunInto("a", "out"), "Anonymized:5, Succeeded:4 with 0 warning(s)\r\n");
    EXPECT_FALSE(fs::exists(dir_.path() / "logs"));
    EXPECT_FALSE(fs::exists(dir_.path() / "out" / "IM3.xml"));
    EXPECT_TRUE(fs::exists(dir_.path() / "out" / "DICOMDIR"));
}

// Two Japanese data sets, in ISO 2022 IR 87 and in ISO 2022 IR 13 with IR 87 (the standard's
// example names), beside their XML in the native DICOM model as dcm2xml -nat writes it (made
// from copies of the files in UTF-8): every component of every recorded name is replaced, in
// each of the three component groups.
TEST_F(EngineRun, NativeXmlNamesOfJapaneseDataSetsAreReplaced) {
    engine_.SetInteractive(0);
    const fs::path source = dir_.path() / "jp";
    fs::create_directories(source);
    const std::string esc = "\x1B";
    const std::string kanji = esc + "$B;3ED" + esc + "(%^" + esc + "$BB@O:" + esc + "(%=" + esc + "$B$d$^$@" + esc +
                              "(%^" + esc + "$B$?$m$&" + esc + "(%";
    auto withReturn = [&](char final) {
        std::string text = kanji;
        for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at)) text[at] = final;
        return text;
    };
    struct DataSet {
        const char* name;
        const char* charset;
        std::string patient;
        const char* uid;
    } sets[] = {
        {"jp87", "\\ISO 2022 IR 87", "Yamada^Tarou=" + withReturn('B'), "1.2.826.0.1.3680043.2.1143.910.3"},
        {"jp13", "ISO 2022 IR 13\\ISO 2022 IR 87", "\xD4\xCF\xC0\xDE^\xC0\xDB\xB3=" + withReturn('J'),
         "1.2.826.0.1.3680043.2.1143.910.4"},
    };
    for (const DataSet& set : sets) {
        const fs::path dump = dir_.path() / (std::string(set.name) + ".dump");
        testsupport::WriteFile(dump, std::string("(0002,0001) OB 00\\01\n"
                                                 "(0002,0002) UI =SecondaryCaptureImageStorage\n"
                                                 "(0002,0003) UI [") + set.uid + "]\n"
                                     "(0002,0010) UI =LittleEndianExplicit\n"
                                     "(0008,0005) CS [" + set.charset + "]\n"
                                     "(0008,0016) UI =SecondaryCaptureImageStorage\n"
                                     "(0008,0018) UI [" + set.uid + "]\n"
                                     "(0008,0090) PN [Doe^Jane^^Dr]\n"
                                     "(0010,0010) PN [" + set.patient + "]\n"
                                     "(0010,0020) LO [J0001]\n"
                                     "(0020,000d) UI [1.2.826.0.1.3680043.2.1143.910.1]\n"
                                     "(0020,000e) UI [1.2.826.0.1.3680043.2.1143.910.2]\n");
        const testsupport::CommandResult r =
            testsupport::Run({"dump2dcm", "-q", dump.string(), (source / (std::string(set.name) + ".dcm")).string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        fs::copy_file(testsupport::SourceDir() / "deidentify/engine/tests/data" / ("native_" + std::string(set.name) + ".xml"),
                      source / (std::string(set.name) + ".xml"));
    }
    EXPECT_EQ(RunInto("jp", "jpout"), "Anonymized:4, Succeeded:4 with 0 warning(s)\r\n");
    int documents = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path() / "jpout")) {
        const std::string text = testsupport::ReadFile(e.path());
        if (text.rfind("<?xml", 0) != 0) continue;
        ++documents;
        SCOPED_TRACE(e.path().string() + "\n" + text);
        for (const char* original : {"Yamada", "Tarou", "\xE5\xB1\xB1\xE7\x94\xB0", "\xE5\xA4\xAA\xE9\x83\x8E",
                                     "\xE3\x82\x84\xE3\x81\xBE\xE3\x81\xA0", "\xE3\x81\x9F\xE3\x82\x8D\xE3\x81\x86",
                                     "\xEF\xBE\x94\xEF\xBE\x8F", "\xEF\xBE\x80\xEF\xBE\x9B", "Doe", "Jane", ">Dr<", "J0001"}) {
            EXPECT_EQ(text.find(original), std::string::npos) << original;
        }
        EXPECT_NE(text.find("<Alphabetic>\n<FamilyName>Patient"), std::string::npos);
        EXPECT_NE(text.find("<FamilyName>Physician1</FamilyName>\n<GivenName/>\n<NamePrefix/>"), std::string::npos);
        EXPECT_NE(text.find("<Ideographic>\n<FamilyName/>\n<GivenName/>\n</Ideographic>"), std::string::npos);
    }
    EXPECT_EQ(documents, 2);
}

TEST_F(EngineRun, PixelRulesAreLoadedForTheRun) {
    engine_.SetInteractive(0);
    store_->WriteInt("PixelEraseRule", "PixelEraseRuleCount", 1);
    store_->WriteString("PixelEraseRule", "PixelEraseRule_0", "Everything");
    store_->WriteInt("Everything", "PixelEraseCondCount", 0);
    store_->WriteInt("Everything", "PixelEraseAreaCount", 1);
    store_->WriteString("Everything_PixelEraseArea_0", "PixelEraseAreaOverlayAndPixel", "Pixel");
    EXPECT_EQ(RunInto("a", "out"), "Anonymized:5, Succeeded:5 with 0 warning(s)\r\n");
    ASSERT_EQ(engine_.PixelRules().size(), 1u);
    EXPECT_EQ(engine_.PixelRules()[0].name, "Everything");
}

// pydicom's reading of a DICOMDIR (tests/data/dicomdir_check.py): its lines, after a zero exit.
std::vector<std::string> PydicomDir(const fs::path& dicomdir) {
    const testsupport::CommandResult r = testsupport::Run(
        {"/usr/bin/python3", (testsupport::SourceDir() / "deidentify/engine/tests/data/dicomdir_check.py").string(),
         dicomdir.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// dcmdump's record item positions and every non-zero offset value of a DICOMDIR; the dump must
// be clean.
void DcmdumpOffsets(const fs::path& dicomdir, std::set<std::string>& items, std::vector<std::string>& offsets) {
    const testsupport::CommandResult r = testsupport::Run({"dcmdump", "-v", dicomdir.string()});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    const std::regex item(R"(#\s+offset=\$(\d+))");
    const std::regex offset(R"(^\s*\(0004,(1200|1202|1400|1420)\) up (\d+))");
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, item)) items.insert(m[1]);
        if (std::regex_search(line, m, offset) && m[2] != "0") offsets.push_back(m[2]);
    }
}

// The SOP Instance UID of a file as dcmdump reads it.
std::string InstanceUid(const fs::path& file) {
    const testsupport::CommandResult r = testsupport::Run({"dcmdump", "-q", "+P", "0008,0018", file.string()});
    const size_t open = r.out.find('['), close = r.out.find(']');
    return open == std::string::npos || close == std::string::npos ? std::string() : r.out.substr(open + 1, close - open - 1);
}

// A DICOMDIR given as one file: its records change length (IDs and UIDs are replaced), and every
// offset of the output names a record item of the output.
TEST_F(EngineRun, DicomDirAsOneFileHasItsOffsetsRecomputed) {
    engine_.SetInteractive(0);
    store_->WriteInt("General", "AnonType", 0);
    store_->WriteString("General", "SourceFile", (dir_.path() / "a" / "DICOMDIR").string());
    store_->WriteString("General", "DestinationFile", (dir_.path() / "out" / "DICOMDIR").string());
    ASSERT_EQ(engine_.Run(), "Anonymized:1, Succeeded:1 with 0 warning(s)\r\n");

    std::set<std::string> sourceItems, items;
    std::vector<std::string> sourceOffsets, offsets;
    DcmdumpOffsets(dir_.path() / "a" / "DICOMDIR", sourceItems, sourceOffsets);
    DcmdumpOffsets(dir_.path() / "out" / "DICOMDIR", items, offsets);
    ASSERT_EQ(items.size(), 6u);
    EXPECT_NE(items, sourceItems);  // the records did move
    EXPECT_EQ(offsets.size(), sourceOffsets.size());
    for (const std::string& v : offsets) EXPECT_EQ(items.count(v), 1u) << v;

    const std::vector<std::string> read = PydicomDir(dir_.path() / "out" / "DICOMDIR");
    EXPECT_NE(std::find(read.begin(), read.end(), "records 6"), read.end());
    for (const std::string& line : read) EXPECT_NE(line.rfind("offset ", 0), 0u) << line;
}

// A DICOMDIR whose offsets name no record, or lead to a record twice (a reader following them
// would loop), is not written as one file: its offsets cannot be made to follow the records.
TEST_F(EngineRun, DicomDirWithDamagedOffsetsFailsAsOneFile) {
    engine_.SetInteractive(0);
    store_->WriteInt("General", "AnonType", 0);
    const std::string whole = testsupport::ReadFile(dir_.path() / "a" / "DICOMDIR");
    // Explicit VR little endian headers of the root's first record offset and of the first
    // record's lower-level offset.
    const size_t first = whole.find(std::string("\x04\x00\x00\x12UL\x04\x00", 8));
    const size_t lower = whole.find(std::string("\x04\x00\x20\x14UL\x04\x00", 8));
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(lower, std::string::npos);
    uint32_t firstRecord = 0;
    std::memcpy(&firstRecord, whole.data() + first + 8, 4);
    struct Row {
        const char* name;
        uint32_t lowerOffset;
        const char* logged;
    } rows[] = {
        {"an offset inside a record", firstRecord + 2, "names no record"},
        {"the first record below itself", firstRecord, "lead to record 1 twice"},
    };
    fs::create_directories(dir_.path() / "damaged");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string damaged = whole;
        std::memcpy(damaged.data() + lower + 8, &row.lowerOffset, 4);
        testsupport::WriteFile(dir_.path() / "damaged" / "DICOMDIR", damaged);
        store_->WriteString("General", "SourceFile", (dir_.path() / "damaged" / "DICOMDIR").string());
        store_->WriteString("General", "DestinationFile", (dir_.path() / "out" / "DICOMDIR").string());
        EXPECT_EQ(engine_.Run(), "Anonymized:1, Succeeded:0 with 0 warning(s)\r\n");
        EXPECT_FALSE(fs::exists(dir_.path() / "out" / "DICOMDIR"));
        const std::string log = testsupport::ReadFile(engine_.RunLogPath());
        EXPECT_NE(log.find(row.logged), std::string::npos) << log;
    }
    // A record whose type a damaged tag took away.
    std::string untyped = whole;
    const size_t type = untyped.find(std::string("\x04\x00\x30\x14" "CS", 6));
    ASSERT_NE(type, std::string::npos);
    untyped[type + 2] = '\x31';
    testsupport::WriteFile(dir_.path() / "damaged" / "DICOMDIR", untyped);
    EXPECT_EQ(engine_.Run(), "Anonymized:1, Succeeded:0 with 0 warning(s)\r\n");
    EXPECT_NE(testsupport::ReadFile(engine_.RunLogPath()).find("record 1 has no Directory Record Type"),
              std::string::npos);
    // Cut before its record sequence: the root's offsets name records that are not there.
    const size_t sequence = whole.find(std::string("\x04\x00\x20\x12SQ", 6));
    ASSERT_NE(sequence, std::string::npos);
    testsupport::WriteFile(dir_.path() / "damaged" / "DICOMDIR", whole.substr(0, sequence));
    EXPECT_EQ(engine_.Run(), "Anonymized:1, Succeeded:0 with 0 warning(s)\r\n");
    EXPECT_FALSE(fs::exists(dir_.path() / "out" / "DICOMDIR"));
    EXPECT_NE(testsupport::ReadFile(engine_.RunLogPath()).find("00041200 (" + std::to_string(firstRecord) + ") names no record"),
              std::string::npos);
    // Cut before its first offset: a directory by its class, without records.
    const size_t root = whole.find(std::string("\x04\x00\x00\x12UL", 6));
    ASSERT_NE(root, std::string::npos);
    testsupport::WriteFile(dir_.path() / "damaged" / "DICOMDIR", whole.substr(0, root));
    EXPECT_EQ(engine_.Run(), "Anonymized:1, Succeeded:0 with 0 warning(s)\r\n");
    EXPECT_FALSE(fs::exists(dir_.path() / "out" / "DICOMDIR"));
    EXPECT_NE(testsupport::ReadFile(engine_.RunLogPath()).find("holds no Directory Record Sequence"), std::string::npos);
}

// Links of every kind and FIFOs in a source tree are not read: each is named in the run log
// with what it is, and counted as not anonymized.
TEST_F(EngineRun, LinksAndFifosInTheTreeAreLoggedAndCounted) {
    engine_.SetInteractive(0);
    const fs::path a = dir_.path() / "a";
    ASSERT_EQ(mkfifo((a / "pipe").c_str(), 0600), 0);
    fs::create_symlink(a / "IMG1", a / "linkfile");
    fs::create_directory_symlink(a / "SUB", a / "linkdir");
    fs::create_symlink(a / "missing", a / "dangling");
    fs::create_symlink(a / "loop", a / "loop");
    fs::create_symlink("/dev/zero", a / "SUB" / "zero");
    EXPECT_EQ(RunInto("a", "out"), "Anonymized:11, Succeeded:5 with 0 warning(s)\r\n");
    const std::string log = testsupport::ReadFile(engine_.RunLogPath());
    for (const std::string& line :
         {"Skipped " + (a / "pipe").string() + ": a FIFO, not a regular file\r\n",
          "Skipped " + (a / "linkfile").string() + ": a link to a file (links are not followed)\r\n",
          "Skipped " + (a / "linkdir").string() + ": a link to a folder (links to folders are not followed)\r\n",
          "Skipped " + (a / "dangling").string() + ": a link whose target does not exist\r\n",
          "Skipped " + (a / "loop").string() + ": a link whose target cannot be read (",
          "Skipped " + (a / "SUB" / "zero").string() + ": a link to a device, not to a regular file\r\n"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line;
    }
}

// A filter kept in the settings (the command line's "/EF" of an earlier run, say) that leaves
// out every file: the run warns instead of ending as if it had done its work.
TEST_F(EngineRun, FiltersThatLeaveOutEveryFileWarn) {
    engine_.SetInteractive(0);
    store_->WriteString("DICOM file filter", "ExcludeFile", "*");
    EXPECT_EQ(RunInto("a", "out"), "Anonymized:0, Succeeded:0 with 1 warning(s)\r\n");
    EXPECT_NE(testsupport::ReadFile(engine_.RunLogPath())
                  .find("Warning: No file is anonymized: the file and folder filters leave out all "),
              std::string::npos);
    store_->WriteString("DICOM file filter", "ExcludeFile", "");
    EXPECT_EQ(RunInto("a", "out2"), "Anonymized:5, Succeeded:5 with 0 warning(s)\r\n");
}

// A folder run in which one image a record names fails: its record and the series left without
// images are removed from the written DICOMDIR, the rest stays linked and names written files.
TEST_F(EngineRun, DicomDirLosesTheRecordsOfFilesThatFailed) {
    engine_.SetInteractive(0);
    const std::string whole = testsupport::ReadFile(dir_.path() / "a" / "SUB" / "IMG2");
    testsupport::WriteFile(dir_.path() / "a" / "SUB" / "IMG2", whole.substr(0, 400));
    ASSERT_EQ(RunInto("a", "out"), "Anonymized:5, Succeeded:4 with 0 warning(s)\r\n");
    // Names: DICOMDIR 1, IMG1 2, REPORT.xml 3, SUB 4; in SUB IMG2 1, IMG3 2.
    ASSERT_TRUE(fs::exists(dir_.path() / "out" / "IM2"));
    ASSERT_FALSE(fs::exists(dir_.path() / "out" / "SE4" / "IM1"));

    const std::vector<std::string> read = PydicomDir(dir_.path() / "out" / "DICOMDIR");
    EXPECT_EQ(read, (std::vector<std::string>{"records 4", "instance IM2 " + InstanceUid(dir_.path() / "out" / "IM2")}));
    std::set<std::string> items;
    std::vector<std::string> offsets;
    DcmdumpOffsets(dir_.path() / "out" / "DICOMDIR", items, offsets);
    EXPECT_EQ(items.size(), 4u);
    for (const std::string& v : offsets) EXPECT_EQ(items.count(v), 1u) << v;

    const std::string log = testsupport::ReadFile(engine_.RunLogPath());
    EXPECT_TRUE(std::regex_search(
        log, std::regex(R"(DICOMDIR record \d+ \(IMAGE\) is removed: its file SUB\\IMG2 was not written\.\r\n)")))
        << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(DICOMDIR record \d+ \(SERIES\) is removed: no record below it is left\.)")))
        << log;
}

// A folder whose path is longer than the system allows is counted and logged as failed.
TEST_F(EngineRun, FoldersOutOfReachFailTheRun) {
    engine_.SetInteractive(0);
    const fs::path deep = dir_.path() / "a" / "SUB";
    struct RemoveTree {
        fs::path path;
        ~RemoveTree() { testsupport::Run({"rm", "-rf", path.string()}); }
    } removeTree{dir_.path() / "a"};
    const std::string name(200, 'd');
    int fd = open(deep.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (size_t length = deep.string().size(); length <= PATH_MAX; length += name.size() + 1) {
        ASSERT_EQ(mkdirat(fd, name.c_str(), 0700), 0);
        const int inner = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(inner, 0);
        fd = inner;
    }
    close(fd);
    EXPECT_EQ(RunInto("a", "out"), "Anonymized:6, Succeeded:5 with 0 warning(s)\r\n");
    const std::string log = testsupport::ReadFile(engine_.RunLogPath());
    EXPECT_NE(log.find("Failed to reach " + deep.string() + "/" + name), std::string::npos);
    EXPECT_NE(log.find(" - File name too long.\r\n"), std::string::npos);
}

}  // namespace
