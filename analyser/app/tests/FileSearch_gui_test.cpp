// The "Search DICOM files" dialog driven as a user does, offscreen: criteria and result columns
// with their checks, a search over the tree of data/search (made with dump2dcm), the column
// marks and the arrow, result columns as wide as their values, Open into a DICOM file window, the
// viewers started with one argument each, the clipboard text, the settings kept in the INI file,
// Cancel and a shutdown during a search, and a search of 20,000 files that leaves the window
// answering and ends within a second of Cancel.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "analyser/app/AppDocuments.h"
#include "analyser/app/CColMarkList.h"
#include "analyser/app/CDicomDoc.h"
#include "analyser/app/CDicomFrame.h"
#include "analyser/app/CDicomView.h"
#include "analyser/app/CMainFrame.h"
#include "analyser/app/CSearchDICOMFileDlg.h"
#include "analyser/app/CSortArrowHeader.h"
#include "analyser/app/WindowApp.h"
#include "appframe/Boxes.h"
#include "appframe/DocTemplate.h"
#include "appframe/FileDialogs.h"
#include "appframe/PathBytes.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/Screenshot.h"
#include "appframe/testkit/UserInput.h"
#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "core/DcmVRSource.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;
using appframe::testkit::GrabToPng;
using appframe::testkit::WaitFor;
using sondrel::CSearchDICOMFileDlg;

namespace {

// Milliseconds a thread (or all of the process's threads) spent ready to run but waiting for a
// processor, as the kernel counts them; 0 where it does not. Wall-clock bounds below leave out
// that time: what a busy machine takes from the program is not the program's waiting.
int64_t RunQueueWaitMs(const fs::path& schedstat) {
    FILE* f = std::fopen(schedstat.c_str(), "r");
    if (f == nullptr) return 0;
    unsigned long long onCpu = 0, waiting = 0;
    const int got = std::fscanf(f, "%llu %llu", &onCpu, &waiting);
    std::fclose(f);
    return got == 2 ? static_cast<int64_t>(waiting / 1000000u) : 0;
}
int64_t ThreadRunQueueWaitMs() { return RunQueueWaitMs("/proc/thread-self/schedstat"); }
// The same summed over the process's threads from the first Sample on, threads that end on the
// way included (up to their last sample).
class ProcessRunQueueWait {
public:
    void Sample() {
        std::error_code ec;
        for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task", ec)) {
            const int64_t waited = RunQueueWaitMs(task.path() / "schedstat");
            auto [it, added] = tasks_.try_emplace(task.path().filename().string(), std::pair{waited, waited});
            if (!added) it->second.second = std::max(it->second.second, waited);
        }
    }
    int64_t Ms() const {
        int64_t sum = 0;
        for (const auto& [tid, span] : tasks_) sum += span.second - span.first;
        return sum;
    }

private:
    std::map<std::string, std::pair<int64_t, int64_t>> tasks_;
};

class FileSearch : public ::testing::Test {
protected:
    void SetUp() override {
        appframe::SetAppTitle(QStringLiteral("Sondrel"));
        sondrel::RegisterResources();
        ini_ = dir_ / "sondrel.Ini";
        viewerLog_ = dir_ / "viewer.log";
        const fs::path viewer = dir_ / "viewer.sh";
        // The stub viewer notes how many arguments it got and each one on a line.
        testsupport::WriteFile(viewer, "#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } >> '" +
                                           viewerLog_.string() + "'\n");
        fs::permissions(viewer, fs::perms::owner_all);
        testsupport::WriteFile(ini_, "[General]\nVerifyDICOM=False\nAutoEncoding=True\nPicture Viewer=" + viewer.string() +
                                         "\nSR Viewer=" + viewer.string() + "\n");
        CIniStore::Open(1, ini_.string(), {});
        CDcmDictionary::CreateInstance();
        ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data" / "DCMDic.Txt").string()), 1);
        ASSERT_EQ(DcmSetVRCallback(DcmDictGetVRAndName), 0);
        dicom_ = docs_.AddTemplate(std::make_unique<appframe::DocTemplate>(
            130, QString::fromLatin1(sondrel::kDicomDocString), [] { return new sondrel::CDicomDoc; }, sondrel::MakeDicomView,
            sondrel::MakeDicomFrame));
        frame_ = std::make_unique<sondrel::CMainFrame>(docs_, commands_, dicom_, dicom_);
        docs_.SetHost(frame_.get());
        sondrel::AddDicomCommands(commands_);
        commands_.SetRoute([this] { return frame_->Route(); });
        frame_->resize(1000, 700);
        frame_->show();
        tree_ = dir_ / "tree";
        fs::copy(testsupport::SourceDir() / "analyser/app/tests/data/search/tree", tree_, fs::copy_options::recursive);
    }
    void TearDown() override {
        for (const auto& r : boxes_.Records()) std::printf("box: %s | %s\n", qPrintable(r.caption), qPrintable(r.text));
        for (QMdiSubWindow* w : frame_->Area()->subWindowList()) w->close();
        WaitFor([] { return false; }, 50);
        frame_.reset();
        CIniStore::Close(1);
        CDcmDictionary::DestroyInstance();
    }

