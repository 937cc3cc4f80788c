// The sheet as a user drives it, headless: a folder run typed in and checked with dcmdump, the
// worker held at its first file and cancelled, templates and maps, the settings round trip read
// back with Python's configparser, and the program opening its sheet.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <csignal>
#include <filesystem>
#include <chrono>
#include <thread>
#include <future>
#include <regex>

#include "appframe/FileDialogs.h"
#include "appframe/PropertySheet.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/ProgramOutput.h"
#include "appframe/testkit/QtPrinters.h"
#include "appframe/testkit/Screenshot.h"
#include "deidentify/app/CDialogConfig.h"
#include "deidentify/app/CHoverButton.h"
#include "deidentify/app/CMainSheet.h"
#include "deidentify/app/CPagePixel.h"
#include "deidentify/engine/run/ShardRun.h"
#include "deidentify/app/CPageSys.h"
#include "deidentify/app/CVeshmarDlg.h"
#include "deidentify/app/DesktopOpener.h"
#include "deidentify/app/VeshmarApp.h"
#include "SheetFixture.h"

namespace fs = std::filesystem;
using appframe::testkit::WaitFor;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

// Builds the source tree with the engine tests' own script. ASSERT_EQ needs a function returning
// void and leaves this helper alone: when the script fails the test is marked failed, yet the
// caller goes on after the call.
void MakeTree(const fs::path& out) {
    const testsupport::CommandResult r = testsupport::Run(
        {"bash", (testsupport::SourceDir() / "deidentify/engine/tests/data/make_tree.sh").string(), out.string(), "te"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// Clears and fills a field with key events, so the edit reacts as it does to a user; `setText`
// would not emit `textEdited`. Selecting everything first matters because `keyClicks` inserts at
// the cursor: without it the new text would be mixed with the old.
void TypeInto(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Gives dcmdump's listing of one file. As the function returns a value it can't use ASSERT: a
// failed dump is recorded with the file's name, and the caller then searches whatever was printed.
std::string Dump(const fs::path& file) {
    const testsupport::CommandResult r = testsupport::Run({"dcmdump", "-q", file.string()});
    EXPECT_EQ(r.exitCode, 0) << file;
    return r.out;
}

// Gives each test a fresh sheet on its own settings copy. `fx_` is declared before `sheet_`, so
// the settings, boxes and opener are there before the sheet is built and outlive it.
class Sheet : public ::testing::Test {
protected:
    // The checks come before the sheet is built, so a failed settings copy or an absent DCMTK tool
    // ends the test here. `TearDown` still runs after such a failure, which is why it tests
    // `sheet_` for null.
    void SetUp() override {
        ASSERT_TRUE(fx_.ready);
        ASSERT_TRUE(testsupport::RequireTool("dcmdump"));
        ASSERT_TRUE(testsupport::RequireTool("dump2dcm"));
        sheet_ = std::make_unique<CMainSheet>(QStringLiteral("Veshmar"), nullptr, 0, fx_.ini);
        sheet_->show();
    }
    void TearDown() override {
        // A test that stopped at a failed ASSERT can leave its run going. The run gets up to 20
        // seconds to end before the sheet under it is destroyed.
        if (sheet_ && sheet_->IsRunning()) WaitFor([this] { return !sheet_->IsRunning(); }, 20000);
        sheet_.reset();
    }

    // Folder mode with source and destination typed in.
    void TypeFolderRun(const fs::path& source, const fs::path& dest) {
        CVeshmarDlg* page = sheet_->pathPage;
        QTest::mouseClick(page->folderRadio, Qt::LeftButton);
        // The path is typed without a final slash. The run adds one, which the first test below
        // checks in the field itself.
        TypeInto(page->source, QString::fromStdString(source.string()));
        TypeInto(page->destination, QString::fromStdString(dest.string()));
    }

    // Starts a run by clicking and waits up to 30 seconds for it to end. A run that was refused or
    // failed also counts as not running, so returning from here says nothing about success:
    // callers read the status text for that.
    void RunAndWait() {
        QTest::mouseClick(sheet_->anonymizeButton, Qt::LeftButton);
        ASSERT_TRUE(WaitFor([this] { return !sheet_->IsRunning(); }, 30000));
    }

    // The buttons that change state with a run. Cancel is among them, so one loop can check both
    // that it is enabled during a run and that the others are not.
    std::vector<CHoverButton*> Buttons() const {
        return {sheet_->closeButton, sheet_->helpButton, sheet_->exportMapButton, sheet_->importMapButton, sheet_->exportTemplateButton,
                sheet_->importTemplateButton, sheet_->cancelButton, sheet_->anonymizeButton};
    }

    SheetFixture fx_;
    std::unique_ptr<CMainSheet> sheet_;
};

// Follows one added rule from the keyboard to the output: typed on the element page, shown in the
// list, saved in the settings, applied to the files and recorded in a log that can be opened.
TEST_F(Sheet, TypedFolderRunWithAnAddedRuleWritesWhatTheRulesSay) {
    const fs::path source = fx_.dir.path() / "in";
    const fs::path dest = fx_.dir.path() / "out";
    MakeTree(source);
    TypeFolderRun(source, dest);
    CVeshmarDlg* path = sheet_->pathPage;
    TypeInto(path->excludeFile, QStringLiteral("IMG3"));
    // With both renamings off the output keeps the source names, so the checks below can look for
    // IMG1 and SUB/IMG2 directly.
    path->modifyFileName->setChecked(false);
    path->modifyFolderName->setChecked(false);

    sheet_->Pages()->SetActivePage(1);
    CDialogConfig* rules = sheet_->elementPage;
    // Eight digits without brackets or comma are enough for the page to look the tag up. The VR
    // appears without being typed, which needs the dictionary the fixture opened.
    QTest::keyClicks(rules->tag->lineEdit(), QStringLiteral("00100040"));
    EXPECT_EQ(rules->vr->currentText(), QStringLiteral("CS"));  // from the dictionary
    rules->action->setCurrentIndex(rules->action->findText(QStringLiteral("Replace")));
    QTest::keyClicks(rules->value, QStringLiteral("O"));
    QTest::mouseClick(rules->add, Qt::LeftButton);
    // The settings bring 25 rules and the new one makes 26. It goes to the end, at index 25
    // counted from zero, and for the same reason is saved as section FIELD_25 further down.
    ASSERT_EQ(rules->list->topLevelItemCount(), 26);
    QTreeWidgetItem* added = rules->list->topLevelItem(25);
    EXPECT_EQ(added->text(0), QStringLiteral("Patient's Sex"));
    EXPECT_EQ(added->text(2), QStringLiteral("CS(CS)"));

    RunAndWait();
    const std::string status = sheet_->StatusText().toStdString();
    // The numbers of files are left open, but the warning count must be 0. `regex_match` covers
    // the whole text, so a prefix such as "Cancelled. " would fail too.
    EXPECT_TRUE(std::regex_match(status, std::regex("Anonymized:\\d+, Succeeded:\\d+ with 0 warning\\(s\\)"))) << status;
    // Nothing in this test saves the pages by hand: the run does it, so the typed rule and filter
    // can be read from the settings afterwards. "Replace" is stored as the number 2.
    EXPECT_EQ(fx_.Key("FIELD_25", "Tag"), "00100040");
    EXPECT_EQ(fx_.Key("FIELD_25", "Action"), "2");
    EXPECT_EQ(fx_.Key("DICOM file filter", "ExcludeFile"), "IMG3");
    EXPECT_EQ(path->source->text().toStdString(), source.string() + "/");

    for (const fs::path& out : {dest / "IMG1", dest / "SUB" / "IMG2"}) {
        // The whole listing is searched, not just the name and ID elements, so a copy of either
        // value left in another element fails as well.
        const std::string dump = Dump(out);
        EXPECT_NE(dump.find("(0010,0040) CS [O]"), std::string::npos) << out;
        EXPECT_EQ(dump.find("Doe^John"), std::string::npos) << out;
        EXPECT_EQ(dump.find("PID12345"), std::string::npos) << out;
    }
    EXPECT_FALSE(fs::exists(dest / "SUB" / "IMG3"));  // excluded
    // The message is put together only when the check fails. Then there is at least one box, so
    // calling `front()` on the list is valid.
    EXPECT_TRUE(fx_.boxes.Records().empty()) << fx_.BoxTexts().front();

    const std::string log = sheet_->RunLogPath();
    ASSERT_TRUE(fs::exists(log));
    EXPECT_EQ(fs::path(log).parent_path(), fx_.logs);
    // The log button sits on the first page, so that page is brought back before the click.
    sheet_->Pages()->SetActivePage(0);
    QTest::mouseClick(path->viewLog, Qt::LeftButton);
    // One click opens two things in this order: the log of the run, then the folder that holds it.
    ASSERT_EQ(fx_.opened.size(), 2u);
    EXPECT_EQ(fx_.opened[0], log);
    // Comparing as paths ignores doubled slashes but not a missing last one: "logs//" equals
    // "logs/", while "logs" does not.
    EXPECT_EQ(fs::path(fx_.opened[1]), fs::path(fx_.logs.string() + "/"));
}

// Checks the pixel rule from the settings through to the written images. A Python script compares
// each output with its source, so the result isn't judged by the code that did the masking.
TEST_F(Sheet, FolderRunWithAPixelRuleMasksEveryImage) {
    // The tools are checked before the fixture script starts, so a missing one is reported by
    // name.
    for (const char* tool : {"dcmcjpeg", "dcmcrle", "dcmcjpls", "python3"}) ASSERT_TRUE(testsupport::RequireTool(tool));
    const fs::path data = testsupport::SourceDir() / "deidentify/pixel/tests/data";
    const fs::path fixtures = fx_.dir.path() / "fixtures";
    const testsupport::CommandResult made =
        testsupport::Run({"bash", (data / "make_pixel_fixtures.sh").string(), fixtures.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    // A rule the pixel page loads with the rest of the settings.
    CIniStore* store = CIniStore::GetInstance();
    // An area's section is named after its rule and its index: rule "Burned" with area 0 gives
    // "Burned_PixelEraseArea_0". The rule's own section, "Burned", holds the two counts.
    const std::string area = "Burned_PixelEraseArea_0";
    ASSERT_NE(store->WriteInt("PixelEraseRule", "PixelEraseRuleCount", 1), 0);
    ASSERT_NE(store->WriteString("PixelEraseRule", "PixelEraseRule_0", "Burned"), 0);
    // The rule has no conditions, and the check below expects it to apply to each image in the
    // folder.
    ASSERT_NE(store->WriteInt("Burned", "PixelEraseCondCount", 0), 0);
    ASSERT_NE(store->WriteInt("Burned", "PixelEraseAreaCount", 1), 0);
    // The rectangle goes from column 4, row 3 to column 13, row 10. In the file the erase value
    // reads 100\20\30, one number per colour channel; the doubled backslashes are C++ escapes.
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"PixelEraseAreaLeft", "4"},
             {"PixelEraseAreaTop", "3"},
             {"PixelEraseAreaRight", "13"},
             {"PixelEraseAreaBottom", "10"},
             {"PixelEraseAreaValue", "100\\20\\30"},
             {"ColorSpace", "Photometric Interpretation"},
             {"PixelEraseAreaOverlayAndPixel", "Overlay&Pixel"},
             {"PixelEraseAreaOverlayGroup", ""}}) {
        ASSERT_NE(store->WriteString(area, key, value), 0) << key;
    }
    // The sheet from `SetUp` loaded its pages before the rule was written, so a second one is
    // built to read it. Running on the first would save pages that know nothing of the rule.
    sheet_ = std::make_unique<CMainSheet>(QStringLiteral("Veshmar"), nullptr, 0, fx_.ini);
    sheet_->show();

    const fs::path source = fixtures / "rle";
    const fs::path dest = fx_.dir.path() / "out";
    TypeFolderRun(source, dest);
    sheet_->pathPage->modifyFileName->setChecked(false);
    sheet_->pathPage->modifyFolderName->setChecked(false);
    RunAndWait();
    // The run saves the pages over the settings. The rule still being there shows that the pixel
    // page had loaded it.
    EXPECT_EQ(fx_.Key("PixelEraseRule", "PixelEraseRule_0"), "Burned");

    std::string cases;
    int images = 0;
    for (const auto& e : fs::directory_iterator(source)) {
        ++images;
        // One line for each image: source, output, rectangle as left, top, right, bottom, the
        // three erase values, and the word "lossless". The output is looked for under the source's
        // name, as renaming is off.
        cases += e.path().string() + " " + (dest / e.path().filename()).string() + " 4,3,13,10 100,20,30 lossless \n";
    }
    // With an empty folder the checks below would have nothing to compare, so at least one image
    // is required.
    ASSERT_GT(images, 0);
    const std::string status = sheet_->StatusText().toStdString();
    // `rfind` with position 0 looks at the start of the text alone, which makes this a prefix
    // test. With 3 images the status must begin "Anonymized:3, Succeeded:3"; what follows, such as
    // the warning count, is left open.
    EXPECT_EQ(status.rfind("Anonymized:" + std::to_string(images) + ", Succeeded:" + std::to_string(images), 0), 0u) << status;
    WriteFile(fx_.dir.path() / "cases.txt", cases);
    const testsupport::CommandResult checked =
        testsupport::Run({"python3", (data / "pixel_check.py").string(), (fx_.dir.path() / "cases.txt").string()});
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
}

// Two promises make the timing certain. The hook reports through `reached` that a worker is at the
// first file, then blocks on `released` until the test lets it go, so the state during a run can
// be checked without racing it.
TEST_F(Sheet, CancelHeldAtTheFirstFileCountsOneFileAndRefusesClosingMeanwhile) {
    const fs::path source = fx_.dir.path() / "in";
    MakeTree(source);
    TypeFolderRun(source, fx_.dir.path() / "out");
    std::promise<void> reached;
    std::promise<void> release;
    // A shared future can be copied, so the hook holds a copy of its own. `reached` is held by
    // reference and must outlive the run.
    std::shared_future<void> released = release.get_future().share();
    sheet_->SetFirstFileHook([&reached, released] {
        // A promise can be set just once, a second call would throw; the hook relies on being
        // called for the first file alone.
        reached.set_value();
        released.wait();
    });
    std::future<void> atFirst = reached.get_future();
    QTest::mouseClick(sheet_->anonymizeButton, Qt::LeftButton);
    // Waiting zero seconds only asks whether the future is ready. Blocking on it here would stop
    // the window thread, which has to go on handling events.
    ASSERT_TRUE(WaitFor([&] { return atFirst.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20000));

    // The comparison checks both directions at once: Cancel must be enabled and each of the other
    // buttons disabled.
    for (CHoverButton* b : Buttons()) EXPECT_EQ(b->isEnabled(), b == sheet_->cancelButton) << b->text().toStdString();
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(sheet_->Pages()->Page(i)->isEnabled());
    // Three ways to close are tried while the worker is held: the window's own close, Escape, and
    // the Close button's handler. The handler is called directly because the button is disabled
    // and would ignore a click.
    sheet_->close();
    QTest::keyClick(sheet_.get(), Qt::Key_Escape);
    sheet_->OnCloseButton();
    EXPECT_TRUE(sheet_->isVisible());

    // Cancel comes before the release. The other way round, the worker could finish the held file
    // and go on to more before the cancel arrived.
    QTest::mouseClick(sheet_->cancelButton, Qt::LeftButton);
    release.set_value();
    ASSERT_TRUE(WaitFor([this] { return !sheet_->IsRunning(); }, 20000));
    // The held file is written, and each other worker's file in progress: one per worker at most.
    const std::string status = sheet_->StatusText().toStdString();
    std::smatch succeeded;
    ASSERT_TRUE(std::regex_search(status, succeeded, std::regex("Succeeded:([0-9]+) with"))) << status;
    // The bounds follow from the number of workers: with 4 of them, 1 to 4 files may succeed. None
    // would mean the held file was dropped, and more would mean a worker took another file after
    // the cancel.
    EXPECT_GE(std::stoi(succeeded[1].str()), 1) << status;
    EXPECT_LE(std::stoi(succeeded[1].str()), static_cast<int>(DefaultWorkers())) << status;
    EXPECT_TRUE(sheet_->StatusText().startsWith(QStringLiteral("Cancelled. "))) << sheet_->StatusText().toStdString();
    EXPECT_TRUE(sheet_->Engine().WasCancelled());
    // After the run the buttons and the pages must be usable again, even though it was cancelled.
    for (CHoverButton* b : Buttons()) EXPECT_TRUE(b->isEnabled());
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(sheet_->Pages()->Page(i)->isEnabled());
}

// Cancel while the window thread was busy (a slow display) and the run went on over many small
// files: the click, queued behind what the run reported meanwhile, ends the run once the file in
// progress is done. At most one file per worker is written after the click is handled.
TEST_F(Sheet, CancelAfterABusySpellStopsOnceTheFileInProgressIsDone) {
    const fs::path source = fx_.dir.path() / "many";
    const fs::path dest = fx_.dir.path() / "many_out";
    fs::create_directories(source);
    // The file has four elements and no pixel data, so each one is quick to process and the run
    // reports often.
    WriteFile(fx_.dir.path() / "one.dump", "(0008,0016) UI =SecondaryCaptureImageStorage\n(0008,0018) UI [1.2.3.4]\n"
                                            "(0010,0010) PN [Busy^Spell]\n(0010,0020) LO [ID1]\n");
    const testsupport::CommandResult made =
        testsupport::Run({"dump2dcm", "-q", (fx_.dir.path() / "one.dump").string(), (fx_.dir.path() / "one.dcm").string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    constexpr int kFiles = 20000;  // far more than a run writes in the busy spell
    // Hard links give 20000 names to one file without copying its data. They need source and link
    // on the same file system, which the shared temporary directory provides.
    for (int i = 0; i < kFiles; ++i) fs::create_hard_link(fx_.dir.path() / "one.dcm", source / ("IMG" + std::to_string(i) + ".dcm"));
    TypeFolderRun(source, dest);
    const auto written = [&] {
        int n = 0;
        // The error code keeps the walk from throwing. Before the run has made the folder the
        // iterator fails at once and the count is 0; an error while files are being added ends the
        // walk with what was counted so far.
        std::error_code ec;
        for (fs::recursive_directory_iterator i(dest, ec), end; !ec && i != end; i.increment(ec)) {
            n += i->is_regular_file() && i->path().extension() == ".dcm" ? 1 : 0;
        }
        return n;
    };
    // The value -1 stands for a click that was never handled. The count is taken inside the
    // click's signal, thus when the click is handled and not when it was queued, which is the
    // moment the limit below is measured from.
    int atClick = -1;
    QObject::connect(sheet_->cancelButton, &QAbstractButton::clicked, [&] { atClick = written(); });

    // Each call the run posts to the window thread takes 2 ms to handle, as a slow display's
    // repaint does.
    struct SlowDisplay : QObject {
        bool eventFilter(QObject* watched, QEvent* event) override {
            // A queued call reaches its receiver as a MetaCall event. Those sent to the
            // application object are slowed by 2 ms, so 500 waiting reports hold the window thread
            // for about a second. Returning false lets the event go on to its receiver.
            if (watched == qApp && event->type() == QEvent::MetaCall) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return false;
        }
    } slow;
    qApp->installEventFilter(&slow);

    QTest::mouseClick(sheet_->anonymizeButton, Qt::LeftButton);
    // More than 20 written files show that the run is well under way before the window thread is
    // made busy.
    ASSERT_TRUE(WaitFor([&] { return written() > 20; }, 30000));
    // This sleep handles no events, so the reports of the workers pile up in the queue meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the window thread busy
    // A queued call puts the click behind the reports already waiting, as a real click on a slow
    // display would be. `QTest::mouseClick` would deliver it at once and skip the queue.
    QMetaObject::invokeMethod(sheet_->cancelButton, "click", Qt::QueuedConnection);
    ASSERT_TRUE(WaitFor([this] { return !sheet_->IsRunning(); }, 60000));
    ASSERT_GE(atClick, 0);
    // If all the files were written before the click was handled, the limit below would hold
    // without proving anything, so that case fails here.
    ASSERT_LT(atClick, kFiles) << "the run ended before the click";
    // Each worker may finish the file it has in hand. With 500 files at the click and 8 workers,
    // up to 508 are accepted.
    EXPECT_LE(written(), atClick + static_cast<int>(DefaultWorkers())) << sheet_->StatusText().toStdString();
    EXPECT_TRUE(sheet_->StatusText().startsWith(QStringLiteral("Cancelled. "))) << sheet_->StatusText().toStdString();
    qApp->removeEventFilter(&slow);
}

// Runs twice into the same folder, which already holds a file: the answer No must fail the run,
// and Yes must let it write next to what is there.
TEST_F(Sheet, DestinationNotEmptyAnsweredNoFailsAndYesRuns) {
    const fs::path source = fx_.dir.path() / "in";
    const fs::path dest = fx_.dir.path() / "out";
    MakeTree(source);
    fs::create_directories(dest);
    WriteFile(dest / "old.txt", "x");
    TypeFolderRun(source, dest);

    // The answer is scripted before the run, because the question comes up during it and nobody is
    // there to click.
    fx_.boxes.Answer(DcmIdNo);
    RunAndWait();
    EXPECT_EQ(sheet_->StatusText(), QStringLiteral("Failed."));
    ASSERT_EQ(fx_.boxes.Records().size(), 1u);
    EXPECT_EQ(fx_.boxes.Records()[0].text, QStringLiteral("Dest folder is not null, do you want to continue?"));
    EXPECT_EQ(fx_.boxes.Records()[0].caption, QStringLiteral("Warning"));

    fx_.boxes.Answer(DcmIdYes);
    RunAndWait();
    const std::string status = sheet_->StatusText().toStdString();
    // Stricter than a plain number: "Succeeded:0" does not match, so at least one file must have
    // been written.
    EXPECT_TRUE(std::regex_match(status, std::regex("Anonymized:\\d+, Succeeded:[1-9]\\d* with 0 warning\\(s\\)"))) << status;
    // "old.txt" alone makes one entry, so more than one means the run added something beside it.
    EXPECT_GT(std::distance(fs::directory_iterator(dest), fs::directory_iterator()), 1);
}

// A character that can't stand in a name is refused before a run starts, for files and for
// folders. The source is just the temporary directory: no images are needed, as nothing is read.
TEST_F(Sheet, AForbiddenInitialStopsTheRunInTheStatusLine) {
    TypeFolderRun(fx_.dir.path(), fx_.dir.path() / "out");
    TypeInto(sheet_->pathPage->initFileName, QStringLiteral("a/b"));
    // The refusal comes within the click itself, so the status can be read at once without waiting
    // for a run.
    QTest::mouseClick(sheet_->anonymizeButton, Qt::LeftButton);
    EXPECT_FALSE(sheet_->IsRunning());
    EXPECT_EQ(sheet_->StatusText(), QStringLiteral("Invalid file name initial."));
    // The file initial is made valid first. Left as "a/b" it would be refused again and the folder
    // initial would never be judged.
    TypeInto(sheet_->pathPage->initFileName, QStringLiteral("IM"));
    TypeInto(sheet_->pathPage->initFolderName, QStringLiteral("S*E"));
    QTest::mouseClick(sheet_->anonymizeButton, Qt::LeftButton);
    EXPECT_EQ(sheet_->StatusText(), QStringLiteral("Invalid folder name initial."));
    // Neither refused attempt may have created the destination.
    EXPECT_FALSE(fs::exists(fx_.dir.path() / "out"));
}

// Takes the import through its answers: Yes replaces the default settings and keeps a backup, No
// puts the template in a side file and moves the store to it. The later steps depend on the
// earlier ones, as the export works on the side file the last import left.
TEST_F(Sheet, ImportTemplateYesTwiceThenNoAndExport) {
    const std::string chosen = (fx_.dir.path() / "site.ini").string();
    WriteFile(chosen, "[General]\nAnonType=0\nSourceFile=/site/a.dcm\nUIDRoot=1.2.3\n");
    CIniStore::GetInstance()->SetShowErrors(0);  // the sparse template's missing keys
    appframe::ScriptedPaths paths;
    // Three clicks follow, so three paths and three answers are queued: Yes, Yes, No.
    for (int i = 0; i < 3; ++i) paths.Push(QString::fromStdString(chosen));
    fx_.boxes.Answer(DcmIdYes);
    fx_.boxes.Answer(DcmIdYes);
    fx_.boxes.Answer(DcmIdNo);
    const std::string shipped = ReadFile(fx_.ini);
    QTest::mouseClick(sheet_->importTemplateButton, Qt::LeftButton);
    // The backup must be the settings as they were before the import, byte for byte.
    EXPECT_EQ(ReadFile(fx_.ini + ".bk"), shipped);
    EXPECT_EQ(sheet_->pathPage->source->text(), QStringLiteral("/site/a.dcm"));  // reloaded
    EXPECT_TRUE(sheet_->pathPage->fileRadio->isChecked());
    EXPECT_EQ(sheet_->sysPage->uidRoot->text(), QStringLiteral("1.2.3"));
    QTest::mouseClick(sheet_->importTemplateButton, Qt::LeftButton);
    // The name ending in ".bk" is taken by the first import, so the second backup goes to ".bk1"
    // and the first one is kept.
    EXPECT_TRUE(fs::exists(fx_.ini + ".bk1"));
    // Read after the second import, because the two Yes answers changed the file. This is the
    // state the answer No has to leave alone.
    const std::string beforeNo = ReadFile(fx_.ini);
    QTest::mouseClick(sheet_->importTemplateButton, Qt::LeftButton);
    const std::string side = (fx_.dir.path() / "veshmar_Import.ini").string();
    EXPECT_EQ(CIniStore::GetInstance()->GetPath(), side);
    EXPECT_EQ(ReadFile(fx_.ini), beforeNo);  // the default file untouched
    // "[General]" is nine characters long, so this compares the very start of the side file.
    EXPECT_EQ(ReadFile(side).substr(0, 9), "[General]");
    const std::vector<std::string> asked = fx_.BoxTexts();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "Overwrite default setting?"), 3);

    // An invalid choice says so and changes nothing.
    WriteFile(fx_.dir.path() / "notes.txt", "x");
    paths.Push(QString::fromStdString((fx_.dir.path() / "notes.txt").string()));
    QTest::mouseClick(sheet_->importTemplateButton, Qt::LeftButton);
    EXPECT_EQ(fx_.BoxTexts().back(), (fx_.dir.path() / "notes.txt").string() + " is invalid");
    // A refused choice must not move the store: it still points to the side file from the answer
    // No.
    EXPECT_EQ(CIniStore::GetInstance()->GetPath(), side);

    // Export saves the pages first and copies the current file.
    TypeInto(sheet_->sysPage->uidRoot, QStringLiteral("9.8.7"));
    const std::string exported = (fx_.dir.path() / "exported.ini").string();
    paths.Push(QString::fromStdString(exported));
    QTest::mouseClick(sheet_->exportTemplateButton, Qt::LeftButton);
    // The store is on the side file since the last import, so that is the file the export must
    // match, not the default one.
    EXPECT_EQ(ReadFile(exported), ReadFile(side));
    EXPECT_NE(ReadFile(exported).find("UIDRoot=9.8.7"), std::string::npos);
    EXPECT_EQ(paths.Asked().back().initialName, QStringLiteral("Veshmar.ini"));
    EXPECT_EQ(paths.Asked().back().filter, QStringLiteral("Veshmar configure Files (*.ini)|*.ini|All Files (*.*)|*.*||"));
}

// A SIGTERM while "Overwrite default setting?" is open ends the box as cancelled (its answer is
// Cancel): the import ends there, neither the default file nor a side file written.
TEST_F(Sheet, ImportTemplateCancelledAtItsQuestionImportsNothing) {
    const std::string chosen = (fx_.dir.path() / "site.ini").string();
    WriteFile(chosen, "[General]\nAnonType=0\nSourceFile=/site/a.dcm\nUIDRoot=1.2.3\n");
    appframe::ScriptedPaths paths;
    paths.Push(QString::fromStdString(chosen));
    fx_.boxes.Answer(DcmIdCancel);
    // The settings and the source field are noted before the click, so the checks below compare
    // with the real earlier state and not with fixed text.
    const std::string shipped = ReadFile(fx_.ini);
    const QString source = sheet_->pathPage->source->text();
    QTest::mouseClick(sheet_->importTemplateButton, Qt::LeftButton);
    EXPECT_EQ(fx_.BoxTexts(), std::vector<std::string>{"Overwrite default setting?"});
    EXPECT_EQ(ReadFile(fx_.ini), shipped);
    // No backup either: the import must stop at the question, before it touches a file.
    EXPECT_FALSE(fs::exists(fx_.ini + ".bk"));
    EXPECT_FALSE(fs::exists(fx_.dir.path() / "veshmar_Import.ini"));
    EXPECT_EQ(CIniStore::GetInstance()->GetPath(), fx_.ini);
    EXPECT_EQ(sheet_->pathPage->source->text(), source);
}

TEST_F(Sheet, ImportMapReloadsThePagesWithKeepMapAndExportWritesIt) {
    // The key starts at 0 and the box unchecked, so finding both set later can only come from the
    // import.
    ASSERT_EQ(IniReadString(fx_.ini, "General", "KeepMap", ""), "0");
    EXPECT_FALSE(sheet_->pathPage->keepMap->isChecked());
    const fs::path map = fx_.dir.path() / "map.txt";
    // The first line is a heading and does not count, which is why the box reports 1 item. One tab
    // follows the tag, and three tabs part the original value from the new one. The export must
    // give back these exact bytes, CRLF line ends included.
    WriteFile(map, "Tag\tOriginal value\t\t\tAnonymized value\r\n00100010\tDoe^John\t\t\tPatient7\r\n");
    appframe::ScriptedPaths paths;
    paths.Push(QString::fromStdString(map.string()));
    QTest::mouseClick(sheet_->importMapButton, Qt::LeftButton);
    EXPECT_TRUE(sheet_->pathPage->keepMap->isChecked());
    EXPECT_EQ(fx_.Key("General", "KeepMap"), "1");
    EXPECT_EQ(fx_.BoxTexts().back(), "Load map succeed, 1 item(s) loaded.");

    // The map holds the original values: only its owner may read it, an older export replaced
    // included.
    const fs::path out = fx_.dir.path() / "back.txt";
    WriteFile(out, "older export");
    // The older file is made readable by group and others (0644). Simply writing over it would
    // keep those rights, so the check for 0600 below fails unless the export resets them.
    fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    paths.Push(QString::fromStdString(out.string()));
    QTest::mouseClick(sheet_->exportMapButton, Qt::LeftButton);
    EXPECT_EQ(ReadFile(out), ReadFile(map));
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(paths.Asked().back().filter, QStringLiteral("Dicom value map Files (*.txt)|*.txt|All Files (*.*)|*.*||"));
    // An empty path stands for the user cancelling the file dialog. The last box must then still
    // be the one from the export.
    paths.Push(std::nullopt);
    QTest::mouseClick(sheet_->importMapButton, Qt::LeftButton);  // cancelled: nothing said
    EXPECT_EQ(fx_.BoxTexts().back(), "Export map succeed.");
}

TEST_F(Sheet, HelpOpensThePageTopicsAndEveryWayOfClosingSavesThePages) {
    // The topics in page order, as the Help button opens them. On the first page the button gives
    // the index, while F1 gives that page's own topic, which is checked after the loop.
    const char* const expected[] = {"index.htm", "Element anonymization setting.htm", "Pixel anonymization setting.htm",
                                    "System setting.htm"};
    for (int i = 0; i < 4; ++i) {
        sheet_->Pages()->SetActivePage(i);
        QTest::mouseClick(sheet_->helpButton, Qt::LeftButton);
        ASSERT_EQ(fx_.opened.size(), static_cast<size_t>(i + 1));
        // Only the file name is compared, as the help folder depends on where the program is.
        EXPECT_EQ(fs::path(fx_.opened.back()).filename(), expected[i]);
    }
    sheet_->Pages()->SetActivePage(0);
    // Qt gives shortcuts to the active window only, so the sheet is made active before F1 is sent.
    sheet_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet_.get()));
    QTest::keyClick(sheet_.get(), Qt::Key_F1);
    EXPECT_EQ(fs::path(fx_.opened.back()).filename(), "Path and basic setting.htm");

    for (int way = 0; way < 3; ++way) {
        // Each way of closing gets its own value: 1.2.0, 1.2.1 and 1.2.2. A value saved by the way
        // before can't pass for the current one.
        const QString root = QStringLiteral("1.2.%1").arg(way);
        // The way before hid the sheet, so it is shown again for the next one.
        sheet_->show();
        TypeInto(sheet_->sysPage->uidRoot, root);
        if (way == 0) QTest::mouseClick(sheet_->closeButton, Qt::LeftButton);
        if (way == 1) QTest::keyClick(sheet_.get(), Qt::Key_Escape);
        if (way == 2) sheet_->close();
        EXPECT_FALSE(sheet_->isVisible()) << way;
        EXPECT_EQ(fx_.Key("General", "UIDRoot"), root.toStdString()) << way;
    }
}

// Escape with the focus in a field of a page closes nothing: neither the pages (which the user
// would no longer see while Anonymize runs on them) nor the sheet.
TEST_F(Sheet, EscapeInAPageClosesNothing) {
    sheet_->show();
    sheet_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet_.get()));
    for (int i = 0; i < 4; ++i) {
        sheet_->Pages()->SetActivePage(i);
        // Any field will do as long as it can hold the focus: the page's first line edit, or a
        // combo box where it has none.
        QWidget* field = sheet_->Pages()->Page(i)->findChild<QLineEdit*>();
        if (field == nullptr) field = sheet_->Pages()->Page(i)->findChild<QComboBox*>();
        ASSERT_NE(field, nullptr) << i;
        field->setFocus();
        // A key that a field leaves unhandled goes on to its parents, and each of them might take
        // Escape as its cue to close. So the sheet, the set of pages and the page are all checked.
        QTest::keyClick(field, Qt::Key_Escape);
        EXPECT_TRUE(sheet_->isVisible()) << i;
        EXPECT_TRUE(sheet_->Pages()->isVisible()) << i;
        EXPECT_TRUE(sheet_->Pages()->Page(i)->isVisible()) << i;
    }
}

