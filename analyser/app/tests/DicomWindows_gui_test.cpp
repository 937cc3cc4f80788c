// DICOM file windows driven as a user does: the element tree against dcmdump, edits by double
// click and keys, the insert dialog, binary values from files, Save, Save As, Reload and the close
// question, the picture icon after a delete, and the three exports against the batch export.
// Every saved file is read back with dcmdump.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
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
#include "appframe/testkit/UserInput.h"
#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "core/DcmVRSource.h"
#include "testsupport/Oracle.h"
#include "analyser/app/tests/DicomWindowsFixture.h"
#include "analyser/app/tests/ElementDumps.h"
#include "analyser/app/tests/StubViewer.h"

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
using dicomwin::DicomWindows;
using dicomwin::Fixture;
using dicomwin::Program;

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
        // F2 and Return start an edit as a double click does.
        EditRow(tree, ChildNamed(tree, ds, QStringLiteral("Value(Total:3)")), QStringLiteral("7\\8.5\\-9"), true, StartBy::Return);
        EditRow(tree, RowOfTag(tree, QStringLiteral("(0008, 0020)")), QStringLiteral("20200102"), true, StartBy::F2);
        // The edited row is selected and expanded; the others keep their place.
        EXPECT_EQ(tree->currentIndex(), RowOfTag(tree, QStringLiteral("(0008, 0020)")));
        EXPECT_TRUE(tree->isExpanded(tree->currentIndex()));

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
        // Typed as a user types: every key stays in the box while the matches are listed.
        QLineEdit* tagEdit = d->TagCombo()->lineEdit();
        appframe::testkit::TypeAsUser(tagEdit, QStringLiteral("0010"));
        vrs.push_back(d->VrCombo()->currentText());  // four digits: unchanged
        appframe::testkit::TypeAsUser(tagEdit, QStringLiteral("0010"));
        vrs.push_back(d->VrCombo()->currentText());
        EXPECT_EQ(d->TagCombo()->currentText(), QStringLiteral("00100010"));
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