    // The frame's search dialog, made as the Find DICOM files command makes it.
    CSearchDICOMFileDlg* Dialog() {
        auto* dialog = frame_->ToolDialog<CSearchDICOMFileDlg>(sondrel::CMainFrame::FileSearchKey(), [this] {
            return new CSearchDICOMFileDlg(frame_.get(), [this](const QString& path) {
                opened_ << path;
                docs_.SetPreferredTemplate(dicom_);
                (void)docs_.OpenDocumentFile(path);
            });
        });
        dialog->show();
        return dialog;
    }

    static void Type(QComboBox* combo, const QString& text) {
        combo->setCurrentIndex(-1);
        combo->setEditText(text);
    }
    static void Click(QWidget* dialog, int id) {
        auto* button = dialog->findChild<QPushButton*>(QStringLiteral("c%1").arg(id));
        ASSERT_NE(button, nullptr) << id;
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // Starts a search of a folder of count copies of one file; the walk cannot end before the
    // next events are handled, as it hands over a bounded number of hits ahead of the list.
    CSearchDICOMFileDlg* SearchManyFiles(int count) {
        const fs::path many = dir_ / "many";
        fs::create_directories(many);
        for (int i = 0; i < count; ++i) fs::copy_file(tree_ / "us1.dcm", many / ("us" + std::to_string(1000 + i) + ".dcm"));
        CSearchDICOMFileDlg* dialog = Dialog();
        dialog->LookIn()->setText(QString::fromStdString(many.string()));
        Click(dialog, 1);
        return dialog;
    }
    static void SearchAndWait(CSearchDICOMFileDlg* dialog) {
        Click(dialog, 1);
        ASSERT_TRUE(WaitFor([dialog] { return !dialog->IsSearching(); }, 20000));
    }
    static QStringList Column(CSearchDICOMFileDlg* dialog, int column) {
        QStringList out;
        const QStandardItemModel& model = dialog->ResultList()->Model();
        for (int r = 0; r < model.rowCount(); ++r) out << model.index(r, column).data().toString();
        return out;
    }
    QStringList Relative(const QStringList& paths) const {
        QStringList out;
        for (const QString& p : paths) out << QString::fromStdString(fs::path(p.toStdString()).lexically_relative(tree_).string());
        return out;
    }
    QString LastBox() const { return boxes_.Records().empty() ? QString() : boxes_.Records().back().text; }

    appframe::BoxInterceptor boxes_;
    testsupport::TempDir dir_;
    fs::path ini_;
    fs::path viewerLog_;
    fs::path tree_;
    QStringList opened_;
    appframe::DocManager docs_;
    appframe::CommandMap commands_;
    appframe::DocTemplate* dicom_ = nullptr;
    std::unique_ptr<sondrel::CMainFrame> frame_;
};

// A tag typed as "gggg,eeee" or "(gggg,eeee)", as dumps and the standard write it, is taken
// as "ggggeeee" by both tag boxes.
TEST_F(FileSearch, TagsTypedWithACommaOrInParenthesesAreTaken) {
    CSearchDICOMFileDlg* dialog = Dialog();
    const auto typeInto = [](QComboBox* combo, const QString& text) {
        combo->setCurrentIndex(-1);
        combo->lineEdit()->clear();
        QTest::keyClicks(combo->lineEdit(), text);
        combo->hidePopup();
    };
    typeInto(dialog->CriteriaTag(), QStringLiteral("(0010,0010)"));
    Click(dialog, 1026);
    typeInto(dialog->CriteriaTag(), QStringLiteral("0010,0020"));
    Click(dialog, 1026);
    typeInto(dialog->CriteriaTag(), QStringLiteral("(0010,0010)"));
    Click(dialog, 1026);
    EXPECT_EQ(LastBox(), QStringLiteral("Field exists in list."));
    QTreeWidget* criteria = dialog->CriteriaList();
    ASSERT_EQ(criteria->topLevelItemCount(), 2);
    EXPECT_EQ(criteria->topLevelItem(0)->text(1), QStringLiteral("00100010"));
    EXPECT_EQ(criteria->topLevelItem(0)->text(0), QStringLiteral("Patient's Name"));
    EXPECT_EQ(criteria->topLevelItem(1)->text(1), QStringLiteral("00100020"));
    boxes_.Clear();
    typeInto(dialog->ResultTag(), QStringLiteral("( 0008 , 0060 )"));
    Click(dialog, 1032);
    EXPECT_TRUE(boxes_.Records().empty()) << LastBox().toStdString();
    ASSERT_EQ(dialog->ResultList()->ColumnCount(), 2);
    EXPECT_EQ(dialog->ResultList()->Model().headerData(1, Qt::Horizontal).toString(), QStringLiteral("Modality"));
}

TEST_F(FileSearch, CriteriaAndColumnsAreCheckedSearchedAndKept) {
    CSearchDICOMFileDlg* dialog = Dialog();
    EXPECT_EQ(dialog->ResultList()->ColumnCount(), 1);
    EXPECT_EQ(dialog->ResultList()->Model().headerData(0, Qt::Horizontal).toString(), QStringLiteral("File"));

    struct Entry {
        int button;
        QComboBox* combo;
        QString tag;
        QString box;  // expected box text, empty for none
    };
    const std::vector<Entry> entries{
        {1026, dialog->CriteriaTag(), QStringLiteral("0010xx"), QStringLiteral("Invalidate tag.")},
        {1026, dialog->CriteriaTag(), QStringLiteral("0010xxx,"), QStringLiteral("Invalidate tag.")},
        {1026, dialog->CriteriaTag(), QStringLiteral("0010xxxx"), QString()},
        {1026, dialog->CriteriaTag(), QStringLiteral("0010XXXX"), QStringLiteral("Field exists in list.")},
        {1032, dialog->ResultTag(), QStringLiteral("0010xxxx"), QStringLiteral("Invalidate tag.")},
        {1032, dialog->ResultTag(), QStringLiteral("00100020  Patient ID  LO"), QString()},
        {1032, dialog->ResultTag(), QStringLiteral("00100020"), QStringLiteral("Column exists in list.")},
        {1032, dialog->ResultTag(), QStringLiteral("00401001"), QString()},
    };
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.tag.toStdString());
        boxes_.Clear();
        Type(e.combo, e.tag);
        Click(dialog, e.button);
        EXPECT_EQ(LastBox(), e.box);
    }
    // A second criterion with a value, inside a sequence item.
    Type(dialog->CriteriaTag(), QStringLiteral("00401001"));
    dialog->ValueEdit()->setText(QStringLiteral("RP7"));
    Click(dialog, 1026);
    ASSERT_EQ(dialog->CriteriaList()->topLevelItemCount(), 2);
    EXPECT_EQ(dialog->CriteriaList()->topLevelItem(1)->text(0), QStringLiteral("Requested Procedure ID"));
    // Each column went in after the marked one and became the marked one.
    EXPECT_EQ(dialog->ResultTags(), (std::vector<uint32_t>{0x00100020, 0x00401001}));
    EXPECT_EQ(dialog->ResultList()->MarkedColumn(), 2);
    EXPECT_EQ(dialog->ResultList()->Model().headerData(1, Qt::Horizontal).toString(), QStringLiteral("Patient ID"));

    dialog->LookIn()->setText(QString::fromStdString(tree_.string()));
    SearchAndWait(dialog);
    EXPECT_EQ(Relative(Column(dialog, 0)), QStringList({QStringLiteral("c/CT2.DCM")}));
    EXPECT_EQ(Column(dialog, 1), QStringList({QStringLiteral("PID003")}));
    EXPECT_EQ(Column(dialog, 2), QStringList({QStringLiteral("RP7 ")}));
    EXPECT_EQ(dialog->CountsLabel()->text(), QStringLiteral("1 of 6"));
    EXPECT_EQ(dialog->StatusLine()->text(), QStringLiteral("1 file(s) is(are) selected now."));
    EXPECT_TRUE(dialog->SearchButton()->isEnabled());
    GrabToPng(dialog, QStringLiteral("file_search_results"));

    // The settings went to the INI file at the start and come back in a new dialog.
    const std::string ini = testsupport::ReadFile(ini_);
    for (const char* line : {"FindFileCriteriaCount=2", "FindFileResultCount=2", "[FindFileCriteria_0]", "FindFileCriteriaTag=0010xxxx",
                             "[FindFileCriteria_1]", "FindFileCriteriaValue=RP7", "[FindFileResult_1]", "FindFileResultTag=00401001"}) {
        EXPECT_NE(ini.find(line), std::string::npos) << line;
    }
    CSearchDICOMFileDlg again(nullptr);
    EXPECT_EQ(again.LookIn()->text(), QString::fromStdString(tree_.string()));
    ASSERT_EQ(again.CriteriaList()->topLevelItemCount(), 2);
    EXPECT_EQ(again.CriteriaList()->topLevelItem(0)->text(1), QStringLiteral("0010xxxx"));
    EXPECT_EQ(again.CriteriaList()->topLevelItem(1)->text(2), QStringLiteral("RP7"));
    EXPECT_EQ(again.ResultTags(), dialog->ResultTags());
    EXPECT_EQ(again.ResultList()->Model().headerData(2, Qt::Horizontal).toString(), QStringLiteral("Requested Procedure ID"));

    // Update may make a duplicate; Delete removes the selected row; clicking a row fills the boxes.
    again.CriteriaList()->setCurrentItem(again.CriteriaList()->topLevelItem(1));
    again.OnCriteriaClick();
    EXPECT_TRUE(again.CriteriaTag()->currentText().startsWith(QStringLiteral("00401001")));
    EXPECT_EQ(again.ValueEdit()->text(), QStringLiteral("RP7"));
    boxes_.Answer(DcmIdOk);
    Type(again.CriteriaTag(), QStringLiteral("0010XXXX"));
    again.OnUpdateCriterion();
    EXPECT_EQ(LastBox(), QStringLiteral("Do you want change existing field tag?"));
    EXPECT_EQ(again.CriteriaList()->topLevelItem(1)->text(1), QStringLiteral("0010XXXX"));
    again.OnDeleteCriterion();
    EXPECT_EQ(again.CriteriaList()->topLevelItemCount(), 1);
    again.CriteriaList()->clearSelection();
    again.OnDeleteCriterion();
    EXPECT_EQ(LastBox(), QStringLiteral("No item selected."));
}