// Without a desktop launcher View log and Help say where the folder and the topic are.
TEST_F(Sheet, ViewLogAndHelpGiveThePathWhenNothingCanOpenIt) {
    // Takes the place of the fixture's recording opener with one that fails. The recorder is put
    // back before the first ASSERT, so an early return can't leave the failing one in place.
    const DesktopOpener previous = SetDesktopOpener([](const QUrl&) { return false; });
    sheet_->Pages()->SetActivePage(0);
    QTest::mouseClick(sheet_->pathPage->viewLog, Qt::LeftButton);
    QTest::mouseClick(sheet_->helpButton, Qt::LeftButton);
    SetDesktopOpener(previous);
    const std::vector<std::string> texts = fx_.BoxTexts();
    ASSERT_EQ(texts.size(), 2u);
    // The message has two lines: the sentence, then the path. The text is split at the line break
    // to check each part, the path with its final slash.
    EXPECT_EQ(fs::path(texts[0].substr(texts[0].find('\n') + 1)), fs::path(fx_.logs.string() + "/")) << texts[0];
    EXPECT_EQ(texts[0].substr(0, texts[0].find('\n')), "No program was found to open it. It is at:");
    EXPECT_EQ(texts[1], "No program was found to open it. It is at:\n" + (fs::path(HelpFolder().toStdString()) / "index.htm").string());
    EXPECT_EQ(fx_.boxes.Records()[1].caption, QStringLiteral("Veshmar"));
}

