// Document templates, MDI and SDI frames, recent files and command routing with small documents.
#include <gtest/gtest.h>

#include <QLabel>
#include <QMdiArea>
#include <QMenuBar>
#include <QMimeData>
#include <QSettings>
#include <QDropEvent>
#include <QApplication>

#include <memory>

#include "appframe/Boxes.h"
#include "appframe/ChildFrame.h"
#include "appframe/CommandMap.h"
#include "appframe/DocManager.h"
#include "appframe/DocTemplate.h"
#include "appframe/Document.h"
#include "appframe/FileDialogs.h"
#include "appframe/MdiFrame.h"
#include "appframe/PathBytes.h"
#include "appframe/ProfileStore.h"
#include "appframe/RecentFileList.h"
#include "appframe/SdiFrame.h"
#include "appframe/testkit/QtPrinters.h"
#include "appframe/testkit/Screenshot.h"
#include "appframe/testkit/TempSettings.h"
#include "testsupport/Oracle.h"

namespace {

using appframe::DocTemplate;
using appframe::Document;

// Opens small files through a DocManager with two templates and checks which template is chosen,
// what the MDI and SDI frames show, what the recent file list keeps and which target handles a
// command. Fixture supplies the temporary settings and folder, the templates and the command map;
// a test then creates a frame on them, and opened documents appear in that frame. TestView is a
// bare label, since the tests look at documents, titles and menus and not at view contents. A
// recent file list is lent to the DocManager by pointer and must be taken back before it goes out
// of scope.
class TestView : public QLabel, public appframe::CommandTarget {
public:
    explicit TestView(Document* d) : QLabel(d->Title()) {}
};

// Members are destroyed in reverse order, so the commands and documents go before the folder and
// settings they may use. Tests declare the Fixture first, so frames, which refer to docs and
// commands, are destroyed before it.
struct Fixture {
    appframe::testkit::TempSettings settings;
    testsupport::TempDir dir;
    appframe::DocManager docs;
    appframe::CommandMap commands;
    // Borrowed pointers: the templates belong to docs, which received them as unique_ptr.
    DocTemplate* capture;
    DocTemplate* dicom;