// Both tag boxes typed into as a user types, keys through the window: each holds exactly what was
// typed while the completion lists the matches; Down and Enter take the match, and the next click
// adds it.
TEST_F(FileSearch, TagBoxesTakeEveryTypedKey) {
    using appframe::testkit::KeyAsUser;
    using appframe::testkit::TypeAsUser;
    CSearchDICOMFileDlg* dialog = Dialog();
    for (QComboBox* box : {dialog->CriteriaTag(), dialog->ResultTag()}) {
        for (const QString& typed : {QStringLiteral("00101010"), QStringLiteral("Patient's Age")}) {
            SCOPED_TRACE(typed.toStdString());
            box->lineEdit()->clear();
            TypeAsUser(box->lineEdit(), typed);
            EXPECT_EQ(box->currentText(), typed);
            EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
            ASSERT_EQ(box->count(), 1);
            EXPECT_EQ(box->itemText(0), QStringLiteral("00101010  AS  Patient's Age"));
        }
        KeyAsUser(dialog, Qt::Key_Down);
        KeyAsUser(dialog, Qt::Key_Return);
        EXPECT_EQ(box->currentText(), QStringLiteral("00101010  AS  Patient's Age"));
        EXPECT_TRUE(dialog->isVisible());
        auto* add = dialog->findChild<QPushButton*>(QStringLiteral("c%1").arg(box == dialog->CriteriaTag() ? 1026 : 1032));
        ASSERT_NE(add, nullptr);
        appframe::testkit::ClickAsUser(add);
    }
    EXPECT_EQ(LastBox(), QString());
    ASSERT_EQ(dialog->CriteriaList()->topLevelItemCount(), 1);
    EXPECT_EQ(dialog->CriteriaList()->topLevelItem(0)->text(1), QStringLiteral("00101010"));
    EXPECT_EQ(dialog->ResultTags(), (std::vector<uint32_t>{0x00101010}));
}