TEST_F(Sheet, ScreenshotOfEveryPage) {
    // A fixed size gives the pictures the same dimensions on each run and the position checks
    // below a known layout.
    sheet_->resize(1100, 760);
    for (int i = 0; i < 4; ++i) {
        sheet_->Pages()->SetActivePage(i);
        // Lets the layout and painting queued by the page change happen before the picture is
        // taken.
        QApplication::processEvents();
        EXPECT_FALSE(appframe::testkit::GrabToPng(sheet_.get(), QStringLiteral("veshmar_sheet_page%1").arg(i)).isEmpty());
    }
    // The column of buttons at the right edge, Close lowest, Anonymize highest (places in the sheet:
    // the column has a scrolling pane of its own).
    const auto at = [this](const QWidget* w) { return w->mapTo(sheet_.get(), QPoint(0, 0)); };
    EXPECT_LT(at(sheet_->anonymizeButton).y(), at(sheet_->cancelButton).y());
    EXPECT_LT(at(sheet_->helpButton).y(), at(sheet_->closeButton).y());
    // The right side is the last column of the pages: with x 10 and width 800 that is 809, so
    // Close must begin at 810 or further right.
    EXPECT_GT(at(sheet_->closeButton).x(), sheet_->Pages()->x() + sheet_->Pages()->width() - 1);
    EXPECT_EQ(sheet_->status->height(), 30);
    EXPECT_GT(sheet_->status->y(), at(sheet_->closeButton).y());
}

