// What the sheet's pages read from and write to the settings file, without any window: the INI
// keys are checked with the core's plain INI reader.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "core/IniProfile.h"
#include "deidentify/app/ElementPageSettings.h"
#include "deidentify/app/PathPageSettings.h"
#include "deidentify/app/PixelPageSettings.h"
#include "deidentify/app/SysPageSettings.h"
#include "deidentify/app/Templates.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Fixture that gives each test a temporary folder with an empty settings file and opens the
// process-wide store on it. A test puts its starting text there with Write, calls a page's load or
// save function, and reads the result back with Key. Key goes to the file by its path and not
// through the store, so an expectation holds only for what has reached the disk.
class PageSettings : public ::testing::Test {
protected:
    void SetUp() override {
        ini_ = (dir_.path() / "veshmar.Ini").string();
        WriteFile(ini_, "");
        CIniStore::Open(0, ini_);
        // Several tests leave keys out on purpose; with errors shown, the store would report them.
        CIniStore::GetInstance()->SetShowErrors(0);
        CIniStore::GetInstance()->SetPath(ini_);
    }
    // Runs before the members are destroyed, so the store is closed while its folder still exists,
    // and the next test can open it on another file.
    void TearDown() override { CIniStore::Close(1); }

    void Write(const std::string& text) { WriteFile(ini_, text); }
    std::string Key(const std::string& section, const std::string& key) {
        // The default tells an absent key from one stored with an empty value: FIELD_0's VR reads
        // "" in one test below, while a key that was not saved reads "<missing>".
        return IniReadString(ini_, section, key, "<missing>");
    }

    testsupport::TempDir dir_;
    std::string ini_;
};

// Loading is not read-only: an AnonType other than 0 or 1 is replaced by 0 in the file by the load
// itself, with no save in between.
TEST_F(PageSettings, PathPageAnonTypeOutOfRangeShowsFileModeAndWritesZero) {
    Write("[General]\nAnonType=7\nSourceFile=/in/a.dcm\nSourcePath=/in/\n");
    PathPageValues v;
    // A preset text tells a field the load left alone from one it emptied; neither SourceFile nor
    // SourcePath is taken while AnonType is out of range.
    v.source = "typed";
    LoadPathPage(v);
    EXPECT_EQ(v.mode, 0);
    EXPECT_EQ(v.source, "typed");  // not loaded
    EXPECT_EQ(Key("General", "AnonType"), "0");
    EXPECT_EQ(v.jpegQuality, "100");  // missing key
}

// The save writes as it goes and stops at the first bad initial, keeping what is already written.
// The order shows in the keys: ModifyFileName and KeepMap are stored even when the file initial is
// refused, IncludeFile only once that initial has passed, and InitFolderName and SourcePath only
// once the folder initial has passed too.
TEST_F(PageSettings, PathPageSaveStopsAtAForbiddenInitial) {
    struct Case {
        const char* fileInitial;
        const char* folderInitial;
        int32_t code;
        const char* filterWritten;   // IncludeFile after the save
        const char* folderWritten;   // InitFolderName after the save
    };
    const Case cases[] = {
        {"IM", "SE", kSaveOk, "*.dcm", "SE"},
        {"I/M", "SE", kSaveBadFileInitial, "<missing>", "<missing>"},
        {"I\"M", "SE", kSaveBadFileInitial, "<missing>", "<missing>"},
        {"IM", "S:E", kSaveBadFolderInitial, "*.dcm", "<missing>"},
        {"IM", "S|E", kSaveBadFolderInitial, "*.dcm", "<missing>"},
    };
    for (const Case& c : cases) {
        // Without the reset, "SE" and "/data/" from the first case would still be in the file and
        // the "<missing>" expectations would fail.
        Write("");
        PathPageValues v;
        v.mode = 1;
        v.modifyFileName = 1;
        v.keepMap = -1;  // a missing key shows as checked and is stored as 1
        v.includeFile = "*.dcm";
        v.initFileName = c.fileInitial;
        v.initFolderName = c.folderInitial;
        v.source = "/data";
        EXPECT_EQ(SavePathPage(v), c.code) << c.fileInitial << c.folderInitial;
        EXPECT_EQ(Key("General", "ModifyFileName"), "1");
        EXPECT_EQ(Key("General", "KeepMap"), "1");
        EXPECT_EQ(Key("DICOM file filter", "IncludeFile"), c.filterWritten);
        EXPECT_EQ(Key("General", "InitFolderName"), c.folderWritten);
        // Mode 1 stores the source under the folder key, and the save adds the closing slash:
        // "/data" becomes "/data/".
        EXPECT_EQ(Key("General", "SourcePath"), c.code == kSaveOk ? "/data/" : "<missing>");
    }
    EXPECT_STREQ(SaveErrorText(1), "Invalid file name initial.");
    EXPECT_STREQ(SaveErrorText(2), "Invalid folder name initial.");
    // A code without a text of its own gets the general one.
    EXPECT_STREQ(SaveErrorText(7), "Unexpected error.");
}

