// DICOM file windows driven as a user does: the element tree against dcmdump, edits by double
// click and keys, the insert dialog, Save, Save As, Reload and the close question, and the three
// exports against the batch export. Every saved file is read back with dcmdump.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "analyser/app/AppDocuments.h"
#include "analyser/app/CDicomDoc.h"
#include "analyser/app/CDicomFrame.h"
#include "analyser/app/CDicomView.h"
#include "analyser/app/CElementTreeWnd.h"
#include "analyser/app/CErrorDlg.h"
#include "analyser/app/CInsertDICOMElemDlg.h"
#include "analyser/app/CMainFrame.h"
#include "analyser/app/ElementTreeEditing.h"
#include "analyser/app/WindowApp.h"
#include "appframe/Boxes.h"
#include "appframe/CompletionHook.h"
#include "appframe/DocTemplate.h"
#include "appframe/FileDialogs.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/Screenshot.h"
#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "core/DcmVRSource.h"
#include "testsupport/Oracle.h"
#include "analyser/app/tests/ElementDumps.h"

namespace fs = std::filesystem;
using appframe::testkit::GrabToPng;
using appframe::testkit::OnNextModal;
using appframe::testkit::WaitFor;
using sondrel::ElementItemModel;

namespace {

using elemdump::DcmdumpElements;
using elemdump::Element;
using elemdump::ExpectedElements;
using elemdump::TreeElements;

fs::path Fixture(const std::string& name) { return testsupport::SourceDir() / "analyser/app/tests/data/dicom" / name; }
std::string Program() { return (fs::path(SUITE_BINARY_DIR) / "analyser" / "app" / "sondrel").string(); }

class DicomWindows : public ::testing::Test {
protected:
    void SetUp() override {
        appframe::SetAppTitle(QStringLiteral("Sondrel"));
        sondrel::RegisterResources();
        ini_ = dir_ / "sondrel.Ini";
        testsupport::WriteFile(ini_, "[General]\nVerifyDICOM=False\nAutoEncoding=True\n");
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
    }
    void TearDown() override {
        for (const auto& r : boxes_.Records()) std::printf("box: %s | %s\n", qPrintable(r.caption), qPrintable(r.text));
        for (sondrel::CDicomFrame* w : Windows()) {
            w->DicomView()->SetModified(false);
            w->close();
        }
        WaitFor([] { return false; }, 50);
        frame_.reset();
        CIniStore::Close(1);
        CDcmDictionary::DestroyInstance();
    }

    std::vector<sondrel::CDicomFrame*> Windows() const {
        std::vector<sondrel::CDicomFrame*> out;
        for (QMdiSubWindow* w : frame_->Area()->subWindowList()) {
            if (auto* c = qobject_cast<sondrel::CDicomFrame*>(w)) out.push_back(c);
        }
        return out;
    }

    // Closes the window and lets its document go.
    void CloseAndWait(QWidget* w) {
        w->close();
        WaitGone();
    }
    void WaitGone() {
        WaitFor([this] { return Windows().empty() && dicom_->Documents().isEmpty(); });
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Copies the fixture into the test's folder and opens it.
    sondrel::CDicomFrame* Open(const std::string& name) {
        const fs::path copy = dir_ / name;
        fs::copy_file(Fixture(name), copy, fs::copy_options::overwrite_existing);
        if (docs_.OpenDocumentFile(QString::fromStdString(copy.string())) == nullptr) return nullptr;
        return qobject_cast<sondrel::CDicomFrame*>(frame_->ActiveChild());
    }

    static QModelIndex RowOfTag(sondrel::CElementTreeWnd* tree, const QString& tag, const QModelIndex& parent = QModelIndex()) {
        ElementItemModel& model = tree->Model();
        for (int r = 0; r < model.rowCount(parent); ++r) {
            const QModelIndex index = model.index(r, 0, parent);
            if (model.data(index).toString().startsWith(tag)) return index;
        }
        return QModelIndex();
    }
    static QModelIndex ChildNamed(sondrel::CElementTreeWnd* tree, const QModelIndex& parent, const QString& label) {
        ElementItemModel& model = tree->Model();
        for (int r = 0; r < model.rowCount(parent); ++r) {
            const QModelIndex index = model.index(r, 0, parent);
            if (model.data(index).toString() == label) return index;
        }
        return QModelIndex();
    }

    // Double-clicks the content cell of the row and types the text, then Enter (or Escape).
    static void EditRow(sondrel::CElementTreeWnd* tree, const QModelIndex& row, const QString& text, bool enter = true) {
        tree->scrollTo(row);
        const QModelIndex cell = row.siblingAtColumn(2);
        const QRect rect = tree->visualRect(cell);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
        QLineEdit* edit = nullptr;
        for (QLineEdit* e : tree->viewport()->findChildren<QLineEdit*>(QStringLiteral("edit99"))) {
            if (e->isVisible()) edit = e;
        }
        ASSERT_NE(edit, nullptr);
        ASSERT_TRUE(edit->isVisible());
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, enter ? Qt::Key_Return : Qt::Key_Escape);
    }