// File > Save and File > Reload clicked in the menu as a user does, with real boxes: the save
// writes the edit and reads the file back without asking (the mark goes); Reload of an edit that
// is not saved still asks, and Cancel keeps the edit and the mark.
TEST_F(DicomWindows, SaveFromTheMenuAsksNothingReloadOfAnUnsavedEditStillAsks) {
    interceptor_.reset();
    frame_->SetMenuBuilder(130, [this](QMenuBar* bar) {
        QMenu* file = bar->addMenu(QStringLiteral("&File"));
        for (const char* text : {"&New", "&Open...", "Open a C&apture File", "Open a &Dicom File"}) file->addAction(QString::fromLatin1(text));
        QAction* reload = commands_.Action(sondrel::kIdDicomReload);
        file->addAction(reload != nullptr ? reload : commands_.Add(sondrel::kIdDicomReload, QStringLiteral("Re&load")));
        sondrel::AddDicomMenus(bar, commands_);
    });
    sondrel::CDicomFrame* w = Open("explicit.dcm");
    ASSERT_NE(w, nullptr);
    frame_->RebuildMenu();
    sondrel::CElementTreeWnd* tree = w->DicomView()->Tree();
    const QString modality = QStringLiteral("(0008, 0060)");
    const auto cell = [&] { return tree->Model().data(RowOfTag(tree, modality).siblingAtColumn(2)).toString(); };
    // Clicks File, then the item; a box that comes up meanwhile is answered with Cancel and its
    // text kept.
    QStringList boxes;
    const auto choose = [&](const QString& item) {
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &watch, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible() || box->button(QMessageBox::Cancel) == nullptr) return;
            boxes << box->text();
            appframe::testkit::ClickAsUser(box->button(QMessageBox::Cancel));
        });
        watch.start(10);
        QMenuBar* bar = frame_->menuBar();
        QAction* fileTitle = nullptr;
        for (QAction* a : bar->actions()) {
            if (a->text() == QStringLiteral("&File")) fileTitle = a;
        }
        ASSERT_NE(fileTitle, nullptr);
        // The bar of the window just opened is laid out once it shows.
        ASSERT_TRUE(WaitFor([&] { return bar->isVisible() && !bar->actionGeometry(fileTitle).isEmpty(); }));
        appframe::testkit::ClickAsUser(bar, bar->actionGeometry(fileTitle).center());
        QMenu* file = fileTitle->menu();
        ASSERT_TRUE(WaitFor([file] { return file->isVisible(); }));
        QAction* action = nullptr;
        for (QAction* a : file->actions()) {
            if (a->text() == item) action = a;
        }
        ASSERT_NE(action, nullptr) << item.toStdString();
        ASSERT_TRUE(action->isEnabled()) << item.toStdString();
        appframe::testkit::ClickAsUser(file, file->actionGeometry(action).center());
        EXPECT_TRUE(WaitFor([file] { return !file->isVisible() && QApplication::activeModalWidget() == nullptr; }));
    };

    EditRow(tree, RowOfTag(tree, modality), QStringLiteral("MR"));
    ASSERT_TRUE(w->windowTitle().endsWith(QLatin1Char('*')));
    choose(QStringLiteral("Save"));
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(w->windowTitle().endsWith(QLatin1Char('*'))) << w->windowTitle().toStdString();
    EXPECT_EQ(cell(), QStringLiteral("MR"));
    EXPECT_NE(testsupport::Run({"dcmdump", (dir_ / "explicit.dcm").string()}).out.find("(0008,0060) CS [MR]"), std::string::npos);

    // Ctrl+S saves as well; while edited, the main title names the file edited.
    const QString path = QString::fromStdString((dir_ / "explicit.dcm").string());
    EditRow(tree, RowOfTag(tree, modality), QStringLiteral("OT"));
    ASSERT_TRUE(w->windowTitle().endsWith(QLatin1Char('*')));
    EXPECT_EQ(frame_->windowTitle(), QStringLiteral("Sondrel - ") + path);
    frame_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_S, Qt::ControlModifier);
    EXPECT_TRUE(WaitFor([&] { return !w->windowTitle().endsWith(QLatin1Char('*')); })) << w->windowTitle().toStdString();
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join(QLatin1Char('|')).toStdString();
    EXPECT_NE(testsupport::Run({"dcmdump", path.toStdString()}).out.find("(0008,0060) CS [OT]"), std::string::npos);
    EXPECT_EQ(frame_->windowTitle(), QStringLiteral("Sondrel - ") + path);

    EditRow(tree, RowOfTag(tree, modality), QStringLiteral("CT"));
    choose(QStringLiteral("Re&load"));
    EXPECT_EQ(boxes, QStringList{QStringLiteral("All changes would be lost, continue?")});
    EXPECT_TRUE(w->windowTitle().endsWith(QLatin1Char('*')));
    EXPECT_EQ(cell(), QStringLiteral("CT"));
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
    // Remarks go through "Errors", which first says what was read: Cancel opens nothing, OK
    // opens what was read.
    OnNextModal<sondrel::CErrorDlg>([](sondrel::CErrorDlg* d) { d->reject(); });
    EXPECT_EQ(Open("damaged.dcm"), nullptr);
    QString remarks;
    OnNextModal<sondrel::CErrorDlg>([&](sondrel::CErrorDlg* d) {
        remarks = d->Text();
        d->accept();
    });
    sondrel::CDicomFrame* w = Open("damaged.dcm");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(remarks.startsWith(QStringLiteral("The file was read "))) << remarks.toStdString();
    EXPECT_TRUE(RowOfTag(w->DicomView()->Tree(), QStringLiteral("(0008, 0060)")).isValid());

    // A file cut in its pixel data: the box says it was read in part and where it stopped.
    const std::string image = testsupport::ReadFile(Fixture("image.dcm"));
    testsupport::WriteFile(dir_ / "cut.dcm", image.substr(0, image.size() - 10));
    remarks.clear();
    OnNextModal<sondrel::CErrorDlg>([&](sondrel::CErrorDlg* d) {
        remarks = d->Text();
        d->accept();
    });
    ASSERT_NE(docs_.OpenDocumentFile(QString::fromStdString((dir_ / "cut.dcm").string())), nullptr);
    EXPECT_TRUE(remarks.startsWith(QStringLiteral("The file was read in part: "))) << remarks.toStdString();
    EXPECT_TRUE(remarks.contains(QStringLiteral("in element (7FE0,0010)"))) << remarks.toStdString();

    // A file with nothing sound to read: "Cannot open the file" and why, with no "Errors" first;
    // the same for "DICM" followed by zeros, which would otherwise show bytes as elements.
    auto errors = std::make_shared<bool>(false);
    for (const std::string& bytes : {std::string("DI"), std::string(128, '\0') + "DICM" + std::string(700, '\0')}) {
        boxes_.Clear();
        testsupport::WriteFile(dir_ / "text.dcm", bytes);
        OnNextModal<sondrel::CErrorDlg>([errors](sondrel::CErrorDlg* d) {
            *errors = true;
            d->accept();
        }, 1000);
        EXPECT_EQ(docs_.OpenDocumentFile(QString::fromStdString((dir_ / "text.dcm").string())), nullptr);
        EXPECT_FALSE(*errors);
        bool cannot = false;
        for (const auto& r : boxes_.Records()) {
            cannot = cannot || r.text.startsWith(QStringLiteral("Cannot open the file\n\nNothing sound was read: "));
        }
        EXPECT_TRUE(cannot);
    }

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