TEST_F(PageSettings, PathPageNumbersSlashesAndModeSwitch) {
    // Leading blanks are skipped, then a sign and digits are read up to the first other character,
    // so "85%" gives 85. No digits give 0, and a number too large for 32 bits stops at 2147483647.
    for (const auto& [text, value] : std::vector<std::pair<std::string, int32_t>>{
             {"85%", 85}, {"abc", 0}, {"  -3x", -3}, {"", 0}, {"99999999999", 2147483647}}) {
        EXPECT_EQ(LeadingInteger(text), value) << text;
    }
    // One slash is added only where it is missing. Empty text stays empty, since a slash there
    // would turn "no folder" into the root.
    for (const auto& [text, slashed] : std::vector<std::pair<std::string, std::string>>{
             {"/data", "/data/"}, {"/data/", "/data/"}, {"/", "/"}, {"", ""}, {"a", "a/"}}) {
        EXPECT_EQ(WithFolderSlash(text), slashed) << text;
    }

    Write("[General]\nAnonType=0\nSourceFile=/in/a.dcm\nDestinationFile=/out/a.dcm\nSourcePath=/in/\nDestinationPath=/out/\n");
    PathPageValues v;
    LoadPathPage(v);
    EXPECT_EQ(v.source, "/in/a.dcm");
    v.source = "/typed/b.dcm";
    SwitchPathMode(v, 1);  // stores the file paths, loads the folder paths
    // The typed text is stored under the mode being left, before the paths of the new mode are
    // loaded over it.
    EXPECT_EQ(Key("General", "SourceFile"), "/typed/b.dcm");
    EXPECT_EQ(v.source, "/in/");
    // This text must be lost: storing it on a switch to the same mode would put "/unsaved" in
    // SourcePath.
    v.source = "/unsaved";
    SwitchPathMode(v, 1);  // the same mode: nothing stored, the folder paths reloaded
    EXPECT_EQ(Key("General", "SourcePath"), "/in/");
    EXPECT_EQ(v.source, "/in/");
    EXPECT_EQ(v.destination, "/out/");
}

TEST_F(PageSettings, DroppedPathsFollowTheMode) {
    fs::create_directories(dir_.path() / "scans");
    WriteFile(dir_.path() / "scans" / "a.dcm", "x");
    const std::string folder = (dir_.path() / "scans").string();
    const std::string file = folder + "/a.dcm";
    // The name has 304 characters, above the 255 bytes Linux file systems commonly allow, and the
    // file is not created. Its cases show that a path that is not on the disk is taken as a file
    // and comes back uncut.
    const std::string longName = folder + "/" + std::string(300, 'n') + ".dcm";  // longer than any old buffer
    struct Case {
        std::string path;
        int32_t mode;
        bool accepted;
        std::string text;
    };
    const Case cases[] = {
        {file, 0, true, file},
        {file, 1, true, folder},           // a file's folder
        {folder, 1, true, folder},
        {folder, 0, false, ""},            // "Directory is not supported"
        {longName, 0, true, longName},
        {longName, 1, true, folder},
    };
    for (const Case& c : cases) {
        const DropResult r = DroppedPath(c.path, c.mode);
        EXPECT_EQ(r.accepted, c.accepted) << c.path;
        EXPECT_EQ(r.text, c.text) << c.path;
        // The refusal text is set only for a refused path; an accepted one leaves it empty.
        EXPECT_EQ(r.refusal, c.accepted ? "" : "Directory is not supported");
    }
}