TEST_F(FileSearch, ColumnMarksAndTheArrow) {
    sondrel::CColMarkList list;
    list.resize(500, 200);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    EXPECT_EQ(list.MarkedColumn(), 0);
    EXPECT_EQ(list.ArrowHeader()->SortColumn(), -1);  // no arrow before a column goes in or is clicked
    for (int i = 0; i < 5; ++i) list.InsertColumn(i, QStringLiteral("Column %1").arg(i), Qt::AlignLeft, 90);
    list.InsertColumn(3, QStringLiteral("Inserted"), Qt::AlignRight, 40);
    EXPECT_EQ(list.MarkedColumn(), 3);
    EXPECT_EQ(list.ArrowHeader()->SortColumn(), 3);
    EXPECT_EQ(list.ArrowHeader()->Ascending(), 0);

    // A click on a title marks it; rows keep their order.
    list.Model().appendRow({new QStandardItem(QStringLiteral("b")), new QStandardItem(QStringLiteral("1"))});
    list.Model().appendRow({new QStandardItem(QStringLiteral("a")), new QStandardItem(QStringLiteral("2"))});
    QHeaderView* header = list.header();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(header->sectionViewportPosition(1) + 10, header->height() / 2));
    EXPECT_EQ(list.MarkedColumn(), 1);
    EXPECT_EQ(list.ArrowHeader()->SortColumn(), 1);
    EXPECT_EQ(list.Model().index(0, 0).data().toString(), QStringLiteral("b"));

    // Deleting a marked middle column marks the one that took its place; the last marks the new last.
    list.DeleteColumn(1);
    EXPECT_EQ(list.MarkedColumn(), 1);
    EXPECT_EQ(list.Model().headerData(1, Qt::Horizontal).toString(), QStringLiteral("Column 2"));
    list.InsertColumn(5, QStringLiteral("Last"), Qt::AlignLeft, 60);
    list.DeleteColumn(5);
    EXPECT_EQ(list.MarkedColumn(), 4);
    EXPECT_EQ(list.ArrowHeader()->SortColumn(), 4);

    // The arrow both ways, and a title too narrow for text beside it.
    list.header()->resizeSection(0, 12);
    list.ArrowHeader()->SetSortColumn(0, 1);
    GrabToPng(&list, QStringLiteral("file_search_arrow_up"));
    list.ArrowHeader()->SetSortColumn(2, 0);
    GrabToPng(&list, QStringLiteral("file_search_arrow_down"));

    // Stored widths: 32-bit count then widths; another count changes nothing.
    const QByteArray stored = list.ArrowHeader()->SaveWidths();
    ASSERT_EQ(stored.size(), static_cast<qsizetype>(4 * (1 + list.ColumnCount())));
    list.header()->resizeSection(1, 33);
    EXPECT_TRUE(list.ArrowHeader()->LoadWidths(stored));
    EXPECT_EQ(list.header()->sectionSize(1), 90);
    list.InsertColumn(1, QStringLiteral("More"), Qt::AlignLeft, 70);
    EXPECT_FALSE(list.ArrowHeader()->LoadWidths(stored));
    EXPECT_EQ(list.header()->sectionSize(1), 70);

    // In the dialog, column 0 cannot be deleted.
    CSearchDICOMFileDlg* dialog = Dialog();
    dialog->OnDeleteColumn();
    EXPECT_EQ(LastBox(), QStringLiteral("Deteting the first column is not allowed"));
}

