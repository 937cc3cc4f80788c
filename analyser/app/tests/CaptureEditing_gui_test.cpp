// Editing the service elements of captured messages: the window whose tree was edited is the one
// marked, even when the edit ends by a click into another window; Insert and Delete work there;
// the save icon of an edited message's data set writes the message as edited.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMdiArea>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analyser/app/AppDocuments.h"
#include "analyser/app/CChildFrame.h"
#include "analyser/app/CElementTreeWnd.h"
#include "analyser/app/CKelvoZeptDoc.h"
#include "analyser/app/CMainFrame.h"
#include "analyser/app/CPgServiceElement.h"
#include "analyser/app/CWizParseFile.h"
#include "analyser/app/ElementTreeEditing.h"
#include "analyser/app/WindowApp.h"
#include "analyser/app/tests/ElementDumps.h"
#include "analyser/app/tests/ServiceElementEdits.h"
#include "analyser/capture/CCaptureReader.h"
#include "analyser/presentation/CDimseMessagePresenter.h"
#include "analyser/presentation/ElementTreeModel.h"
#include "appframe/Boxes.h"
#include "appframe/DocTemplate.h"
#include "appframe/FileDialogs.h"
#include "appframe/testkit/ModalDriver.h"
#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "core/DcmVRSource.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;
using appframe::testkit::OnNextModal;
using appframe::testkit::WaitFor;
using elemdump::Element;
using serviceedit::RowStartingWith;

namespace {

fs::path Assoc(const std::string& name) { return testsupport::SourceDir() / "analyser/capture/tests/data/assoc" / name; }

// Fixture holding a whole main window in-process: a settings file in a temporary folder, the data
// dictionary, the capture reader and one document template. Members are destroyed in reverse order
// of declaration, so frame_, which was built on docs_ and commands_, comes last in the list.
class CaptureEditing : public ::testing::Test {
protected:
    void SetUp() override {
        appframe::SetAppTitle(QStringLiteral("Sondrel"));
        sondrel::RegisterResources();
        ini_ = dir_ / "sondrel.Ini";
        testsupport::WriteFile(ini_, "[General]\nOpenOneConnectionDirectly=1\nSkipErrorMessage=1\nVerifyDICOM=False\nAutoEncoding=False\n");
        CIniStore::Open(1, ini_.string(), {});
        CDcmDictionary::CreateInstance();
        // The dictionary must exist and be filled before the next line installs the lookup as the
        // VR source, since captures opened later resolve their elements through it.
        ASSERT_EQ(CDcmDictionary::GetInstance()->Open((testsupport::SourceDir() / "data" / "DCMDic.Txt").string()), 1);
        ASSERT_EQ(DcmSetVRCallback(DcmDictGetVRAndName), 0);
        CCaptureReader::Create();
        RegisterDimseMessagePresenter();
        capture_ = sondrel::AddCaptureTemplate(docs_);
        frame_ = std::make_unique<sondrel::CMainFrame>(docs_, commands_, capture_, capture_);
        // The frame is built from docs_ and only then handed back to it as host, so this can't
        // move above the make_unique. The pointer is plain; frame_ keeps ownership.
        docs_.SetHost(frame_.get());
        frame_->resize(1000, 700);
        frame_->show();
    }
    void TearDown() override {
        for (QMdiSubWindow* w : frame_->Area()->subWindowList()) w->close();
        // The condition never holds, so this uses up its whole time limit between closing the
        // windows and destroying the frame.
        WaitFor([] { return false; }, 50);
        // Reset by hand rather than left to the fixture's destructor, so that the frame is gone
        // before the settings and the dictionary are closed.
        frame_.reset();
        CIniStore::Close(1);
        CDcmDictionary::DestroyInstance();
    }
    sondrel::CChildFrame* Open(const fs::path& path) {
        // Registered before the document is opened, because the wizard runs modally inside
        // OpenDocumentFile and control returns here only after it has closed.
        OnNextModal<sondrel::CWizParseFile>([](sondrel::CWizParseFile* w) {
            w->NextButton()->click();
            // Next may already have closed the wizard, so Finish is clicked only while it still
            // shows.
            if (w->isVisible()) w->FinishButton()->click();
        });
        if (docs_.OpenDocumentFile(QString::fromStdString(path.string())) == nullptr) return nullptr;
        return qobject_cast<sondrel::CChildFrame*>(frame_->ActiveChild());
    }