// Every key and rule section, written by hand: what the pages load and save again must read the
// same to an independent INI reader, apart from the normalisations the pages make.
constexpr const char* kEveryKey = R"([General]
AnonType=1
SourceFile=/in/a.dcm
DestinationFile=/out/a.dcm
SourcePath=/in
DestinationPath=/out/
ModifyFileName=1
InitFileName=IM
ModifyFolderName=0
InitFolderName=SE
FieldCount=3
DCMDict=%DICT%
LogFileDict=/logs/
UIDRoot=2.25.77
DoNotWriteLog=1
AnonymizeXML=0
SkipPixelSQ=1
SkipAnonSQ=0
KeepMap=1
RemoveOverlayGroups=1
RemovePrivateGroups=0
JpegQuality=85
PNRule=2
PNValue=X

[DICOM file filter]
IncludeSubfolder=0
IncludeFile=*.dcm;*.
ExcludeFile=*.bak
IncludeFolder=S*
ExcludeFolder=??A*

[FIELD_0]
Tag=00100010
VR=PN
Action=1
InitValue=Patient

[FIELD_1]
Tag=0010xxxx
VR=
Action=12
InitValue=

[FIELD_2]
Tag=00080020
VR=DA
Action=10
InitValue=+30

[PixelEraseRule]
PixelEraseRuleCount=2
PixelEraseRule_0=Burned
PixelEraseRule_1=Second