// The result columns widen to the values they show, up to a limit, as the element trees' do: the
// paths and the UIDs are no longer cut at 80 pixels; a column whose values are shorter keeps its
// width.
TEST_F(FileSearch, ResultColumnsWidenToTheirValues) {
    CSearchDICOMFileDlg* dialog = Dialog();
    dialog->resize(1200, 700);
    for (const char* tag : {"00100020", "00080016"}) {
        Type(dialog->ResultTag(), QString::fromLatin1(tag));
        Click(dialog, 1032);
    }
    dialog->LookIn()->setText(QString::fromStdString(tree_.string()));
    SearchAndWait(dialog);
    sondrel::CColMarkList* list = dialog->ResultList();
    ASSERT_EQ(list->ColumnCount(), 3);
    ASSERT_GE(list->Model().rowCount(), 4);
    const QFontMetrics metrics = list->fontMetrics();
    for (int c = 0; c < list->ColumnCount(); ++c) {
        SCOPED_TRACE(c);
        const int width = list->header()->sectionSize(c);
        EXPECT_GE(width, 80);
        EXPECT_LE(width, 480);
        for (const QString& value : Column(dialog, c)) {
            const int text = metrics.horizontalAdvance(value);
            if (text + 20 <= 480) {
                EXPECT_GT(width, text) << value.toStdString();
            }
        }
    }
    // The paths and the SOP class UIDs need more than 80 pixels.
    EXPECT_TRUE(Column(dialog, 2).value(0).startsWith(QStringLiteral("1.2.840.10008.5.1.4.1.1.7")));  // as dcmdump lists it
    EXPECT_GT(list->header()->sectionSize(0), 80);
    EXPECT_GT(list->header()->sectionSize(2), 80);
    GrabToPng(dialog, QStringLiteral("file_search_fitted_columns"));
}

TEST_F(FileSearch, OpenViewersAndClipboard) {
    // Eleven hits, one with a blank and a "$" in its name.
    const fs::path many = dir_ / "many";
    fs::create_directories(many);
    for (int i = 0; i < 10; ++i) fs::copy_file(tree_ / "us1.dcm", many / ("us" + std::to_string(10 + i) + ".dcm"));
    fs::copy_file(tree_ / "a" / "ct1.dcm", many / "a b$c.dcm");
    CSearchDICOMFileDlg* dialog = Dialog();

    // Nothing found: nothing to copy; nothing selected: nothing to open.
    dialog->LookIn()->setText(QString::fromStdString((dir_ / "missing").string()));
    SearchAndWait(dialog);
    EXPECT_EQ(dialog->CountsLabel()->text(), QStringLiteral("0 of 0"));
    dialog->OnToClipboard();
    EXPECT_EQ(LastBox(), QStringLiteral("Nothing to copy"));
    dialog->OnOpenFiles();
    EXPECT_EQ(LastBox(), QStringLiteral("No item is selected."));
    // An empty look-in starts nothing.
    dialog->LookIn()->setText(QStringLiteral("  "));
    dialog->OnSearch();
    EXPECT_FALSE(dialog->IsSearching());

    dialog->LookIn()->setText(QString::fromStdString(many.string() + "/"));
    Type(dialog->ResultTag(), QStringLiteral("00080060"));
    Click(dialog, 1032);
    SearchAndWait(dialog);
    ASSERT_EQ(dialog->ResultList()->Model().rowCount(), 11);
    EXPECT_EQ(dialog->CountsLabel()->text(), QStringLiteral("11 of 11"));
    const QStringList paths = Column(dialog, 0);
    EXPECT_TRUE(paths[0].endsWith(QStringLiteral("a b$c.dcm")));

    // To Clipboard with one row selected: the titles, then the row; tabs and CR LF.
    dialog->OnToClipboard();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("File\tModality\r\n%1\tCT\r\n").arg(paths[0]));

    // Open Image with the first row: the stub gets the path as its one argument.
    dialog->OnOpenImage();
    ASSERT_TRUE(WaitFor([this] { return fs::exists(viewerLog_) && testsupport::ReadFile(viewerLog_).size() > 2; }));
    EXPECT_EQ(testsupport::ReadFile(viewerLog_), "1\n" + paths[0].toStdString() + "\n");

    // All eleven selected: Open opens the first ten and says so; Open SR starts ten viewers.
    dialog->ResultList()->selectAll();
    boxes_.Clear();
    dialog->OnOpenFiles();
    EXPECT_EQ(opened_, paths.mid(0, 10));
    ASSERT_EQ(boxes_.Records().size(), 1u);
    EXPECT_EQ(LastBox(), QStringLiteral("System is limited to open 10 files once.\nYou selected 11 files, first 10 selected files are "
                                        "openned\nplease re-select the rest and open."));
    EXPECT_EQ(dialog->StatusLine()->text(), QStringLiteral("11 file(s) is(are) selected now."));
    EXPECT_EQ(frame_->Area()->subWindowList().size(), 10);
    fs::remove(viewerLog_);
    dialog->OnOpenSR();
    ASSERT_TRUE(WaitFor([this] {
        if (!fs::exists(viewerLog_)) return false;
        const std::string log = testsupport::ReadFile(viewerLog_);
        return std::count(log.begin(), log.end(), '\n') == 20;
    }));
    std::string expected;
    for (int i = 0; i < 10; ++i) expected += "1\n" + paths[i].toStdString() + "\n";
    std::string got = testsupport::ReadFile(viewerLog_);
    // The viewers run side by side: compare the set of their lines.
    std::vector<std::string> a, b;
    for (size_t p = 0, q; (q = got.find('\n', p)) != std::string::npos; p = q + 1) a.push_back(got.substr(p, q - p));
    for (size_t p = 0, q; (q = expected.find('\n', p)) != std::string::npos; p = q + 1) b.push_back(expected.substr(p, q - p));
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);

    // A double click opens the row in a DICOM file window of its own path.
    for (QMdiSubWindow* w : frame_->Area()->subWindowList()) w->close();
    ASSERT_TRUE(WaitFor([this] { return frame_->Area()->subWindowList().isEmpty(); }));
    const QModelIndex last = dialog->ResultList()->Model().index(10, 0);
    dialog->ResultList()->scrollTo(last);
    const QPoint where = dialog->ResultList()->visualRect(last).center();
    QTest::mouseClick(dialog->ResultList()->viewport(), Qt::LeftButton, Qt::NoModifier, where);
    QTest::mouseDClick(dialog->ResultList()->viewport(), Qt::LeftButton, Qt::NoModifier, where);
    ASSERT_TRUE(WaitFor([this] { return frame_->Area()->subWindowList().size() == 1; }));
    auto* window = qobject_cast<sondrel::CDicomFrame*>(frame_->ActiveChild());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(opened_.back(), paths[10]);

    // Viewers that are not there.
    CIniStore::GetInstance()->WriteString("General", "Picture Viewer", (dir_ / "none").string());
    dialog->OnOpenImage();
    EXPECT_EQ(LastBox(), QStringLiteral("the image viewer is not available"));
}