TEST_F(DicomWindows, BinaryValuesFromFilesAreSavedAndUnreadableFilesChangeNothing) {
    if (!testsupport::RequireTool("dcmdump")) GTEST_SKIP();
    sondrel::CDicomFrame* w = Open("image.dcm");
    ASSERT_NE(w, nullptr);
    sondrel::CElementTreeWnd* tree = w->DicomView()->Tree();
    // An OB element inserted with a file's bytes as its value.
    const std::string document("%PDF\x00\xff\r\n", 8);
    testsupport::WriteFile(dir_ / "value.bin", document);
    tree->setCurrentIndex(RowOfTag(tree, QStringLiteral("(0010, 0010)")));
    OnNextModal<sondrel::CInsertDICOMElemDlg>([&](sondrel::CInsertDICOMElemDlg* d) {
        d->TagCombo()->lineEdit()->setText(QStringLiteral("00420011"));
        d->VrCombo()->setEditText(QStringLiteral("OB"));
        d->ValueEdit()->setText(QString::fromStdString((dir_ / "value.bin").string()));
        d->accept();
    });
    ASSERT_TRUE(commands_.Execute(sondrel::kIdDicomInsert));
    ASSERT_TRUE(RowOfTag(tree, QStringLiteral("(0042, 0011)")).isValid());
    // The pixel data's value taken from another file by an edit of its value row.
    std::string pixels(16, '\0');
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>(0xF0 - i * 7);
    testsupport::WriteFile(dir_ / "pixels.raw", pixels);
    auto pixelValue = [&] {
        const QModelIndex row = RowOfTag(tree, QStringLiteral("(7FE0, 0010)"));
        tree->expand(row);
        return ChildNamed(tree, row, QStringLiteral("Value"));
    };
    ASSERT_TRUE(pixelValue().isValid());
    EditRow(tree, pixelValue(), QString::fromStdString((dir_ / "pixels.raw").string()));
    // Files that cannot be read leave the value as it is: a FIFO, and (unless root, who reads
    // anything) a file without read permission.
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    std::vector<fs::path> unreadable{dir_ / "fifo"};
    if (!testsupport::IsRoot()) {
        testsupport::WriteFile(dir_ / "locked.bin", "lock");
        fs::permissions(dir_ / "locked.bin", fs::perms::none);
        unreadable.push_back(dir_ / "locked.bin");
    }
    for (const fs::path& file : unreadable) {
        EditRow(tree, RowOfTag(tree, QStringLiteral("(0042, 0011)")), QString::fromStdString(file.string()));
        EditRow(tree, pixelValue(), QString::fromStdString(file.string()));
    }
    ASSERT_TRUE(commands_.Execute(sondrel::kIdDicomSave));
    EXPECT_FALSE(w->windowTitle().endsWith(QLatin1Char('*')));

    // dcmdump +L shows the inserted value's bytes; +W writes the pixel data's.
    auto hex = [](const std::string& bytes) {
        std::string out;
        for (unsigned char b : bytes) {
            char two[4];
            std::snprintf(two, sizeof two, "%s%02x", out.empty() ? "" : "\\", b);
            out += two;
        }
        return out;
    };
    std::string inserted;
    for (const Element& e : DcmdumpElements(dir_ / "image.dcm")) {
        if (e.tag == "00420011") inserted = e.vr + " #" + std::to_string(e.length);
    }
    EXPECT_EQ(inserted, "OB #8");
    const std::string dump = testsupport::Run({"dcmdump", "-Un", "+L", (dir_ / "image.dcm").string()}).out;
    EXPECT_NE(dump.find("(0042,0011) OB " + hex(document) + " "), std::string::npos) << dump;
    fs::create_directories(dir_ / "raw");
    ASSERT_EQ(testsupport::Run({"dcmdump", "-q", "+W", (dir_ / "raw").string(), (dir_ / "image.dcm").string()}).exitCode, 0);
    EXPECT_EQ(testsupport::ReadFile(dir_ / "raw" / "image.dcm.0.raw"), pixels);
}