TEST_F(PageSettings, ElementPageActionsAndVrColumns) {
    CDcmDictionary::CreateInstance();
    // The rows take their names and the VR in parentheses from the dictionary, so it must be open
    // before the page is loaded.
    ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data/DCMDic.Txt").string()), 1);
    // The five rules differ in their action: 11 is the index of a known one, 12 and -1 lie outside
    // the list, 0 is "Delete", and FIELD_4 has no Action key.
    Write("[General]\nFieldCount=5\nPNRule=-1\n"
          "[FIELD_0]\nTag=00100010\nVR=\nAction=11\nInitValue=\n"
          "[FIELD_1]\nTag=00100020\nVR=LO\nAction=12\nInitValue=ID\n"
          "[FIELD_2]\nTag=0010xxxx\nVR=LO\nAction=-1\nInitValue=\n"
          "[FIELD_3]\nTag=00191001\nVR=LO\nAction=0\nInitValue=\n"
          "[FIELD_4]\nTag=00100030\nVR=DA\nInitValue=\n");
    ElementPageValues v;
    LoadElementPage(v);
    EXPECT_EQ(v.pnRule, 4);  // negative: "None"
    ASSERT_EQ(v.rows.size(), 5u);
    // The VR column is the rule's own VR followed by the dictionary's in parentheses, so an empty
    // rule VR shows as "(PN)".
    EXPECT_EQ(v.rows[0], (ElementRow{"Patient's Name", "00100010", "(PN)", "To Jan. 1st", ""}));
    EXPECT_EQ(v.rows[1].action, "Anonymize");
    EXPECT_EQ(v.rows[2].vrColumn, "LO(UL)");  // the group length: "x" read as "0"
    EXPECT_EQ(v.rows[3], (ElementRow{"", "00191001", "LO()", "Delete", ""}));  // unknown to the dictionary
    EXPECT_EQ(v.rows[4].action, "Anonymize");  // missing
    // Saving turns the shown texts back into numbers. The rows that fell back to "Anonymize" are
    // therefore stored as 1, whether the file held 12, -1 or nothing.
    SaveElementPage(v);
    EXPECT_EQ(Key("FIELD_0", "Action"), "11");
    // Only the part before the parenthesis is stored, so the dictionary's PN does not become the
    // rule's VR.
    EXPECT_EQ(Key("FIELD_0", "VR"), "");
    EXPECT_EQ(Key("FIELD_1", "Action"), "1");
    EXPECT_EQ(Key("FIELD_2", "Action"), "1");
    EXPECT_EQ(Key("FIELD_4", "Action"), "1");
    EXPECT_EQ(Key("General", "FieldCount"), "5");

    // Case and surrounding blanks do not matter; a text that is no action gives -1.
    EXPECT_EQ(ActionIndexOf("  to jan. 1ST "), 11);
    EXPECT_EQ(ActionIndexOf("Keep"), -1);
    EXPECT_EQ(RuleVrOf("LO(PN)"), "LO");
    EXPECT_EQ(RuleVrOf("LO"), "LO");
    EXPECT_EQ(DictionaryVrOf("LO(PN)"), "PN");
    // The comparison ignores case, so "0010XXXX" finds the row "0010xxxx".
    EXPECT_TRUE(IsTagListed(v.rows, "0010XXXX"));
    EXPECT_FALSE(IsTagListed(v.rows, "00100040"));
    EXPECT_STREQ(ActionHint(8), "nnnY, nnnM, nnnW or nnnD for age group");
    EXPECT_STREQ(ActionHint(7), "No value is needed.");
    CDcmDictionary::DestroyInstance();
}