    // dcmdump's lines of a file without its group lengths.
    static std::vector<std::string> DumpLines(const fs::path& file) {
        const testsupport::CommandResult r = testsupport::Run({"dcmdump", "-Un", "+L", file.string()});
        std::vector<std::string> lines;
        std::istringstream in(r.out);
        std::string text;
        while (std::getline(in, text)) {
            if (text.find("GroupLength") != std::string::npos || text.rfind("#", 0) == 0 || text.empty()) continue;
            lines.push_back(text);
        }
        return lines;
    }
    // The lines of a not in b.
    static std::vector<std::string> Minus(const std::vector<std::string>& a, const std::vector<std::string>& b) {
        std::vector<std::string> out;
        for (const std::string& line : a) {
            if (std::find(b.begin(), b.end(), line) == b.end()) out.push_back(line);
        }
        return out;
    }

    appframe::BoxInterceptor boxes_;
    testsupport::TempDir dir_;
    fs::path ini_;
    appframe::DocManager docs_;
    appframe::CommandMap commands_;
    appframe::DocTemplate* dicom_ = nullptr;
    std::unique_ptr<sondrel::CMainFrame> frame_;
};

TEST_F(DicomWindows, TreesShowWhatDcmdumpShowsAtEveryDepth) {
    if (!testsupport::RequireTool("dcmdump")) GTEST_SKIP();
    for (const char* name : {"explicit.dcm", "implicit.dcm", "bigendian.dcm", "encaps.dcm", "gb18030.dcm"}) {
        sondrel::CDicomFrame* w = Open(name);
        ASSERT_NE(w, nullptr) << name;
        EXPECT_EQ(w->windowTitle(), QString::fromStdString((dir_ / name).string()));
        std::vector<Element> tree;
        TreeElements(w->DicomView()->Tree()->Model(), QModelIndex(), 0, tree);
        EXPECT_EQ(tree, ExpectedElements(dir_ / name)) << name;
    }

    // ISO 2022 IR 87, which dcmdump cannot convert: the name's value through iconv.
    sondrel::CDicomFrame* w = Open("japanese.dcm");
    ASSERT_NE(w, nullptr);
    std::vector<Element> tree;
    TreeElements(w->DicomView()->Tree()->Model(), QModelIndex(), 0, tree);
    std::vector<Element> expected = DcmdumpElements(dir_ / "japanese.dcm");
    for (Element& e : expected) {
        if (e.tag != "00100010") continue;
        testsupport::WriteFile(dir_ / "name.jis", e.value);
        e.value = testsupport::Run({"iconv", "-f", "ISO-2022-JP", "-t", "UTF-8", (dir_ / "name.jis").string()}).out;
        EXPECT_EQ(e.value, "Yamada^Tarou=\u5c71\u7530^\u592a\u90ce=\u3084\u307e\u3060^\u305f\u308d\u3046");
    }
    EXPECT_EQ(tree, expected);
}

TEST_F(DicomWindows, EditsByDoubleClickAndKeysAreSavedExactly) {
    if (!testsupport::RequireTool("dcmdump")) GTEST_SKIP();
    struct Case {
        const char* file;
        const char* transferSyntax;
    };
    for (const Case& c : {Case{"explicit.dcm", "Little Endian Explicit"}, Case{"implicit.dcm", "Little Endian Implicit"},
                          Case{"bigendian.dcm", "Big Endian Explicit"}}) {
        sondrel::CDicomFrame* w = Open(c.file);
        ASSERT_NE(w, nullptr);
        const fs::path path = dir_ / c.file;
        const std::string original = testsupport::ReadFile(path);
        const std::vector<std::string> before = DumpLines(path);
        sondrel::CElementTreeWnd* tree = w->DicomView()->Tree();

        // The element row of the name, the value row of the three-valued DS, a date.
        EditRow(tree, RowOfTag(tree, QStringLiteral("(0010, 0010)")), QStringLiteral("Doe^Jane=DOE^JANE"));
        EXPECT_TRUE(w->windowTitle().endsWith(QLatin1Char('*'))) << c.file;
        const QModelIndex ds = RowOfTag(tree, QStringLiteral("(0020, 0032)"));
        tree->expand(ds);
        EditRow(tree, ChildNamed(tree, ds, QStringLiteral("Value(Total:3)")), QStringLiteral("7\\8.5\\-9"));
        EditRow(tree, RowOfTag(tree, QStringLiteral("(0008, 0020)")), QStringLiteral("20200102"));
        // The edited row is selected and expanded; the others keep their place.
        EXPECT_EQ(tree->currentIndex(), RowOfTag(tree, QStringLiteral("(0008, 0020)")));
        EXPECT_TRUE(tree->isExpanded(tree->currentIndex()));

        boxes_.Answer(DcmIdOk);  // the Reload after Save asks: the view is still marked
        ASSERT_TRUE(commands_.Execute(sondrel::kIdDicomSave));
        EXPECT_FALSE(w->windowTitle().endsWith(QLatin1Char('*')));
        const std::vector<std::string> after = DumpLines(path);
        const std::vector<std::string> gone = Minus(before, after);
        const std::vector<std::string> added = Minus(after, before);
        ASSERT_EQ(gone.size(), 3u) << c.file;
        ASSERT_EQ(added.size(), 3u) << c.file;
        EXPECT_NE(added[0].find("[20200102]"), std::string::npos) << added[0];
        EXPECT_NE(added[1].find("[Doe^Jane=DOE^JANE]"), std::string::npos) << added[1];
        EXPECT_NE(added[2].find("[7\\8.5\\-9]"), std::string::npos) << added[2];
        // The preamble and both encodings are those of the original.
        const std::string saved = testsupport::ReadFile(path);
        EXPECT_EQ(saved.substr(0, 132), original.substr(0, 132));
        const std::string dump = testsupport::Run({"dcmdump", path.string()}).out;
        EXPECT_NE(dump.find(std::string("# Used TransferSyntax: ") + c.transferSyntax), std::string::npos) << dump;
        CloseAndWait(w);
    }

    // Escape, or the same text again, changes nothing: no mark, no question, the file as it was.
    sondrel::CDicomFrame* w = Open("explicit.dcm");
    const std::string original = testsupport::ReadFile(dir_ / "explicit.dcm");
    sondrel::CElementTreeWnd* tree = w->DicomView()->Tree();
    EditRow(tree, RowOfTag(tree, QStringLiteral("(0010, 0010)")), QStringLiteral("Someone^Else"), false);
    EditRow(tree, RowOfTag(tree, QStringLiteral("(0008, 0060)")), QStringLiteral("OT"));
    EXPECT_FALSE(w->windowTitle().endsWith(QLatin1Char('*')));
    EXPECT_FALSE(w->DicomView()->IsModified());
    const size_t asked = boxes_.Records().size();
    w->close();
    EXPECT_EQ(boxes_.Records().size(), asked);
    EXPECT_EQ(testsupport::ReadFile(dir_ / "explicit.dcm"), original);
}

TEST_F(DicomWindows, InsertDialogCompletesTheTagAndTheElementIsSaved) {
    if (!testsupport::RequireTool("dcmdump")) GTEST_SKIP();
    sondrel::CDicomFrame* w = Open("explicit.dcm");
    sondrel::CElementTreeWnd* tree = w->DicomView()->Tree();
    tree->setCurrentIndex(RowOfTag(tree, QStringLiteral("(0010, 0010)")));
    EXPECT_TRUE(commands_.Action(sondrel::kIdDicomInsert)->isEnabled() || (commands_.UpdateAll(), true));
    commands_.UpdateAll();
    EXPECT_TRUE(commands_.Action(sondrel::kIdDicomInsert)->isEnabled());

    // Refusals keep the dialog open; the completion lists the dictionary's lines.
    std::vector<QString> vrs;
    QString shot;
    OnNextModal<sondrel::CInsertDICOMElemDlg>([&](sondrel::CInsertDICOMElemDlg* d) {
        QLineEdit* tagEdit = d->TagCombo()->lineEdit();
        QTest::keyClicks(tagEdit, QStringLiteral("0010"));
        vrs.push_back(d->VrCombo()->currentText());  // four digits: unchanged
        QTest::keyClicks(tagEdit, QStringLiteral("0010"));
        vrs.push_back(d->VrCombo()->currentText());
        EXPECT_GT(d->TagCombo()->count(), 0);
        shot = GrabToPng(d, "DicomWindows_InsertDialog");
        d->TagCombo()->hidePopup();
        for (const char* bad : {"0010xxxx", "0010002"}) {
            tagEdit->setText(QString::fromLatin1(bad));
            d->accept();
            EXPECT_TRUE(d->isVisible()) << bad;
        }
        tagEdit->setText(QStringLiteral("00100020"));
        d->VrCombo()->setEditText(QStringLiteral("L"));
        d->accept();
        EXPECT_TRUE(d->isVisible());
        d->VrCombo()->setEditText(QStringLiteral("LOX"));
        d->ValueEdit()->setText(QStringLiteral("PID9"));
        d->accept();
    });
    ASSERT_TRUE(commands_.Execute(sondrel::kIdDicomInsert));
    EXPECT_EQ(vrs, (std::vector<QString>{QString(), QStringLiteral("PN")}));
    EXPECT_FALSE(shot.isEmpty());
    std::vector<QString> texts;
    for (const auto& r : boxes_.Records()) texts.push_back(r.text);
    EXPECT_EQ(texts, (std::vector<QString>{QStringLiteral("Invalidate tag."), QStringLiteral("Invalidate tag."),
                                           QStringLiteral("Invalidate VR.")}));
    const QModelIndex added = RowOfTag(tree, QStringLiteral("(0010, 0020)"));
    ASSERT_TRUE(added.isValid());
    EXPECT_EQ(added.row(), RowOfTag(tree, QStringLiteral("(0010, 0010)")).row() + 1);
    EXPECT_EQ(tree->currentIndex(), added);
    EXPECT_TRUE(w->windowTitle().endsWith(QLatin1Char('*')));

    // Delete of the selected element, then Save As: the new file has both changes, the original
    // neither; the window keeps its title and mark.
    tree->setCurrentIndex(RowOfTag(tree, QStringLiteral("(0008, 1115)")));
    ASSERT_TRUE(commands_.Execute(sondrel::kIdDicomDelete));
    EXPECT_FALSE(RowOfTag(tree, QStringLiteral("(0008, 1115)")).isValid());
    const QString title = w->windowTitle();
    appframe::ScriptedPaths paths;
    paths.Push(QString::fromStdString((dir_ / "copy.dcm").string()));
    ASSERT_TRUE(commands_.Execute(sondrel::kIdDicomSaveAs));
    EXPECT_EQ(w->windowTitle(), title);
    const std::string copy = testsupport::Run({"dcmdump", "-Un", (dir_ / "copy.dcm").string()}).out;
    EXPECT_NE(copy.find("(0010,0020) LO [PID9]"), std::string::npos) << copy;
    EXPECT_EQ(copy.find("(0008,1115)"), std::string::npos);
    EXPECT_EQ(copy.find("(0008,1150)"), std::string::npos);
    EXPECT_EQ(testsupport::ReadFile(dir_ / "explicit.dcm"), testsupport::ReadFile(Fixture("explicit.dcm")));

    // Save As into a folder that cannot be made: "Fail to save the file".
    boxes_.Clear();
    paths.Push(QString::fromStdString((dir_ / "copy.dcm" / "inner.dcm").string()));
    ASSERT_TRUE(commands_.Execute(sondrel::kIdDicomSaveAs));
    ASSERT_EQ(boxes_.Records().size(), 1u);
    EXPECT_EQ(boxes_.Records()[0].text, QStringLiteral("Fail to save the file"));
    EXPECT_EQ(boxes_.Records()[0].caption, QStringLiteral("Sondrel Error"));
}

TEST_F(DicomWindows, ReloadAndCloseAskAboutEdits) {
    sondrel::CDicomFrame* w = Open("explicit.dcm");
    sondrel::CElementTreeWnd* tree = w->DicomView()->Tree();
    const auto edit = [&] { EditRow(tree, RowOfTag(tree, QStringLiteral("(0008, 0060)")), QStringLiteral("MR")); };
    edit();
    // Reload: Cancel keeps the edit and the mark, OK reads the file again.
    boxes_.Answer(DcmIdCancel);
    ASSERT_TRUE(commands_.Execute(sondrel::kIdDicomReload));
    EXPECT_TRUE(w->windowTitle().endsWith(QLatin1Char('*')));
    EXPECT_EQ(tree->Model().data(RowOfTag(tree, QStringLiteral("(0008, 0060)")).siblingAtColumn(2)).toString(), QStringLiteral("MR"));
    boxes_.Answer(DcmIdOk);
    ASSERT_TRUE(commands_.Execute(sondrel::kIdDicomReload));
    EXPECT_FALSE(w->windowTitle().endsWith(QLatin1Char('*')));
    EXPECT_EQ(tree->Model().data(RowOfTag(tree, QStringLiteral("(0008, 0060)")).siblingAtColumn(2)).toString(), QStringLiteral("OT"));
    ASSERT_EQ(boxes_.Records().size(), 2u);
    EXPECT_EQ(boxes_.Records()[0].text, QStringLiteral("All changes would be lost, continue?"));
    EXPECT_EQ(boxes_.Records()[0].caption, QStringLiteral("Sondrel Warning"));

    // Closing: Cancel keeps the window, No discards, Yes saves.
    edit();
    GrabToPng(frame_.get(), "DicomWindows_Edited");
    boxes_.Answer(DcmIdCancel);
    EXPECT_FALSE(frame_->close());
    EXPECT_EQ(Windows().size(), 1u);
    boxes_.Answer(DcmIdNo);
    EXPECT_TRUE(w->close());
    WaitGone();
    EXPECT_EQ(testsupport::ReadFile(dir_ / "explicit.dcm"), testsupport::ReadFile(Fixture("explicit.dcm")));

    w = Open("explicit.dcm");
    tree = w->DicomView()->Tree();
    edit();
    boxes_.Answer(DcmIdYes);
    EXPECT_TRUE(w->close());
    WaitGone();
    EXPECT_NE(testsupport::Run({"dcmdump", (dir_ / "explicit.dcm").string()}).out.find("(0008,0060) CS [MR]"), std::string::npos);
    const auto records = boxes_.Records();
    EXPECT_EQ(records.back().text, QStringLiteral("Save changes to %1?").arg(QString::fromStdString((dir_ / "explicit.dcm").string())));
}

TEST_F(DicomWindows, DamagedAndForeignFiles) {
    // Remarks go through "Errors": Cancel opens nothing, OK opens what was read.
    OnNextModal<sondrel::CErrorDlg>([](sondrel::CErrorDlg* d) { d->reject(); });
    EXPECT_EQ(Open("damaged.dcm"), nullptr);
    bool remarks = false;
    OnNextModal<sondrel::CErrorDlg>([&](sondrel::CErrorDlg* d) {
        remarks = !d->Text().isEmpty();
        d->accept();
    });
    sondrel::CDicomFrame* w = Open("damaged.dcm");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(remarks);
    EXPECT_TRUE(RowOfTag(w->DicomView()->Tree(), QStringLiteral("(0008, 0060)")).isValid());

    // A file with nothing to read: "Cannot open the file" (remarks, if any, accepted first).
    boxes_.Clear();
    testsupport::WriteFile(dir_ / "text.dcm", "DI");
    OnNextModal<sondrel::CErrorDlg>([](sondrel::CErrorDlg* d) { d->accept(); }, 2000);
    EXPECT_EQ(docs_.OpenDocumentFile(QString::fromStdString((dir_ / "text.dcm").string())), nullptr);
    bool cannot = false;
    for (const auto& r : boxes_.Records()) cannot = cannot || r.text == QStringLiteral("Cannot open the file");
    EXPECT_TRUE(cannot);

    // A drop opens through the DICOM template.
    fs::copy_file(Fixture("image.dcm"), dir_ / "dropped.bin");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString((dir_ / "dropped.bin").string()))});
    ASSERT_TRUE(frame_->HandleDrop(&data));
    ASSERT_NE(qobject_cast<sondrel::CDicomFrame*>(frame_->ActiveChild()), nullptr);
    EXPECT_EQ(frame_->ActiveChild()->GetDocument()->PathName(), QString::fromStdString((dir_ / "dropped.bin").string()));
}