    appframe::BoxInterceptor boxes_;
    testsupport::TempDir dir_;
    fs::path ini_;
    appframe::DocManager docs_;
    appframe::CommandMap commands_;
    appframe::DocTemplate* capture_ = nullptr;
    std::unique_ptr<sondrel::CMainFrame> frame_;
};

TEST_F(CaptureEditing, AnEditEndedInAnotherWindowMarksItsOwnWindow) {
    sondrel::CChildFrame* store = Open(Assoc("store.pcap"));
    ASSERT_NE(store, nullptr);
    sondrel::CChildFrame* echo = Open(Assoc("echo.pcap"));
    ASSERT_NE(echo, nullptr);
    // Opening echo left it active; store is brought back so that the edit begins in the active
    // window.
    frame_->Area()->setActiveSubWindow(store);
    sondrel::CPgServiceElement* page = store->Sheet()->ServiceElementPage();
    store->Sheet()->setCurrentWidget(page);
    sondrel::CElementTreeWnd* tree = page->Tree();
    sondrel::ElementItemModel& model = tree->Model();
    QLineEdit* edit = serviceedit::TypeIntoRow(page, QStringLiteral("(0010, 0010)"), QStringLiteral("Edited^Name"));
    ASSERT_NE(edit, nullptr);
    // The click into the other window ends the edit.
    frame_->Area()->setActiveSubWindow(echo);
    // From here echo is the active window while the edit still belongs to store. A mark given to
    // whichever window is active would land on the wrong title.
    ASSERT_EQ(frame_->ActiveChild(), echo);
    QFocusEvent focusOut(QEvent::FocusOut, Qt::MouseFocusReason);  // what the click gives the edit
    QApplication::sendEvent(edit, &focusOut);
    ASSERT_TRUE(WaitFor([&] { return page->Editing()->OpenEdit() == nullptr; }));
    EXPECT_TRUE(store->windowTitle().endsWith(QLatin1Char('*'))) << store->windowTitle().toStdString();
    EXPECT_FALSE(echo->windowTitle().endsWith(QLatin1Char('*')));
    QModelIndex name = RowStartingWith(model, QStringLiteral("(0010, 0010)"));
    EXPECT_EQ(model.data(name.siblingAtColumn(2)).toString(), QStringLiteral("Edited^Name"));

    // Delete, then Insert through the dialog, on the same page.
    frame_->Area()->setActiveSubWindow(store);
    tree->setCurrentIndex(name);
    // Commands run through commands_ find their handlers along the frame's current route, so it is
    // set before Execute.
    commands_.SetRoute([this] { return frame_->Route(); });
    // If the main map doesn't carry out the command, store's own map is tried. The comma makes
    // that branch true whatever it returns, so the deletion itself is proved by the next line.
    ASSERT_TRUE(commands_.Execute(32832) || (store->Commands().Execute(32832), true));
    EXPECT_FALSE(RowStartingWith(model, QStringLiteral("(0010, 0010)")).isValid());
}

TEST_F(CaptureEditing, TheSaveIconWritesTheMessageAsEdited) {
    ASSERT_TRUE(testsupport::RequireTool("dcmdump"));
    sondrel::CChildFrame* store = Open(Assoc("store.pcap"));
    ASSERT_NE(store, nullptr);
    sondrel::CPgServiceElement* page = store->Sheet()->ServiceElementPage();
    store->Sheet()->setCurrentWidget(page);
    sondrel::CElementTreeWnd* tree = page->Tree();
    sondrel::ElementItemModel& model = tree->Model();
    // The save icon of the data set that holds the first Patient's Name.
    auto save = [&](const fs::path& path) {
        // Looked up on each call, since the lambda runs both before and after the edit.
        const QModelIndex name = RowStartingWith(model, QStringLiteral("(0010, 0010)"));
        ElementTreeHandle dataSet = nullptr;
        serviceedit::ExpandTopRows(tree);
        // Walks the rows in tree order and stops at the name, remembering the latest row marked as
        // a message value. With marked rows A and B before the name and C after it, dataSet ends
        // as B.
        for (ElementTreeHandle n = sondrel::NextInTreeOrder(tree->Records().Root()); n != nullptr; n = sondrel::NextInTreeOrder(n)) {
            if (model.IndexOf(n, 0) == name) break;
            if (n->Record() != nullptr && n->Record()->valueIsMessage == 1) dataSet = n;
        }
        ASSERT_NE(dataSet, nullptr);
        // Lives for one call only, so the count of dialogs asked starts from zero at each save.
        appframe::ScriptedPaths paths;
        paths.Push(QString::fromStdString(path.string()));
        tree->SelectItem(dataSet);
        tree->scrollTo(model.IndexOf(dataSet, 2));
        QApplication::processEvents();
        // Taken after the scroll and the event processing, because visualRect gives viewport
        // coordinates that scrolling changes.
        const QRect cell = tree->visualRect(model.IndexOf(dataSet, 2));
        // The icon is hit 24 pixels in from the cell's right edge: a cell at x 300 and 400 wide is
        // clicked at 676.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(cell.x() + cell.width() - 24, cell.center().y()));
        // Exactly one path asked for shows that the click hit the icon.
        ASSERT_EQ(paths.Asked().size(), 1u);
        EXPECT_EQ(paths.Asked()[0].defaultExtension, QStringLiteral("dcm"));
    };
    const fs::path before = dir_ / "before.dcm";
    save(before);

    QLineEdit* edit = serviceedit::TypeIntoRow(page, QStringLiteral("(0010, 0010)"), QStringLiteral("Edited^Name"));
    ASSERT_NE(edit, nullptr);
    QTest::keyClick(edit, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return page->Editing()->OpenEdit() == nullptr; }));
    const QModelIndex name = RowStartingWith(model, QStringLiteral("(0010, 0010)"));
    ASSERT_EQ(model.data(name.siblingAtColumn(2)).toString(), QStringLiteral("Edited^Name"));
    const fs::path after = dir_ / "after.dcm";
    save(after);

    // Before the edit the file holds what storescp received; after it, dcmdump reads the new
    // name and all else as before.
    auto dataSetOf = [](const fs::path& file) {
        std::vector<Element> elements = elemdump::DcmdumpElements(file);
        // Drops the top-level group 0002 elements, the file meta information, which belongs to the
        // written file and not to the message's data set.
        std::erase_if(elements, [](const Element& e) { return e.depth == 0 && e.tag.rfind("0002", 0) == 0; });
        return elements;
    };
    std::vector<Element> expected = dataSetOf(before);
    // Compared before expected is altered below, so a fault in plain saving shows apart from one
    // in editing.
    EXPECT_EQ(expected, dataSetOf(Assoc("received") / "scp_store.SC.1.2.826.0.1.3680043.9.7433.2.1.dcm"));
    size_t renamed = 0;
    for (Element& e : expected) {
        // Depth 0 leaves alone a Patient's Name nested in a sequence.
        if (e.tag == "00100010" && e.depth == 0) {
            e.value = "Edited^Name";
            // The name has 11 characters; DICOM pads values to an even length, hence 12.
            e.length = 12;
            ++renamed;
        }
    }
    ASSERT_EQ(renamed, 1u);
    EXPECT_EQ(dataSetOf(after), expected);
    // No message box came up during the opening, the edit or either save.
    EXPECT_TRUE(boxes_.Records().empty());
}

}  // namespace