TEST_F(PageSettings, PixelRuleSectionsRenameAndNames) {
    PixelRuleRows rows;
    rows.criteria.push_back({"", "00080060", "US\\OT", "N", "Y", "N"});
    // The columns are the four bounds with the bottom as the fourth, then fill value, colour
    // interpretation, kind and overlay groups.
    rows.regions.push_back({"0", "0", "9", "4", "Max", "RGB", "Overlay&Pixel", "6000, 6002"});
    SavePixelRuleNames({"Burned", "Other"});
    // The list of names and the rows of a rule are saved by separate calls. Names are numbered
    // from 0 in one section, and each row gets a section built from rule name, row type and row
    // number, such as "Burned_PixelEraseCond_0".
    SavePixelRuleRows("Burned", rows);
    EXPECT_EQ(Key("PixelEraseRule", "PixelEraseRule_1"), "Other");
    EXPECT_EQ(Key("Burned_PixelEraseCond_0", "PixelEraseCondValue"), "US\\OT");
    EXPECT_EQ(Key("Burned_PixelEraseArea_0", "PixelEraseAreaBottom"), "4");
    EXPECT_EQ(Key("Burned_PixelEraseArea_0", "PixelEraseAreaOverlayGroup"), "6000, 6002");
    EXPECT_EQ(LoadPixelRuleNames(), (std::vector<std::string>{"Burned", "Other"}));
    const PixelRuleRows back = LoadPixelRuleRows("Burned");
    EXPECT_EQ(back.criteria, rows.criteria);
    EXPECT_EQ(back.regions, rows.regions);
    ZeroPixelRuleCounts("Burned");
    EXPECT_EQ(Key("Burned", "PixelEraseCondCount"), "0");
    EXPECT_EQ(Key("Burned", "PixelEraseAreaCount"), "0");
    EXPECT_EQ(Key("Burned_PixelEraseArea_0", "PixelEraseAreaValue"), "Max");  // the sections stay

    // A rule name becomes part of INI section names, where a bracket or a line break would end the
    // header early. Empty text passes, so a caller that needs a name has to test for that itself.
    for (const auto& [name, valid] : std::vector<std::pair<std::string, bool>>{
             {"Burned in", true}, {"a[b", false}, {"a]b", false}, {"a\nb", false}, {"a\rb", false}, {"", true}}) {
        EXPECT_EQ(IsValidPixelRuleName(name), valid) << name;
    }
}

TEST(PixelEntryChecks, ColourValuesRegionsAndChoices) {
    // Either one number or exactly three parted by backslashes, with no part empty. The size is
    // not limited: 300 passes.
    for (const auto& [text, valid] : std::vector<std::pair<std::string, int32_t>>{
             {"300", 1}, {"0", 1}, {"", 0}, {"1a", 0}, {"213\\15\\133", 1}, {"213\\15", 0}, {"213\\\\133", 0},
             {"1\\2\\3\\4", 0}, {"\\1\\2", 0}, {"1\\2\\", 0}}) {
        EXPECT_EQ(ValidateColorValue(text), valid) << text;
    }
    // Each number is reduced to its low eight bits: 300 - 256 = 44, used for all three channels,
    // and 389 - 256 = 133.
    EXPECT_EQ(ColorOfManualValue("300"), (std::array<uint32_t, 3>{44, 44, 44}));
    EXPECT_EQ(ColorOfManualValue("213\\15\\389"), (std::array<uint32_t, 3>{213, 15, 133}));
    EXPECT_EQ(ManualValueOfColor(1, 2, 3), "1\\2\\3");
    struct Bounds {
        int32_t l, t, r, b;
        bool valid;
    };
    // Both edges belong to the region, so equal edges are valid and mean one pixel. A right edge
    // left of the left one (4 < 5), a bottom above the top, or a negative edge is refused.
    for (const Bounds& c : {Bounds{0, 0, 0, 0, true}, Bounds{5, 5, 4, 9, false}, Bounds{5, 5, 9, 4, false},
                            Bounds{-1, 0, 3, 3, false}, Bounds{2, 3, 2, 3, true}}) {
        EXPECT_EQ(CheckRegionBounds(c.l, c.t, c.r, c.b).empty(), c.valid) << c.l << c.t << c.r << c.b;
    }
    EXPECT_EQ(CheckRegionBounds(5, 5, 4, 9), "Invalid area.");
    // Both the case and the order of the two words are free.
    EXPECT_EQ(KindIndexOf("pixel&OVERLAY"), 2);
    EXPECT_EQ(KindIndexOf("Overlay"), 1);
    EXPECT_EQ(KindIndexOf("Both"), -1);
    EXPECT_EQ(FillIndexOf("MAX"), 2);
    // A text that is no named fill is taken as a manual value, index 3.
    EXPECT_EQ(FillIndexOf("12\\3\\4"), 3);
    // The sixteen groups are the even numbers from 6000 to 601E in hexadecimal (6000 + 2 * 15 =
    // 601E), so these two are the first and last check.
    std::vector<bool> checks = GroupChecksOf("6000, 601E");
    EXPECT_TRUE(checks.front());
    EXPECT_TRUE(checks.back());
    EXPECT_EQ(JoinCheckedGroups(checks), "6000, 601E");  // ", " whatever the locale
    EXPECT_EQ(JoinCheckedGroups(std::vector<bool>(16, false)), "");
    EXPECT_EQ(OverlayGroupNames().size(), 16u);
}