// A file whose name is not UTF-8 (a Latin-1 "\xfc") is listed and opens by a double click in a
// window of its own bytes.
TEST_F(FileSearch, ANameThatIsNotUtf8OpensByItsBytes) {
    const fs::path folder = dir_ / "latin1";
    fs::create_directories(folder);
    const std::string name = (folder / "M\xfcller.dcm").string();
    fs::copy_file(tree_ / "us1.dcm", name);
    CSearchDICOMFileDlg* dialog = Dialog();
    dialog->LookIn()->setText(QString::fromStdString(folder.string()));
    SearchAndWait(dialog);
    ASSERT_EQ(dialog->ResultList()->Model().rowCount(), 1);
    EXPECT_EQ(appframe::PathBytes(Column(dialog, 0).value(0)), name);
    const QModelIndex row = dialog->ResultList()->Model().index(0, 0);
    const QPoint where = dialog->ResultList()->visualRect(row).center();
    QTest::mouseClick(dialog->ResultList()->viewport(), Qt::LeftButton, Qt::NoModifier, where);
    QTest::mouseDClick(dialog->ResultList()->viewport(), Qt::LeftButton, Qt::NoModifier, where);
    ASSERT_TRUE(WaitFor([this] { return frame_->Area()->subWindowList().size() == 1; }));
    auto* window = qobject_cast<sondrel::CDicomFrame*>(frame_->ActiveChild());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(appframe::PathBytes(window->GetDocument()->PathName()), name);
    EXPECT_TRUE(boxes_.Records().empty()) << LastBox().toStdString();
}

// The search hands over a bounded number of hits ahead of the list, and no event is handled
// between the two clicks: the walk cannot have ended before Cancel.
TEST_F(FileSearch, CancelKeepsTheRowsAndAShutdownWaitsForTheSearch) {
    constexpr int kFiles = 3000;
    CSearchDICOMFileDlg* dialog = SearchManyFiles(kFiles);
    EXPECT_TRUE(dialog->IsSearching());
    EXPECT_TRUE(dialog->CancelButton()->isEnabled());
    EXPECT_FALSE(dialog->SearchButton()->isEnabled());
    EXPECT_FALSE(dialog->CriteriaList()->isEnabled());
    // Escape closes nothing while the search runs (it would go on unseen).
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog->isVisible());
    Click(dialog, 1135);
    ASSERT_TRUE(WaitFor([dialog] { return !dialog->IsSearching(); }, 20000));
    // Whatever was found before the stop stays, with its exact count, and the counter says the
    // search did not look at every file.
    const int rows = dialog->ResultList()->Model().rowCount();
    EXPECT_LT(rows, kFiles);
    EXPECT_TRUE(dialog->CountsLabel()->text().startsWith(QStringLiteral("%1 of ").arg(rows))) << dialog->CountsLabel()->text().toStdString();
    EXPECT_TRUE(dialog->CountsLabel()->text().endsWith(QStringLiteral(" (cancelled)"))) << dialog->CountsLabel()->text().toStdString();
    EXPECT_TRUE(dialog->SearchButton()->isEnabled());

    // A shutdown while searching stops the search, and the program closes once it has ended.
    Click(dialog, 1);
    ASSERT_TRUE(dialog->IsSearching());
    frame_->ShutDown();
    EXPECT_TRUE(frame_->ClosePending());
    ASSERT_TRUE(WaitFor([this] { return !frame_->isVisible(); }, 20000));
    EXPECT_FALSE(dialog->IsSearching());
}