TEST_F(DicomWindows, PictureIconAfterDeletingTheFirstElementStartsTheViewerOnAReadableFile) {
    if (!testsupport::RequireTool("dcmdump")) GTEST_SKIP();
    // The stub viewer logs its arguments and keeps a copy of its file.
    const viewertest::StubViewer viewer(dir_.path());
    const fs::path &stub = viewer.script, &log = viewer.log, &copy = viewer.copy;
    ASSERT_EQ(CIniStore::GetInstance()->WriteString("General", "Picture Viewer", stub.string()), 1);

    sondrel::CDicomFrame* w = Open("image.dcm");
    ASSERT_NE(w, nullptr);
    sondrel::CElementTreeWnd* tree = w->DicomView()->Tree();
    // The first element of the file's list goes (the meta group's length); the pixel data row's
    // list starts at the second now.
    const QModelIndex first = tree->Model().index(0, 0);
    ASSERT_TRUE(first.data().toString().startsWith(QStringLiteral("(0002, 0000)")));
    tree->setCurrentIndex(first);
    ASSERT_TRUE(commands_.Execute(sondrel::kIdDicomDelete));
    EXPECT_FALSE(RowOfTag(tree, QStringLiteral("(0002, 0000)")).isValid());
    const QModelIndex pixels = RowOfTag(tree, QStringLiteral("(7FE0, 0010)"));
    ASSERT_TRUE(pixels.isValid());
    tree->setCurrentIndex(pixels);
    const QRect cell = tree->visualRect(pixels.siblingAtColumn(2));
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(cell.x() + cell.width() - 8, cell.center().y()));
    ASSERT_TRUE(WaitFor([&] { return fs::exists(log); }, 10000));
    std::istringstream args(testsupport::ReadFile(log));
    std::string count;
    std::getline(args, count);
    EXPECT_EQ(count, "1");
    // A secondary capture of what the window holds: dcmdump reads it, with the file's patient and
    // pixel bytes.
    const testsupport::CommandResult r = testsupport::Run({"dcmdump", "-Un", copy.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("(0010,0010) PN [Image^Patient]"), std::string::npos) << r.out;
    for (const fs::path& file : {copy, Fixture("image.dcm")}) {
        fs::create_directories(dir_ / "raw" / file.stem());
        ASSERT_EQ(testsupport::Run({"dcmdump", "-q", "+W", (dir_ / "raw" / file.stem()).string(), file.string()}).exitCode, 0);
    }
    EXPECT_EQ(testsupport::ReadFile(dir_ / "raw" / "copy" / "copy.dcm.0.raw"), testsupport::ReadFile(dir_ / "raw" / "image" / "image.dcm.0.raw"));
    EXPECT_TRUE(boxes_.Records().empty());
}

TEST_F(DicomWindows, ScreenshotsOfAnOpenEditAndTheCloseQuestion) {
    sondrel::CDicomFrame* w = Open("explicit.dcm");
    ASSERT_NE(w, nullptr);
    sondrel::CElementTreeWnd* tree = w->DicomView()->Tree();
    const QModelIndex name = RowOfTag(tree, QStringLiteral("(0010, 0010)"));
    tree->setCurrentIndex(name);
    const QRect cell = tree->visualRect(name.siblingAtColumn(2));
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QLineEdit* edit = nullptr;
    for (QLineEdit* e : tree->viewport()->findChildren<QLineEdit*>(QStringLiteral("edit99"))) {
        if (e->isVisible()) edit = e;
    }
    ASSERT_NE(edit, nullptr);
    edit->selectAll();
    QTest::keyClicks(edit, QStringLiteral("Someone^Else"));
    EXPECT_FALSE(GrabToPng(frame_.get(), QStringLiteral("sondrel_dicom_open_edit")).isEmpty());
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(w->windowTitle().endsWith(QLatin1Char('*')));

    // The close question as the user sees it (no interceptor from here on); Cancel keeps the window.
    interceptor_.reset();
    QString text;
    OnNextModal<QMessageBox>([&](QMessageBox* box) {
        text = box->text();
        GrabToPng(box, QStringLiteral("sondrel_dicom_close_question"));
        box->button(QMessageBox::Cancel)->click();
    });
    EXPECT_FALSE(w->close());
    EXPECT_EQ(text, QStringLiteral("Save changes to %1?").arg(QString::fromStdString((dir_ / "explicit.dcm").string())));
    EXPECT_EQ(Windows().size(), 1u);
}

}  // namespace