    Fixture() {
        appframe::SetAppTitle(QStringLiteral("Demo"));
        auto view = [](Document* d) { return new TestView(d); };
        // The order of the two AddTemplate calls matters: this one becomes index 0 and so takes
        // files whose extension matches no template. The number is also the menu id of its
        // windows, and the newline-separated string starts with an empty field and lists two
        // extensions in its fifth.
        capture = docs.AddTemplate(std::make_unique<DocTemplate>(
            129, QStringLiteral("\nDemo\nCapture\nCapture(*.cap ; *.pcap)\n.cap;*.pcap\nDemo.Capture\nDemo Capture"),
            [] { return new Document; }, view));
        dicom = docs.AddTemplate(std::make_unique<DocTemplate>(
            130, QStringLiteral("\nDemo\nDICOM\nDICOM(*.dcm)\n.dcm\nDemo.DICOM\nDemo Dicom"), [] { return new Document; }, view));
    }
    // Writes the file on each call, so a test can name it in the very statement that opens it. The
    // contents play no part; the file just has to be readable.
    QString File(const std::string& name) {
        testsupport::WriteFile(dir / name, "bytes");
        return QString::fromStdString((dir / name).string());
    }
};

TEST(DocTemplates, ChoiceByExtensionPreferredAndCancelled) {
    Fixture f;
    struct Case {
        const char* name;
        int templateIndex;
    };
    // Extensions match without regard to case, so x.DCM gives template 1. An unknown extension and
    // a name without one both fall back to template 0.
    const Case cases[] = {{"x.DCM", 1}, {"x.dcm", 1}, {"x.pcap", 0}, {"x.PCap", 0}, {"x.cap", 0}, {"x.unknown", 0}, {"noext", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(f.docs.ChooseTemplate(QString::fromLatin1(c.name)), f.docs.Templates()[c.templateIndex].get()) << c.name;
    }

    // 128 is the menu id the frame uses while no child window is open; an active child brings the
    // id of its template.
    appframe::MdiFrame frame(f.docs, f.commands, 128);
    // The preferred template wins over the extension once, then the choice is by extension again.
    f.docs.SetPreferredTemplate(f.dicom);
    Document* a = f.docs.OpenDocumentFile(f.File("a.pcap"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->Template(), f.dicom);
    // Opening a document uses the preference up, which is why b.pcap below goes back to the
    // capture template.
    EXPECT_EQ(f.docs.PreferredTemplate(), nullptr);
    EXPECT_EQ(f.docs.OpenDocumentFile(f.File("b.pcap"))->Template(), f.capture);

    // A cancelled dialog clears the preference it set.
    appframe::ScriptedPaths paths;
    paths.Push(std::nullopt);
    // An empty path makes OpenWithTemplate ask for a file name, and the scripted nullopt cancels
    // that question.
    EXPECT_EQ(f.docs.OpenWithTemplate(f.dicom, {}, &frame), nullptr);
    EXPECT_EQ(f.docs.PreferredTemplate(), nullptr);
    paths.Push(f.File("c.pcap"));
    EXPECT_EQ(f.docs.OpenWithTemplate(f.dicom, {}, &frame)->Template(), f.dicom);
}

TEST(DocTemplates, UnreadableFileIsRefusedWithAnErrorNamingIt) {
    Fixture f;
    appframe::MdiFrame frame(f.docs, f.commands, 128);
    appframe::BoxInterceptor boxes;
    // Built by hand because f.File() would create the file.
    const QString missing = QString::fromStdString((f.dir / "gone.dcm").string());
    EXPECT_EQ(f.docs.OpenDocumentFile(missing), nullptr);
    ASSERT_EQ(boxes.Records().size(), 1u);
    EXPECT_EQ(boxes.Records()[0].caption, QStringLiteral("Demo Error"));
    EXPECT_TRUE(boxes.Records()[0].text.contains(missing));
    // A refused open must leave no empty child window behind.
    EXPECT_TRUE(frame.Children().isEmpty());
}

// File names are bytes: what is not UTF-8 in them survives the way to a QString and back, and
// such a file opens (and a second open finds the same document).
TEST(DocTemplates, NamesThatAreNotUtf8KeepTheirBytes) {
    struct Case {
        std::string bytes;
        QString shown;
    };
    // A byte that is not part of valid UTF-8 becomes the lone surrogate 0xDC00 plus the byte, so
    // 0xFC turns into U+DCFC. The encoded surrogate ED B3 BC would itself decode to U+DCFC; it is
    // taken byte by byte instead, or two different names would give the same QString. F4 90 80 80
    // lies above U+10FFFF and is split up likewise.
    const Case cases[] = {
        {"plain/a.dcm", QStringLiteral("plain/a.dcm")},
        {"M\xc3\xbcller", QStringLiteral("M\u00fcller")},                      // UTF-8 stays as it reads
        {"M\xfcller", QStringLiteral("M") + QChar(0xDCFC) + QStringLiteral("ller")},  // a Latin-1 byte
        {"\xe6\x97", QString(QChar(0xDCE6)) + QChar(0xDC97)},                   // a cut sequence
        {"\xc0\xaf", QString(QChar(0xDCC0)) + QChar(0xDCAF)},                   // an overlong "/"
        {"\xed\xb3\xbc", QString(QChar(0xDCED)) + QChar(0xDCB3) + QChar(0xDCBC)},  // an encoded surrogate
        {"\xf0\x9f\x98\x80", QString::fromUtf8("\xf0\x9f\x98\x80")},            // beyond the BMP
        {"\xf4\x90\x80\x80\xff", QString(QChar(0xDCF4)) + QChar(0xDC90) + QChar(0xDC80) + QChar(0xDC80) + QChar(0xDCFF)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(appframe::PathFromBytes(c.bytes), c.shown) << c.bytes;
        EXPECT_EQ(appframe::PathBytes(appframe::PathFromBytes(c.bytes)), c.bytes);
    }

    Fixture f;
    appframe::MdiFrame frame(f.docs, f.commands, 128);
    appframe::BoxInterceptor boxes;
    const std::string name = (f.dir / "M\xfcller.dcm").string();
    testsupport::WriteFile(name, "bytes");
    Document* opened = f.docs.OpenDocumentFile(appframe::PathFromBytes(name));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->Template(), f.dicom);
    // The document holds its path as a QString, so code that goes to the disk has to convert it
    // back with PathBytes.
    EXPECT_EQ(appframe::PathBytes(opened->PathName()), name);
    EXPECT_EQ(f.docs.OpenDocumentFile(appframe::PathFromBytes(name)), opened);
    EXPECT_TRUE(boxes.Records().empty());
}

TEST(MdiFrame, TitlesNumbersAndTheMenuOfTheActiveTemplate) {
    Fixture f;
    appframe::MdiFrame frame(f.docs, f.commands, 128);
    for (int id : {128, 129, 130}) {
        // Each builder adds a menu named after its id, so the first entry of the menu bar tells
        // which builder ran. The id is captured by value because the builder runs after the loop.
        frame.SetMenuBuilder(id, [id](QMenuBar* bar) { bar->addMenu(QStringLiteral("Menu%1").arg(id)); });
    }
    frame.resize(800, 600);
    frame.show();
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Demo"));
    EXPECT_EQ(frame.menuBar()->actions().first()->text(), QStringLiteral("Menu128"));

    Document* doc = f.docs.OpenDocumentFile(f.File("one.dcm"));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Demo - one.dcm"));
    EXPECT_EQ(frame.CurrentMenuId(), 130);
    EXPECT_EQ(frame.menuBar()->actions().first()->text(), QStringLiteral("Menu130"));

    // Three windows on one document are numbered; closing one renumbers the rest.
    auto* second = doc->Template()->CreateFrame(doc);
    // CreateFrame attaches the window to the document but leaves placing it in the MDI area to the
    // caller.
    frame.Area()->addSubWindow(second);
    auto* third = doc->Template()->CreateFrame(doc);
    frame.Area()->addSubWindow(third);
    EXPECT_EQ(doc->Frames()[0]->windowTitle(), QStringLiteral("one.dcm:1"));
    EXPECT_EQ(third->windowTitle(), QStringLiteral("one.dcm:3"));
    // Deleting takes effect at once, so the titles can be checked on the next line. The numbers
    // follow the position in Frames(): the third window moves to place two, and a window left
    // alone loses its number.
    delete second;
    EXPECT_EQ(doc->Frames()[0]->windowTitle(), QStringLiteral("one.dcm:1"));
    EXPECT_EQ(third->windowTitle(), QStringLiteral("one.dcm:2"));
    delete third;
    EXPECT_EQ(doc->Frames()[0]->windowTitle(), QStringLiteral("one.dcm"));

    // Opening the same file again activates it; a capture file swaps the menu.
    f.docs.OpenDocumentFile(f.File("two.cap"));
    EXPECT_EQ(frame.CurrentMenuId(), 129);
    EXPECT_EQ(f.docs.OpenDocumentFile(doc->PathName()), doc);
    // Two children, one.dcm and two.cap: reopening the first file added no window.
    EXPECT_EQ(frame.Children().size(), 2);
    EXPECT_EQ(frame.ActiveChild()->GetDocument(), doc);
    EXPECT_EQ(frame.CurrentMenuId(), 130);
    appframe::testkit::GrabToPng(&frame, QStringLiteral("appframe_mdi"));

    // The last window of a document closing closes the document and the frame shows the bare title.
    for (appframe::ChildFrame* c : frame.Children()) c->close();
    // Runs events the closes left in the queue before the children are counted.
    QApplication::processEvents();
    EXPECT_TRUE(frame.Children().isEmpty());
    EXPECT_EQ(frame.CurrentMenuId(), 128);
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Demo"));
}

TEST(ChildTitle, NumberHeaderModifiedAndTheCut) {
    // Number 0 means the title carries no number.
    EXPECT_EQ(appframe::ComposeChildTitle("doc", 0, "", false), QStringLiteral("doc"));
    // The parts follow in a fixed order: title, number, header, then the star for a modified
    // document.
    EXPECT_EQ(appframe::ComposeChildTitle("doc", 2, " [x]", true), QStringLiteral("doc:2 [x]*"));
    // 510 characters plus ":3" make 512 and "HEAD" would make 516, so the header loses its last
    // letter and the result stops at 515.
    const QString longTitle(510, QLatin1Char('t'));
    const QString t = appframe::ComposeChildTitle(longTitle, 3, "HEAD", false);
    EXPECT_EQ(t.size(), 515);
    EXPECT_EQ(t, longTitle + QStringLiteral(":3HEA"));
    // A number that would reach 516 characters is left out.
    const QString t2 = appframe::ComposeChildTitle(QString(514, QLatin1Char('t')), 12, "", false);
    // 514 characters plus ":12" would come to 517, so the number is dropped whole instead of being
    // cut to a wrong one.
    EXPECT_EQ(t2, QString(514, QLatin1Char('t')));
}

TEST(RecentFiles, OrderDeDuplicationRemovalAndPersistence) {
    Fixture f;
    {
        appframe::ProfileStore store(QStringLiteral("Maker"), QStringLiteral("Demo"), QStringLiteral("Demo"));
        appframe::RecentFileList recent(store, 3);
        // The DocManager outlives this list, so the pointer is reset before the block ends.
        f.docs.SetRecentFileList(&recent);
        appframe::MdiFrame frame(f.docs, f.commands, 128);
        const QString a = f.File("a.dcm"), b = f.File("b.dcm"), c = f.File("c.dcm"), d = f.File("d.dcm");
        // With room for three, the list goes a; b a; c b a; then a moves to the front, a c b; and
        // d pushes out b, leaving d a c.
        for (const QString& p : {a, b, c, a, d}) f.docs.OpenDocumentFile(p);
        EXPECT_EQ(recent.Entries(), (QStringList{d, a, c}));

        // An entry whose file has gone is removed when it fails to open.
        for (appframe::ChildFrame* child : frame.Children()) delete child;
        // The windows are deleted first because opening the path of a document that is still open
        // just activates it, and the missing file would go unnoticed.
        std::filesystem::remove(f.dir / "c.dcm");
        appframe::BoxInterceptor boxes;
        // The index counts from 0 at the newest entry, so 2 is c.dcm.
        EXPECT_EQ(f.docs.OpenRecentFile(2), nullptr);
        EXPECT_EQ(boxes.Records().size(), 1u);
        EXPECT_EQ(recent.Entries(), (QStringList{d, a}));
        recent.Save();
        f.docs.SetRecentFileList(nullptr);
    }
    // Read back through a fresh QSettings: group "Recent File List", File1 newest.
    QSettings fresh(QStringLiteral("Maker"), QStringLiteral("Demo"));
    EXPECT_EQ(fresh.value(QStringLiteral("Demo/Recent File List/File1")).toString(), QString::fromStdString((f.dir / "d.dcm").string()));
    EXPECT_EQ(fresh.value(QStringLiteral("Demo/Recent File List/File2")).toString(), QString::fromStdString((f.dir / "a.dcm").string()));
    // Two entries were left when the list was saved, so no third key may exist.
    EXPECT_FALSE(fresh.contains(QStringLiteral("Demo/Recent File List/File3")));
}

TEST(SdiFrame, OneDocumentAtATimeWithAFourEntryList) {
    Fixture f;
    appframe::ProfileStore store(QStringLiteral("Maker"), QStringLiteral("Single"), QStringLiteral("Single"));
    appframe::RecentFileList recent(store, 4);
    recent.Load();
    f.docs.SetRecentFileList(&recent);
    appframe::SdiFrame frame(f.docs, f.commands);
    QStringList opened;
    for (const char* name : {"1.dcm", "2.dcm", "3.cap", "4.dcm", "5.dcm"}) {
        // Prepending keeps the newest first, the same order as Entries().
        opened.prepend(f.File(name));
        ASSERT_NE(f.docs.OpenDocumentFile(opened.first()), nullptr);
    }
    // Five files were opened into a list of four, so 1.dcm, the oldest, has dropped out.
    EXPECT_EQ(recent.Entries(), opened.mid(0, 4));
    EXPECT_EQ(frame.windowTitle(), QStringLiteral("Demo - 5.dcm"));
    // The sum runs over both templates because 3.cap belongs to the other one: each open must
    // close the previous document even when the template changes.
    EXPECT_EQ(f.dicom->Documents().size() + f.capture->Documents().size(), 1);
    f.docs.SetRecentFileList(nullptr);
}

TEST(CommandMap, RoutesToTheFirstHandlerAndDisablesUnhandled) {
    Fixture f;
    appframe::MdiFrame frame(f.docs, f.commands, 128);
    appframe::CommandTarget app;
    frame.SetAppTarget(&app);
    // The route is a function and not a fixed list, so the document opened further down is
    // included when a command is looked up.
    f.commands.SetRoute([&frame] { return frame.Route(); });
    QAction* save = f.commands.Add(1, QStringLiteral("&Save"), QKeySequence(QStringLiteral("Ctrl+S")));
    QAction* about = f.commands.Add(2, QStringLiteral("&About"));
    QAction* none = f.commands.Add(3, QStringLiteral("Nobody"));
    QAction* check = f.commands.Add(4, QStringLiteral("Check"), {}, true);
    QStringList calls;
    app.Commands().On(1, [&] { calls << "app-save"; });
    app.Commands().On(2, [&] { calls << "app-about"; });
    // The handler flips this variable and the update handler copies it into the action, so the
    // check mark follows the program's state.
    bool checked = true;
    app.Commands().On(4, [&] { checked = !checked; });
    app.Commands().OnUpdate(4, [&](appframe::CmdUI& ui) { ui.checked = checked; });

    Document* doc = f.docs.OpenDocumentFile(f.File("x.dcm"));
    // The application handles command 1 too, but the document comes earlier in the route, so
    // "doc-save" is the one call made for it.
    doc->Commands().On(1, [&] { calls << "doc-save"; });
    // Enabled and checked states are worked out here; command 3 has no handler on the route and is
    // disabled.
    f.commands.UpdateAll();
    EXPECT_TRUE(save->isEnabled());
    EXPECT_FALSE(none->isEnabled());
    EXPECT_TRUE(check->isChecked());
    save->trigger();
    about->trigger();
    check->trigger();
    EXPECT_EQ(calls, (QStringList{"doc-save", "app-about"}));
    EXPECT_FALSE(check->isChecked());  // refreshed after the command
    EXPECT_EQ(save->shortcut(), QKeySequence(QStringLiteral("Ctrl+S")));
}

TEST(MdiFrame, DroppedFileOpensAndPanesById) {
    Fixture f;
    appframe::MdiFrame frame(f.docs, f.commands, 128);
    const int first = frame.AddPane(61250, QStringLiteral("IP Address:  "));
    frame.AddPane(61252, QString(31, QLatin1Char(' ')));
    // Panes are looked up by id but addressed by index, so SetPaneText and Pane take the position
    // and not 61252.
    EXPECT_EQ(frame.PaneIndex(61252), first + 1);
    frame.SetPaneText(first + 1, QStringLiteral("10.0.0.1"));
    EXPECT_EQ(frame.Pane(first + 1)->text(), QStringLiteral("10.0.0.1"));

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(f.File("dropped.DCM"))});
    // The drop data goes straight to the handler, without a drag event. The upper-case extension
    // still leads to the DICOM template.
    EXPECT_TRUE(frame.HandleDrop(&data));
    ASSERT_EQ(frame.Children().size(), 1);
    EXPECT_EQ(frame.ActiveChild()->GetDocument()->Template(), f.dicom);
}

}  // namespace
