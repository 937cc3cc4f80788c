// The statistics dialogs offscreen: the text dump settings (defaults, ranges, OK and Cancel), and
// the statistics settings driven through their buttons: the file OK writes passes xmllint and
// differs from the shipped one by exactly the edits made; refusals show their boxes; a save that
// fails keeps the dialog open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <string>

#include "analyser/app/CDumpTextSettingDlg.h"
#include "analyser/app/COptionSettingDlg.h"
#include "analyser/app/CStatisticsSettingDlg.h"
#include "appframe/Boxes.h"
#include "appframe/FileDialogs.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/Screenshot.h"
#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;
using appframe::testkit::GrabToPng;

namespace {

// There is deliberately no [DumpText] section, so the dump dialog has to fall back on its
// defaults. The three rates come in three forms (six decimals, one decimal, empty), which lets a
// save show that each is rewritten with six decimals.
const char* const kIni =
    "[General]\nStatisticsHistory=/var/history\nDynamicStatisticsInterval=5\nDynamicStatisticsIntervalUnit=1\n"
    "StatisticsRefreshRate=7\nStatisticsMaxTCPRate=1024.000000\nStatisticsMaxTCPRateIn=512.5\nStatisticsMaxTCPRateOut=\n";

// Gives each test its own folder holding an ini file and a copy of the shipped settings, so the
// dialogs can save for real without touching the source tree. The ini store and the dictionary are
// process-wide, so they are opened in SetUp and released in TearDown.
class StatisticsDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        appframe::SetAppTitle(QStringLiteral("Sondrel"));
        ini_ = dir_ / "sondrel.Ini";
        testsupport::WriteFile(ini_, kIni);
        CIniStore::Open(1, ini_.string(), {});
        CDcmDictionary::CreateInstance();
        // A failed ASSERT here ends SetUp and skips the test body, but TearDown still runs.
        ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data" / "DCMDic.Txt").string()), 1);
        fs::create_directory(program_);
        // Kept in memory as the baseline: the copy on disk is overwritten by a save, and the
        // expected text is built from this string.
        shipped_ = testsupport::ReadFile(testsupport::SourceDir() / "data" / "statisticssetting.xml");
        testsupport::WriteFile(program_ / "statisticssetting.xml", shipped_);
    }
    void TearDown() override {
        CIniStore::Close(1);
        CDcmDictionary::DestroyInstance();
    }
    statistics::StatisticsFolders Folders() const { return {program_, {}}; }
    // Reads the file itself rather than asking the store, so the tests check what reached the
    // disk.
    std::string Ini() const { return testsupport::ReadFile(ini_); }

    testsupport::TempDir dir_;
    fs::path ini_;
    // The initializer uses dir_, so dir_ must stay declared above this member.
    fs::path program_ = dir_ / "program";
    std::string shipped_;
};

// Finds the first item whose text is exactly this one at any depth, so categories are found as
// well as the service classes above them. Gives null when there is none.
QTreeWidgetItem* TreeItem(QTreeWidget* tree, const QString& text) {
    QList<QTreeWidgetItem*> found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
}

// Replaces the one occurrence of from (after the offset of after) by to.
void ReplaceOnce(std::string& text, const std::string& after, const std::string& from, const std::string& to) {
    const size_t start = text.find(after);
    // An ASSERT in a helper returns from the helper only: the calling test goes on with the text
    // unchanged, and its final comparison then fails too.
    ASSERT_NE(start, std::string::npos) << after;
    const size_t at = text.find(from, start);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

}  // namespace