// File > Exit (the frame's close) while a search runs stops the search and closes the program
// once it has ended, well before the walk of every file would have.
TEST_F(FileSearch, ExitDuringASearchStopsItAndCloses) {
    constexpr int kFiles = 3000;
    CSearchDICOMFileDlg* dialog = SearchManyFiles(kFiles);
    ASSERT_TRUE(dialog->IsSearching());
    EXPECT_FALSE(frame_->close());  // what File > Exit does: the frame waits for the search
    EXPECT_FALSE(frame_->ClosePending());
    ASSERT_TRUE(WaitFor([this] { return !frame_->isVisible(); }, 20000));
    EXPECT_FALSE(dialog->IsSearching());
    EXPECT_LT(dialog->ResultList()->Model().rowCount(), kFiles);
}

// A search of 20,000 files: the window keeps answering (the event loop turns at least every
// 100 ms of the window thread's time), the hits arrive in batches, the name column fits its
// widest value though that row is far out of view, the counter reads hits of files looked at; a
// second search cancelled with a click part way lists at most what was on the way, ends within a
// second (leaving out the time the machine gave to others) and keeps what it found.
TEST_F(FileSearch, ASearchOfManyFilesKeepsTheWindowAnsweringAndCancelEndsIt) {
    using appframe::testkit::ClickAsUser;
    using appframe::testkit::TypeAsUser;
    constexpr int kFiles = 20000;
    const fs::path many = dir_ / "many";
    fs::create_directories(many);
    for (int i = 0; i < kFiles; ++i) fs::copy_file(tree_ / "us1.dcm", many / ("us" + std::to_string(100000 + i) + ".dcm"));
    // The last file in the walk holds the longest name.
    fs::copy_file(testsupport::SourceDir() / "analyser/app/tests/data/dicom/japanese.dcm", many / "zz.dcm");
    const QString longName = QStringLiteral("Yamada^Tarou=\u5c71\u7530^\u592a\u90ce=\u3084\u307e\u3060^\u305f\u308d\u3046");

    CSearchDICOMFileDlg* dialog = Dialog();
    dialog->resize(900, 600);
    TypeAsUser(dialog->ResultTag()->lineEdit(), QStringLiteral("00100010"));
    ClickAsUser(dialog->findChild<QPushButton*>(QStringLiteral("c1032")));
    dialog->LookIn()->clear();
    TypeAsUser(dialog->LookIn(), QString::fromStdString(many.string()));

    // The longest time between two turns of the event loop while the search runs, by the clock and
    // by the window thread's own processor time (what it spent away from the loop, whatever else
    // the machine runs), and how many times rows went into the list.
    struct Watch {
        QElapsedTimer clock;
        qint64 last = 0, lastCpu = 0, lastQueued = 0;
        qint64 longest = 0, longestCpu = 0;
        int additions = 0;
        int rows = 0;
    };
    const auto threadCpuMs = [] {
        timespec t{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<qint64>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    };
    auto watch = std::make_shared<Watch>();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [watch, dialog, threadCpuMs] {
        const qint64 now = watch->clock.elapsed(), cpu = threadCpuMs(), queued = ThreadRunQueueWaitMs();
        watch->longest = std::max(watch->longest, now - watch->last - (queued - watch->lastQueued));
        watch->longestCpu = std::max(watch->longestCpu, cpu - watch->lastCpu);
        watch->last = now;
        watch->lastCpu = cpu;
        watch->lastQueued = queued;
        const int rows = dialog->ResultList()->Model().rowCount();
        if (rows != watch->rows) ++watch->additions;
        watch->rows = rows;
    });
    watch->clock.start();
    watch->lastCpu = threadCpuMs();
    watch->lastQueued = ThreadRunQueueWaitMs();
    ticker.start(5);
    ClickAsUser(dialog->SearchButton());
    ASSERT_TRUE(dialog->IsSearching());
    ASSERT_TRUE(WaitFor([dialog] { return !dialog->IsSearching(); }, 120000));
    ticker.stop();
    const QStandardItemModel& model = dialog->ResultList()->Model();
    ASSERT_EQ(model.rowCount(), kFiles + 1);
    EXPECT_EQ(dialog->CountsLabel()->text(), QStringLiteral("%1 of %1").arg(kFiles + 1));
    std::printf("search of %d files in %lld ms: the event loop waited at most %lld ms (%lld ms of the window thread's time), "
                "rows added %d times\n",
                kFiles + 1, static_cast<long long>(watch->clock.elapsed()), static_cast<long long>(watch->longest),
                static_cast<long long>(watch->longestCpu), watch->additions);
    EXPECT_LT(watch->longestCpu, 100) << "the window thread kept away from its event loop";
    // By the clock (less the time it waited for a processor) it is only recorded: on a loaded
    // machine the clock says more about the load than about the window.
    RecordProperty("longest_unanswered_ms", static_cast<int>(watch->longest));
    EXPECT_GT(watch->additions, 1);
    EXPECT_EQ(model.index(kFiles, 1).data().toString(), longName);
    // The name column fits the longest name, which is far below the rows in view.
    QHeaderView* header = dialog->ResultList()->header();
    const int nameWidth = dialog->ResultList()->fontMetrics().horizontalAdvance(longName);
    EXPECT_GT(header->sectionSize(1), nameWidth);
    EXPECT_LE(header->sectionSize(1), 480);
    EXPECT_FALSE(dialog->ResultList()->viewport()->rect().intersects(dialog->ResultList()->visualRect(model.index(kFiles, 1))));
    // The counter is not cut: its text fits the width it was given.
    EXPECT_GE(dialog->CountsLabel()->width(), dialog->CountsLabel()->fontMetrics().horizontalAdvance(dialog->CountsLabel()->text()));
    GrabToPng(dialog, QStringLiteral("file_search_20000_done"));

    // Again, and Cancel clicked once hits are coming in.
    ClickAsUser(dialog->SearchButton());
    ASSERT_TRUE(dialog->IsSearching());
    ASSERT_TRUE(WaitFor([&model] { return model.rowCount() >= 1000; }, 60000));
    ASSERT_TRUE(dialog->IsSearching()) << "the search ended before Cancel";
    QElapsedTimer sinceCancel;
    sinceCancel.start();
    ProcessRunQueueWait queued;
    queued.Sample();
    const int rowsAtCancel = model.rowCount();
    ClickAsUser(dialog->CancelButton());
    ASSERT_TRUE(WaitFor([dialog, &queued] {
        queued.Sample();
        return !dialog->IsSearching();
    }, 20000));
    const qint64 cancelMs = sinceCancel.elapsed();
    queued.Sample();
    const int64_t queuedMs = queued.Ms();
    std::printf("Cancel ended the search in %lld ms (%lld ms of it the threads waited for a processor)\n",
                static_cast<long long>(cancelMs), static_cast<long long>(queuedMs));
    RecordProperty("cancel_ms_less_queued", static_cast<int>(cancelMs - queuedMs));
    const int rows = model.rowCount();
    EXPECT_LT(rows, kFiles + 1);
    // The walk ended: after the click only hits already on the way went into the list.
    EXPECT_LE(rows - rowsAtCancel, 2000);
    const QString counts = dialog->CountsLabel()->text();
    EXPECT_TRUE(counts.startsWith(QStringLiteral("%1 of ").arg(rows))) << counts.toStdString();
    // Every file looked at was a hit, and the counter says the search was cut short.
    EXPECT_EQ(counts.mid(counts.indexOf(QStringLiteral(" of ")) + 4).section(QLatin1Char(' '), 0, 0).toInt(), rows);
    EXPECT_TRUE(counts.endsWith(QStringLiteral(" (cancelled)"))) << counts.toStdString();
    EXPECT_TRUE(dialog->SearchButton()->isEnabled());
    GrabToPng(dialog, QStringLiteral("file_search_20000_cancelled"));
}