[Burned]
PixelEraseCondCount=1
PixelEraseAreaCount=2

[Burned_PixelEraseCond_0]
PixelEraseCondTag=00080060
PixelEraseCondValue=US\OT
PixelEraseCondPTP=N
PixelEraseCondValueMatchCase=Y
PixelEraseCondValueMatchWholeWord=N

[Burned_PixelEraseArea_0]
PixelEraseAreaLeft=0
PixelEraseAreaTop=0
PixelEraseAreaRight=99
PixelEraseAreaBottom=19
PixelEraseAreaValue=Min
ColorSpace=Photometric Interpretation
PixelEraseAreaOverlayAndPixel=Overlay&Pixel
PixelEraseAreaOverlayGroup=6000, 6002

[Burned_PixelEraseArea_1]
PixelEraseAreaLeft=5
PixelEraseAreaTop=5
PixelEraseAreaRight=5
PixelEraseAreaBottom=5
PixelEraseAreaValue=213\15\133
ColorSpace=RGB
PixelEraseAreaOverlayAndPixel=Pixel
PixelEraseAreaOverlayGroup=

[Second]
PixelEraseCondCount=0
PixelEraseAreaCount=1

[Second_PixelEraseArea_0]
PixelEraseAreaLeft=1
PixelEraseAreaTop=2
PixelEraseAreaRight=3
PixelEraseAreaBottom=4
PixelEraseAreaValue=Max
ColorSpace=RGB
PixelEraseAreaOverlayAndPixel=Overlay
PixelEraseAreaOverlayGroup=601E
)";