TEST_F(StatisticsDialogs, TextDumpSettingsKeepTheirRanges) {
    // Collects the message boxes in Records() for the whole test. The count adds up until Clear(),
    // so a check on one action clears first.
    appframe::BoxInterceptor boxes;
    {
        // No [DumpText] section: the defaults; OK writes all four keys.
        sondrel::CDumpTextSettingDlg dialog;
        dialog.show();
        GrabToPng(&dialog, QStringLiteral("sondrel_dump_text_setting"));
        EXPECT_EQ(dialog.FolderEdit()->text(), QString());
        EXPECT_EQ(dialog.MaxFilesEdit()->text(), QStringLiteral("10"));
        EXPECT_EQ(dialog.MaxFileSizeEdit()->text(), QStringLiteral("10"));
        EXPECT_EQ(dialog.MaxCharsEdit()->text(), QStringLiteral("2000"));
        appframe::ScriptedPaths paths;
        // The path is queued before OnBrowse, which takes it as the user's pick. The trailing
        // slash must survive into both the edit and the ini file.
        paths.Push(QStringLiteral("/dump/here/"));
        dialog.OnBrowse();
        EXPECT_EQ(dialog.FolderEdit()->text(), QStringLiteral("/dump/here/"));
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    // The store is closed before the file is read, so that all it was given is on disk, and opened
    // again for the dialogs that follow.
    CIniStore::Close(1);
    std::string ini = Ini();
    EXPECT_NE(ini.find("[DumpText]"), std::string::npos);
    for (const char* line : {"MaxFiles=10", "MaxFileSize=10", "MaxChars=2000", "DumpToFolder=/dump/here/"}) {
        EXPECT_NE(ini.find(line), std::string::npos) << line;
    }
    CIniStore::Open(1, ini_.string(), {});

    // Out of range or not a number: the message, the dialog stays and the file is unchanged.
    struct Case {
        int field;  // 0 files, 1 size, 2 lines
        const char* text;
        const char* message;
    };
    // The values sit just outside the limits or cannot be read as a number. 4294967297 is 2^32 +
    // 1: cut to 32 bits it would become 1 and pass the range check, so it has to be refused as no
    // integer at all.
    const Case cases[] = {
        {0, "0", "Please enter an integer between 1 and 99."},
        {0, "100", "Please enter an integer between 1 and 99."},
        {1, "0", "Please enter an integer between 1 and 2147483647."},
        {1, "4294967297", "Please enter an integer."},
        {2, "-5", "Please enter an integer between 1 and 2147483647."},
        {2, "many", "Please enter an integer."},
    };
    // Taken after the accepted dialog has written its keys; the refusals and the Cancel below must
    // all leave the file equal to this.
    const std::string before = Ini();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh dialog for each case keeps the other two fields at valid values, so the single
        // box can only come from the field under test.
        sondrel::CDumpTextSettingDlg dialog;
        dialog.show();
        QLineEdit* edits[] = {dialog.MaxFilesEdit(), dialog.MaxFileSizeEdit(), dialog.MaxCharsEdit()};
        edits[c.field]->setText(QString::fromLatin1(c.text));
        boxes.Clear();
        dialog.accept();
        EXPECT_TRUE(dialog.isVisible());
        ASSERT_EQ(boxes.Records().size(), 1u);
        EXPECT_EQ(boxes.Records()[0].text, QString::fromLatin1(c.message));
        dialog.reject();
    }
    {
        // The up-down control stays within 1 to 99; Cancel after changes writes nothing.
        sondrel::CDumpTextSettingDlg dialog;
        dialog.show();
        EXPECT_EQ(dialog.FolderEdit()->text(), QStringLiteral("/dump/here/"));
        dialog.MaxFilesEdit()->setText(QStringLiteral("98"));
        // Two steps up from 98: the first reaches 99 and the second has to stay there.
        QTest::keyClick(dialog.MaxFilesEdit(), Qt::Key_Up);
        QTest::keyClick(dialog.MaxFilesEdit(), Qt::Key_Up);
        EXPECT_EQ(dialog.MaxFilesEdit()->text(), QStringLiteral("99"));
        dialog.MaxFilesEdit()->setText(QStringLiteral("1"));
        dialog.StepMaxFiles(-1);
        EXPECT_EQ(dialog.MaxFilesEdit()->text(), QStringLiteral("1"));
        dialog.reject();
    }
    EXPECT_EQ(Ini(), before);
}