TEST_F(DicomWindows, ExportsEqualTheBatchExport) {
    if (!fs::exists(Program())) GTEST_SKIP() << "no program";
    sondrel::CDicomFrame* w = Open("image.dcm");
    ASSERT_NE(w, nullptr);
    const fs::path input = dir_ / "image.dcm";
    const fs::path batch = dir_ / "batch";
    fs::create_directories(batch);
    const testsupport::CommandResult run =
        testsupport::Run({Program(), "-s", "-et", "-ed", "-em", "-i", input.string(), "-o", batch.string() + "/"});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

    appframe::ScriptedPaths paths;
    paths.Push(QString::fromStdString((dir_ / "report.txt").string()));
    ASSERT_TRUE(commands_.Execute(sondrel::kIdDicomReport));
    EXPECT_EQ(testsupport::ReadFile(dir_ / "report.txt"), testsupport::ReadFile(batch / "image.dcm.report.txt"));

    paths.Push(QString::fromStdString((dir_ / "mergedpm.txt").string()));
    ASSERT_TRUE(commands_.Execute(sondrel::kIdDicomMergeDpm));
    const std::string ours = testsupport::ReadFile(dir_ / "mergedpm.txt");
    const std::string theirs = testsupport::ReadFile(batch / "image.dcm.mergedpm.txt");
    ASSERT_EQ(ours.rfind("    * DATA SET\r\n", 0), 0u);
    ASSERT_EQ(theirs.rfind("\t * DATA SET\r\n", 0), 0u);
    EXPECT_EQ(ours.substr(ours.find('\n')), theirs.substr(theirs.find('\n')));

    // The script and its side files; the names of side files differ from run to run.
    const fs::path folder = dir_ / "dvt";
    fs::create_directories(folder);
    paths.Push(QString::fromStdString(folder.string()));
    ASSERT_TRUE(commands_.Execute(sondrel::kIdDicomDvt));
    ASSERT_TRUE(fs::exists(folder / "image.ds"));
    const auto normalise = [](const fs::path& dir, std::map<std::string, std::string>& sides) {
        std::string text = testsupport::ReadFile(dir / "image.ds");
        const std::regex side(R"re("((bin|B08C)[^"]*)")re");
        std::string out;
        std::smatch m;
        int n = 0;
        while (std::regex_search(text, m, side)) {
            const std::string key = "SIDE" + std::to_string(n++);
            sides[key] = testsupport::ReadFile(dir / m[1].str());
            out += m.prefix().str() + "\"" + key + "\"";
            text = m.suffix().str();
        }
        return out + text;
    };
    std::map<std::string, std::string> ourSides, batchSides;
    const fs::path batchDvt = batch / "image.dcm.dvt";
    EXPECT_EQ(normalise(folder, ourSides), normalise(batchDvt, batchSides));
    EXPECT_EQ(ourSides, batchSides);
    EXPECT_FALSE(ourSides.empty());

    // A report that cannot be created says so, naming the path.
    boxes_.Clear();
    paths.Push(QString::fromStdString((dir_ / "report.txt" / "x.txt").string()));
    ASSERT_TRUE(commands_.Execute(sondrel::kIdDicomReport));
    ASSERT_EQ(boxes_.Records().size(), 1u);
    EXPECT_EQ(boxes_.Records()[0].caption, QStringLiteral("Sondrel Error"));
    EXPECT_TRUE(boxes_.Records()[0].text.startsWith(QString::fromStdString((dir_ / "report.txt" / "x.txt").string())));
}

}  // namespace