// Compares two settings files through Python's configparser. Sections and keys are lowered to
// ignore case, and latin-1 gives each byte a character, so reading can't fail on odd bytes. The
// third argument is a JSON list of section, key and value that replaces entries in the expected
// file. Sections that differ are printed, and the exit code is then 1.
constexpr const char* kCompare = R"(
import configparser, json, sys
def read(path):
    p = configparser.RawConfigParser(interpolation=None, strict=False)
    p.optionxform = str.lower
    with open(path, encoding='latin-1') as f:
        p.read_file(f)
    return {s.lower(): dict(p.items(s)) for s in p.sections()}
written, expected = read(sys.argv[1]), read(sys.argv[2])
for section, key, value in json.loads(sys.argv[3]):
    expected.setdefault(section, {})[key] = value
if written != expected:
    for s in sorted(set(written) | set(expected)):
        if written.get(s) != expected.get(s):
            print(s, written.get(s), expected.get(s))
    sys.exit(1)
)";

// Loads the hand-written settings into a sheet, saves them again and lets Python compare the two
// files. A key the pages drop, add or alter shows up as a difference unless it is listed in
// `normalised`.
TEST(SheetRoundTrip, EveryKeyLoadsAndSavesAsAnIniReaderSeesIt) {
    ASSERT_TRUE(testsupport::RequireTool("python3"));
    SheetFixture fx;
    std::string text = kEveryKey;
    // The mark "%DICT%" is 6 characters long. It is replaced by the real dictionary's path, which
    // is known only at run time, before either file is written.
    text.replace(text.find("%DICT%"), 6, (testsupport::SourceDir() / "data/DCMDic.Txt").string());
    const fs::path handWritten = fx.dir.path() / "hand.ini";
    // The same text goes to two files. The sheet saves over `fx.ini`, while "hand.ini" stays as
    // written and is what the result is compared with.
    WriteFile(handWritten, text);
    WriteFile(fx.ini, text);
    {
        CMainSheet sheet(QStringLiteral("Veshmar"), nullptr, 0, fx.ini);
        sheet.show();
        CPagePixel* pixel = sheet.pixelPage;
        ASSERT_EQ(pixel->rules->count(), 2);
        EXPECT_EQ(pixel->regions->topLevelItemCount(), 2);
        pixel->rules->setCurrentRow(1);  // visiting the second rule saves the first one's rows
        // Column 7 shows the overlay group. The value 601E belongs to the second rule's only area,
        // so the list really changed with the selection.
        EXPECT_EQ(pixel->regions->topLevelItem(0)->text(7), QStringLiteral("601E"));
        pixel->rules->setCurrentRow(0);
        // The rule was written with action 12 and is shown as "Anonymize". It is saved as 1, which
        // is one of the two differences allowed below.
        EXPECT_EQ(sheet.elementPage->list->topLevelItem(1)->text(3), QStringLiteral("Anonymize"));
        EXPECT_EQ(sheet.pathPage->jpegQuality->text(), QStringLiteral("85"));
        EXPECT_EQ(sheet.SaveAllPages(), 0);
    }
    // The changes the pages are expected to make: "/in" gains its final slash, and action 12 of
    // the second rule becomes 1. DestinationPath already ends in a slash and needs no entry.
    const std::string normalised =
        R"([["general","sourcepath","/in/"],["field_1","action","1"]])";
    const testsupport::CommandResult r =
        testsupport::Run({"python3", "-c", kCompare, fx.ini, handWritten.string(), normalised});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_TRUE(fx.boxes.Records().empty());
}