// Makes five edits in one dialog, saves once, and compares the file byte for byte with the shipped
// text edited as a string. Equality therefore also proves that indentation and untouched elements
// come through the save unchanged.
TEST_F(StatisticsDialogs, SettingsDialogWritesExactlyTheEditsMade) {
    appframe::BoxInterceptor boxes;
    sondrel::CStatisticsSettingDlg dialog(nullptr, Folders());
    dialog.show();
    // The editor is null when no settings could be loaded, so the test stops here instead of
    // working on an empty dialog.
    ASSERT_NE(dialog.Editor(), nullptr);
    QTreeWidget* tree = dialog.Tree();
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->currentItem()->text(0), QStringLiteral("C-STORE"));
    EXPECT_EQ(dialog.Name()->text(), QStringLiteral("C-STORE"));
    // The lists of the first class, with the dictionary's names.
    ASSERT_EQ(dialog.PropertyList()->topLevelItemCount(), 1);
    EXPECT_EQ(dialog.PropertyList()->topLevelItem(0)->text(0), QStringLiteral("Command Field"));
    EXPECT_EQ(dialog.PropertyList()->headerItem()->text(2), QStringLiteral("Value"));
    ASSERT_EQ(dialog.StatisticsList()->topLevelItemCount(), 3);
    EXPECT_EQ(dialog.StatisticsList()->topLevelItem(1)->text(0), QStringLiteral("Modality"));
    // The General keys as read; a missing rate reads 0.
    EXPECT_EQ(dialog.Edit(1226)->text(), QStringLiteral("5"));
    EXPECT_EQ(dialog.Edit(1231)->text(), QStringLiteral("/var/history"));
    EXPECT_EQ(dialog.Edit(1268)->text(), QStringLiteral("512.5"));
    EXPECT_EQ(dialog.Edit(1267)->text(), QStringLiteral("0"));
    GrabToPng(&dialog, QStringLiteral("sondrel_statistics_setting"));

    // A statistics row into the editors: its tag from the pick list, its action, label and rate.
    dialog.StatisticsList()->setCurrentItem(dialog.StatisticsList()->topLevelItem(2));
    // Making a row current does not stand in for the click, so the handler that fills the editors
    // is called directly.
    dialog.OnStatisticsClicked();
    EXPECT_TRUE(dialog.StatisticsTag()->currentText().startsWith(QStringLiteral("00280008")));
    EXPECT_EQ(dialog.Action()->currentText(), QStringLiteral("AcumulateFrame"));
    EXPECT_EQ(dialog.Label()->text(), QStringLiteral("Frame"));
    EXPECT_EQ(dialog.Rate()->text(), QStringLiteral("100"));

    // Edit 1: a criteria item of C-STORE, values "CT\\MR\" giving two values.
    dialog.PropertyTag()->setEditText(QStringLiteral("00080060"));
    // After C++ escaping the text is CT, two backslashes, MR, one backslash. The backslash
    // separates values and empty parts are dropped, which leaves CT and MR, the two Value elements
    // expected in the file.
    dialog.PropertyValue()->setText(QStringLiteral("CT\\\\MR\\"));
    dialog.Button(3)->click();
    ASSERT_EQ(dialog.PropertyList()->topLevelItemCount(), 2);

    // Edit 2: update the category's second statistics item (Frame) to a UniqCount of another tag.
    tree->setCurrentItem(TreeItem(tree, QStringLiteral("Modality")));
    // The same box serves both node kinds: its caption reads Value for a service class and Label
    // for a category.
    EXPECT_EQ(dialog.ValueStatic()->text(), QStringLiteral("Label"));
    dialog.StatisticsList()->setCurrentItem(dialog.StatisticsList()->topLevelItem(1));
    dialog.OnStatisticsClicked();
    dialog.StatisticsTag()->setEditText(QStringLiteral("00200013"));
    dialog.Action()->setCurrentIndex(1);
    // Chosen for the escaping: in the saved element text the ampersand becomes an entity while the
    // quotes stay as they are.
    dialog.Label()->setText(QStringLiteral("Inst & \"no\""));
    dialog.Rate()->setText(QStringLiteral("2.5"));
    // The answer is queued before the click because the question is asked while the click is being
    // handled.
    boxes.Answer(DcmIdOk);  // the tag changes: confirmed
    dialog.Button(7)->click();
    ASSERT_EQ(boxes.Records().size(), 1u);
    EXPECT_EQ(boxes.Records()[0].caption, QStringLiteral("Sondrel Warning"));
    EXPECT_EQ(boxes.Records()[0].text, QStringLiteral("Do you want change existing field tag?"));
    EXPECT_EQ(dialog.StatisticsList()->topLevelItem(1)->text(3), QStringLiteral("UniqCount"));

    // Edit 3: rename C-FIND; edit 4: a new service.
    tree->setCurrentItem(TreeItem(tree, QStringLiteral("C-FIND")));
    dialog.Name()->setText(QStringLiteral("Query"));
    dialog.Button(9)->click();
    EXPECT_NE(TreeItem(tree, QStringLiteral("Query")), nullptr);
    dialog.Name()->setText(QStringLiteral("N-EVENT"));
    dialog.Button(11)->click();
    ASSERT_EQ(tree->topLevelItemCount(), 4);

    // Edit 5: delete the C-ECHO class.
    tree->setCurrentItem(TreeItem(tree, QStringLiteral("C-ECHO")));
    dialog.Button(10)->click();
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    // Still only the tag question from edit 2: renaming, adding and deleting a service ask
    // nothing.
    EXPECT_EQ(boxes.Records().size(), 1u);

    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const fs::path saved = program_ / "statisticssetting.xml";
    if (testsupport::RequireTool("xmllint")) {
        const testsupport::CommandResult lint = testsupport::Run({"xmllint", "--noout", saved.string()});
        EXPECT_EQ(lint.exitCode, 0) << lint.err;
    }

    // The shipped text with the same edits made by hand.
    std::string expected = shipped_;
    // The new item stands directly before the closing Criteria tag, after the line break and tabs
    // that were already there, because the save adds no white space of its own.
    ReplaceOnce(expected, "<Name>C-STORE</Name>", "</Item>\n\t\t</Criteria>",
                "</Item>\n\t\t<Item><Tag>00080060</Tag><Value>CT</Value><Value>MR</Value></Item></Criteria>");
    // Starting at Modality aims at the category's item; C-STORE has a Frame item of its own with
    // the same tag, action and rate.
    ReplaceOnce(expected, "<Name>Modality</Name>",
                "<Tag>00280008</Tag>\n\t\t\t\t\t<Label>Frame</Label>\n\t\t\t\t\t<Action>AcumulateFrame</Action>\n\t\t\t\t\t"
                "<MaxSpeed>100.000000</MaxSpeed>",
                "<Tag>00200013</Tag>\n\t\t\t\t\t<Label>Inst &amp; \"no\"</Label>\n\t\t\t\t\t<Action>UniqCount</Action>\n\t\t\t\t\t"
                "<MaxSpeed>2.500000</MaxSpeed>");
    ReplaceOnce(expected, "<ServiceClass>", "<Name>C-FIND</Name>", "<Name>Query</Name>");
    const size_t echo = expected.find("<Name>C-ECHO</Name>");
    ASSERT_NE(echo, std::string::npos);
    // Searches backwards from the name for the nearest opening tag, then forwards for the closing
    // one. Only the element goes: the white space on both sides of it stays in the file.
    const size_t echoStart = expected.rfind("<ServiceClass>", echo);
    const size_t echoEnd = expected.find("</ServiceClass>", echo) + std::string("</ServiceClass>").size();
    expected.erase(echoStart, echoEnd - echoStart);
    // A new service goes in as the last child, with its empty Criteria and StatisticsItems written
    // as self-closing tags.
    ReplaceOnce(expected, "<StatisticsSetting>", "</StatisticsSetting>",
                "<ServiceClass><Name>N-EVENT</Name><Criteria/><StatisticsItems/></ServiceClass></StatisticsSetting>");
    EXPECT_EQ(testsupport::ReadFile(saved), expected);

    // The keys in their forms.
    CIniStore::Close(1);
    const std::string ini = Ini();
    // None of these fields was edited, yet OK writes them all in a fixed form: 512.5 becomes
    // 512.500000 and the empty rate 0.000000, while the whole numbers stay plain.
    for (const char* line : {"DynamicStatisticsInterval=5", "DynamicStatisticsIntervalUnit=1", "StatisticsHistory=/var/history",
                             "StatisticsMaxTCPRate=1024.000000", "StatisticsMaxTCPRateIn=512.500000",
                             "StatisticsMaxTCPRateOut=0.000000", "StatisticsRefreshRate=7"}) {
        EXPECT_NE(ini.find(line), std::string::npos) << line;
    }
    CIniStore::Open(1, ini_.string(), {});
}