TEST_F(PageSettings, SysPageLogFolderGetsItsSlash) {
    SysPageValues v{"/dict/DCMDic.Txt", "/logs", "1.2.3"};
    EXPECT_EQ(SaveSysPage(v), 0);
    // The slash is also put into the caller's values, so the page can show what was stored.
    EXPECT_EQ(v.logFolder, "/logs/");
    EXPECT_EQ(Key("General", "LogFileDict"), "/logs/");
    SysPageValues back;
    LoadSysPage(back);
    EXPECT_EQ(back.dictionary, "/dict/DCMDic.Txt");
    EXPECT_EQ(back.uidRoot, "1.2.3");
}

// With true, the default file is moved to a free backup name and the chosen file takes its place.
// With false, the chosen file is written beside the default, which stays as it is.
TEST(Templates, YesMovesTheDefaultAsideNoWritesTheImportFile) {
    testsupport::TempDir dir;
    const std::string def = (dir.path() / "veshmar.Ini").string();
    WriteFile(def, "[General]\nAnonType=1\n");
    const std::string chosen = (dir.path() / "site.INI").string();
    WriteFile(chosen, "[General]\nAnonType=0\n");

    TemplateOutcome r = ImportTemplate(chosen, def, true);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.target, def);
    EXPECT_EQ(r.backup, def + ".bk");
    EXPECT_EQ(ReadFile(def), "[General]\nAnonType=0\n");
    EXPECT_EQ(ReadFile(def + ".bk"), "[General]\nAnonType=1\n");
    // The first backup still holds ".bk", so the second import takes ".bk1" and the next free name
    // is ".bk2"; no earlier backup is overwritten.
    r = ImportTemplate(chosen, def, true);
    EXPECT_EQ(r.backup, def + ".bk1");
    EXPECT_EQ(BackupName(def), def + ".bk2");

    WriteFile(def, "default");
    r = ImportTemplate(chosen, def, false);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.target, (dir.path() / "veshmar_Import.ini").string());
    EXPECT_EQ(ReadFile(r.target), "[General]\nAnonType=0\n");
    EXPECT_EQ(ReadFile(def), "default");

    // A target that cannot be written: reported, nothing changed.
    const std::string nowhere = (dir.path() / "missing" / "veshmar.Ini").string();
    // The folder "missing" does not exist, so the import has nowhere to write.
    r = ImportTemplate(chosen, nowhere, true);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.empty());
    // A missing source must be noticed before the default is moved aside, or a failed import would
    // leave the program without its settings.
    EXPECT_EQ(ImportTemplate((dir.path() / "gone.ini").string(), def, true).ok, false);
    EXPECT_EQ(ReadFile(def), "default");
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos);  // no copy left behind
    }

    // An empty result means success; otherwise the result is an error text.
    EXPECT_EQ(ExportTemplate(def, (dir.path() / "out.ini").string()), "");
    EXPECT_EQ(ReadFile(dir.path() / "out.ini"), "default");
    EXPECT_NE(ExportTemplate(def, nowhere), "");
}

TEST(Templates, OnlyExistingIniFilesAreTaken) {
    testsupport::TempDir dir;
    WriteFile(dir.path() / "a.ini", "x");
    WriteFile(dir.path() / "b.Ini", "x");
    WriteFile(dir.path() / "c.txt", "x");
    // A folder with the right ending shows that the name alone does not decide.
    fs::create_directories(dir.path() / "d.ini");
    const std::string base = dir.path().string() + "/";
    EXPECT_EQ(CheckTemplateFile(base + "a.ini"), "");
    EXPECT_EQ(CheckTemplateFile(base + "b.Ini"), "");
    for (const std::string& bad : {base + "c.txt", base + "d.ini", base + "gone.ini", std::string(".ini")}) {
        EXPECT_EQ(CheckTemplateFile(bad), bad + " is invalid");
    }
}

}  // namespace