// SIGTERM while the first start-up box about the dictionary is up (the database one, the fallback
// to "DCMDic.mdb" failing too): the box ends, the next one ("Load dicom dictionary failed.") is not
// shown, the sheet never starts its loop, and the program ends at once.
TEST(Program, SigtermWhileTheStartUpBoxIsUpEndsTheProgram) {
    // Runs the real program from a copy of its files, so changing its settings doesn't touch the
    // build folder, and the configuration folder is a temporary one too.
    testsupport::TempDir dir;
    const fs::path built = fs::path(VESHMAR_PROGRAM).parent_path();
    fs::create_directories(dir.path() / "prog");
    for (const char* f : {"veshmar", "libveshmar_windows.so", "veshmar.Ini", "DCMDic.Txt"}) {
        fs::copy_file(built / f, dir.path() / "prog" / f);
    }
    const std::string ini = (dir.path() / "prog" / "veshmar.Ini").string();
    QProcessEnvironment env = appframe::testkit::ProgramEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((dir.path() / "config").string()));
    // The folder "gone" is never made, so the dictionary can't be opened and the start-up box has
    // to come.
    ASSERT_TRUE(IniWriteString(ini, "General", "DCMDict", (dir.path() / "gone" / "DCMDic.Txt").string()));
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QString::fromStdString(dir.path().string()));
    // Both output streams go into one, so the lines about boxes are found in `seen` whichever
    // stream carries them.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QString::fromStdString((dir.path() / "prog" / "veshmar").string()), {});
    ASSERT_TRUE(process.waitForStarted());
    QByteArray seen;
    // The signal may be sent only once the box is up; sent earlier, it would test the start of the
    // program instead.
    ASSERT_TRUE(appframe::testkit::WaitForOutput(process, seen, "appframe.boxes: shown: Connect to Database error.", 60000))
        << seen.toStdString();
    // The box waits for a user who never comes: the program ends only if the signal ends the box.
    // The wait is long enough for any loaded machine; a box left open outlasts it whatever the load.
    EXPECT_EQ(appframe::testkit::TerminateAndWait(process, seen, 120000), kVeshmarAllDone) << seen.toStdString();
    // Just one box may have been shown. The second one must be reported as held back, which shows
    // the program went past the first box instead of being killed in it.
    EXPECT_EQ(seen.count("appframe.boxes: shown:"), 1) << seen.toStdString();
    EXPECT_TRUE(seen.contains("appframe.boxes: not shown (closing): Load dicom dictionary failed.")) << seen.toStdString();
}