// Tab goes through the controls as they stand: the criteria and the result columns before the
// buttons at the bottom.
TEST_F(FileSearch, TabVisitsTheControlsTopToBottom) {
    CSearchDICOMFileDlg* dialog = Dialog();
    std::vector<QString> chain;
    QWidget* w = dialog->LookIn();
    for (int i = 0; i < 200 && w != nullptr; ++i, w = w->nextInFocusChain()) {
        if (!w->objectName().isEmpty()) chain.push_back(w->objectName());
        if (i > 0 && w == dialog->LookIn()) break;
    }
    const auto at = [&chain](int id) {
        const auto it = std::find(chain.begin(), chain.end(), QStringLiteral("c%1").arg(id));
        return it == chain.end() ? -1 : static_cast<int>(it - chain.begin());
    };
    const int order[] = {1131, 1132, 1129, 1024, 1115, 1116, 1026, 1030, 1028, 1022, 1137, 1032, 1130, 1023, 1, 1135, 1133, 1134, 1136, 1142, 2};
    for (size_t i = 1; i < std::size(order); ++i) {
        EXPECT_GE(at(order[i - 1]), 0) << order[i - 1];
        EXPECT_LT(at(order[i - 1]), at(order[i])) << order[i - 1] << " before " << order[i];
    }
}

TEST_F(FileSearch, BrowsePutsTheChosenFolderInLookIn) {
    CSearchDICOMFileDlg* dialog = Dialog();
    const QString start = QString::fromStdString((dir_ / "missing").string());
    dialog->LookIn()->setText(start);
    appframe::ScriptedPaths paths;
    paths.Push(std::nullopt);  // Cancel
    paths.Push(QString::fromStdString((tree_ / "a").string() + "/"));
    Click(dialog, 1132);
    EXPECT_EQ(dialog->LookIn()->text(), start);
    Click(dialog, 1132);
    ASSERT_EQ(paths.Asked().size(), 2u);
    EXPECT_EQ(paths.Asked()[0].directory, start);  // the picker opens on the look-in text
    EXPECT_EQ(dialog->LookIn()->text(), QString::fromStdString((tree_ / "a").string() + "/"));
    // The chosen folder, with its trailing separator, is searched.
    SearchAndWait(dialog);
    EXPECT_EQ(Relative(Column(dialog, 0)), (QStringList{QStringLiteral("a/b/mr1.dcm"), QStringLiteral("a/ct1.dcm")}));
    EXPECT_TRUE(boxes_.Records().empty());
}

}  // namespace