// Runs each refused button press in its own dialog, then the two ways OK can fail, then a start
// without a settings file. The order matters, since the failing save removes the folder that the
// last part needs gone.
TEST_F(StatisticsDialogs, SettingsDialogRefusals) {
    appframe::BoxInterceptor boxes;
    struct Case {
        const char* what;
        const char* select;  // tree item text, or null for none
        int statisticsRow;   // -1 none
        const char* tag;     // into both tag boxes
        // Index in the action list; -1 leaves no action chosen.
        int action;
        // Number of the button pressed: 3 adds a criteria item, 6 adds a statistics item, 7
        // updates one, 8 deletes one and 11 adds a service.
        int32_t button;
        const char* caption;
        const char* message;
    };
    // Each row breaks one condition and keeps the rest valid. The short tag has seven digits; the
    // wildcard one has the full eight characters but is refused for a statistics item; 00000100 is
    // the Command Field already among the criteria of C-STORE.
    const Case cases[] = {
        {"no tree item", nullptr, -1, "00100010", 0, 3, "Sondrel Error", "Please select service or category first."},
        {"short tag", "C-STORE", -1, "0010001", 0, 3, "Sondrel Error", "Invalidate tag."},
        {"wildcard tag", "C-STORE", -1, "0010xxxx", 0, 6, "Sondrel Error", "Invalidate tag."},
        {"no action", "C-STORE", -1, "00100010", -1, 6, "Sondrel Error", "Invalidate action."},
        {"criteria tag in other case", "C-STORE", -1, "00000100", 0, 3, "Sondrel Error", "Field exists in list."},
        {"delete without a row", "C-STORE", -1, "00100010", 0, 8, "Sondrel Warning", "No item selected."},
        {"update without a row", "C-STORE", -1, "00100010", 0, 7, "Sondrel Error", "No item selected."},
        {"service exists", "C-STORE", -1, "00100010", 0, 11, "Sondrel Error", "Service already exists."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sondrel::CStatisticsSettingDlg dialog(nullptr, Folders());
        dialog.show();
        dialog.Tree()->setCurrentItem(c.select == nullptr ? nullptr : TreeItem(dialog.Tree(), QString::fromLatin1(c.select)));
        // The dialog starts with C-STORE chosen, and Qt keeps the current item and the selection
        // apart, so both are cleared.
        if (c.select == nullptr) dialog.Tree()->clearSelection();
        dialog.PropertyTag()->setEditText(QString::fromLatin1(c.tag));
        dialog.StatisticsTag()->setEditText(QString::fromLatin1(c.tag));
        dialog.Action()->setCurrentIndex(c.action);
        // Set after the tree selection, so that button 11 meets a name that is already taken.
        dialog.Name()->setText(QStringLiteral("C-STORE"));
        boxes.Clear();
        dialog.Button(c.button)->click();
        ASSERT_EQ(boxes.Records().size(), 1u);
        EXPECT_EQ(boxes.Records()[0].caption, QString::fromLatin1(c.caption));
        EXPECT_EQ(boxes.Records()[0].text, QString::fromLatin1(c.message));
        dialog.reject();
    }
    EXPECT_EQ(testsupport::ReadFile(program_ / "statisticssetting.xml"), shipped_);

    // A number field that is not a number: the framework's message; nothing written.
    const std::string ini = Ini();
    {
        sondrel::CStatisticsSettingDlg dialog(nullptr, Folders());
        dialog.show();
        dialog.Edit(1263)->setText(QStringLiteral("soon"));
        boxes.Clear();
        dialog.accept();
        EXPECT_TRUE(dialog.isVisible());
        ASSERT_EQ(boxes.Records().size(), 1u);
        EXPECT_EQ(boxes.Records()[0].text, QStringLiteral("Please enter an integer."));
    }
    // A save that fails: an error box and the dialog stays open; the keys are not written.
    {
        sondrel::CStatisticsSettingDlg dialog(nullptr, Folders());
        dialog.show();
        // Removed only after the dialog has loaded its settings, so that loading works and saving
        // is what fails.
        fs::remove_all(program_);
        boxes.Clear();
        dialog.accept();
        EXPECT_TRUE(dialog.isVisible());
        ASSERT_EQ(boxes.Records().size(), 1u);
        EXPECT_EQ(boxes.Records()[0].caption, QStringLiteral("Sondrel Error"));
        EXPECT_TRUE(boxes.Records()[0].text.startsWith(QStringLiteral("The statistics settings could not be saved")));
    }
    EXPECT_EQ(Ini(), ini);
    // No settings file: the message, and nothing to edit.
    boxes.Clear();
    // The message comes from the constructor, before any show(); the dialog still exists, but
    // without an editor and with its add button disabled.
    sondrel::CStatisticsSettingDlg dialog(nullptr, Folders());
    ASSERT_FALSE(boxes.Records().empty());
    EXPECT_EQ(boxes.Records()[0].text, QStringLiteral("Not valid statistics setting file"));
    EXPECT_EQ(dialog.Editor(), nullptr);
    EXPECT_FALSE(dialog.Button(3)->isEnabled());
}

TEST_F(StatisticsDialogs, OptionDialogOpensTheSettingsDialog) {
    appframe::BoxInterceptor boxes;
    sondrel::COptionSettingDlg options([] {});
    options.show();
    // A click on a disabled button does nothing, so this is checked before relying on the click
    // below.
    ASSERT_TRUE(options.Button(1228)->isEnabled());
    bool opened = false;
    // Registered before the click, because the click returns only once the modal dialog has
    // closed. If no such dialog opens, the flag stays false and the test fails.
    appframe::testkit::OnNextModal<sondrel::CStatisticsSettingDlg>([&opened](sondrel::CStatisticsSettingDlg* d) {
        opened = true;
        d->reject();
    });
    options.Button(1228)->click();
    EXPECT_TRUE(opened);
}