// A second sheet on the same settings would overwrite, when it closes, what the first one saves:
// it says so and ends (status 2) before it shows; the first runs on. Ctrl+C (SIGINT) and SIGHUP
// then end the first as SIGTERM does.
TEST(Program, ASecondSheetOnTheSameSettingsIsRefusedAndSigintEndsTheFirst) {
    testsupport::TempDir dir;
    const fs::path built = fs::path(VESHMAR_PROGRAM).parent_path();
    fs::create_directories(dir.path() / "prog");
    for (const char* f : {"veshmar", "libveshmar_windows.so", "veshmar.Ini", "DCMDic.Txt"}) {
        fs::copy_file(built / f, dir.path() / "prog" / f);
    }
    QProcessEnvironment env = appframe::testkit::ProgramEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((dir.path() / "config").string()));
    const QString program = QString::fromStdString((dir.path() / "prog" / "veshmar").string());
    // The whole scenario runs afresh for each signal, and the trace adds the signal's number to a
    // failure message.
    for (const int signal : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        QProcess first;
        first.setProcessEnvironment(env);
        first.setWorkingDirectory(QString::fromStdString(dir.path().string()));
        first.setProcessChannelMode(QProcess::MergedChannels);
        first.start(program, {});
        ASSERT_TRUE(first.waitForStarted());
        // Waits until the first program holds its claim on the settings. Without this the second
        // could get there first and the roles would be swapped.
        ASSERT_TRUE(appframe::testkit::WaitForClaim("veshmar", dir.path() / "prog" / "veshmar.Ini", 60000));

        QProcess second;
        second.setProcessEnvironment(env);
        second.setWorkingDirectory(QString::fromStdString(dir.path().string()));
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(program, {});
        ASSERT_TRUE(second.waitForStarted());
        QByteArray seen;
        // The message gives the settings' path with symbolic links resolved, so the expected text
        // is built from the canonical path; a temporary directory reached through a link would not
        // match otherwise.
        const QByteArray text = "appframe.boxes: shown: Veshmar is already running with the settings " +
                                QByteArray::fromStdString(fs::canonical(dir.path() / "prog").string()) + "/veshmar.Ini.";
        ASSERT_TRUE(appframe::testkit::WaitForOutput(second, seen, text, 60000)) << seen.toStdString();
        // The second program waits at its box until it is signalled. Its status must still say
        // that it did not run, unlike the first one's below.
        EXPECT_EQ(appframe::testkit::TerminateAndWait(second, seen, 5000), kVeshmarNotRun) << seen.toStdString();
        EXPECT_EQ(first.state(), QProcess::Running);

        ::kill(static_cast<pid_t>(first.processId()), signal);
        ASSERT_TRUE(first.waitForFinished(5000));
        // `NormalExit` tells a handled signal from an unhandled one: a process killed by SIGINT or
        // SIGHUP is reported by Qt as `CrashExit`.
        EXPECT_EQ(first.exitStatus(), QProcess::NormalExit) << first.readAll().toStdString();
        EXPECT_EQ(first.exitCode(), kVeshmarAllDone);
    }
}

// Starts the program with a folder run on its command line and no /C, and expects the sheet to
// open with those settings stored. The second part starts it where no window can open.
TEST(Program, WithoutCOpensTheSheetOnTheSettingsTheLineWrote) {
    testsupport::TempDir dir;
    const fs::path built = fs::path(VESHMAR_PROGRAM).parent_path();
    fs::create_directories(dir.path() / "prog");
    for (const char* f : {"veshmar", "libveshmar_windows.so", "veshmar.Ini", "DCMDic.Txt"}) {
        fs::copy_file(built / f, dir.path() / "prog" / f);
    }
    fs::create_directories(dir.path() / "src");
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the sheet open on a machine without a display. The last part
    // below takes this setting away again.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((dir.path() / "config").string()));
    process.setProcessEnvironment(env);
    process.start(QString::fromStdString((dir.path() / "prog" / "veshmar").string()),
                  {QStringLiteral("/T"), QStringLiteral("folder"), QStringLiteral("/S"),
                   QString::fromStdString((dir.path() / "src").string())});
    ASSERT_TRUE(process.waitForStarted());
    // The program writes the line's settings, then shows the modal sheet and stays until it is
    // closed. Wait for the settings (a loaded machine starts slowly), then check it still runs.
    const std::string ini = (dir.path() / "prog" / "veshmar.Ini").string();
    // Up to 300 rounds of 100 ms give the program about 30 seconds. The wait doubles as the pause
    // between two reads, and ends the loop early if the program has already exited.
    for (int i = 0; i < 300 && IniReadString(ini, "General", "SourcePath", "") != (dir.path() / "src").string(); ++i) {
        if (process.waitForFinished(100)) break;
    }
    // An open sheet keeps the program alive, so still running after another second is the sign
    // that it did not just store the settings and quit.
    EXPECT_FALSE(process.waitForFinished(1000)) << process.readAllStandardError().toStdString();
    // The word "folder" after /T is stored as type 1. The source path is stored as the line gave
    // it, with no slash added.
    EXPECT_EQ(IniReadString(ini, "General", "AnonType", ""), "1");
    EXPECT_EQ(IniReadString(ini, "General", "SourcePath", ""), (dir.path() / "src").string());
    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    // Collects the killed process, so it is gone before its `QProcess` and the temporary directory
    // are destroyed.
    process.waitForFinished(5000);

    // Without a display the sheet cannot open: one line, nothing run.
    QProcess bare;
    QProcessEnvironment none = env;
    // The platform setting has to go as well as the two display variables: with "offscreen" still
    // set the sheet would open without any display.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) none.remove(QString::fromLatin1(name));
    bare.setProcessEnvironment(none);
    bare.start(QString::fromStdString((dir.path() / "prog" / "veshmar").string()), {});
    ASSERT_TRUE(bare.waitForFinished(20000));
    EXPECT_EQ(bare.exitCode(), 2);
    // The whole error output is compared, so one further line from the program or from Qt would
    // fail the check.
    EXPECT_EQ(QString::fromUtf8(bare.readAllStandardError()), QString::fromLatin1(kNoSheetText));
}

}  // namespace
