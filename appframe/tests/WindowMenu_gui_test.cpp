// The Window menu of an MDI frame, opened and chosen from with the mouse: its own items, then the
// open windows in the order they were opened, the active one checked.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTest>

#include <memory>
#include <string>

#include "appframe/Boxes.h"
#include "appframe/ChildFrame.h"
#include "appframe/CommandMap.h"
#include "appframe/DocManager.h"
#include "appframe/DocTemplate.h"
#include "appframe/Document.h"
#include "appframe/MdiFrame.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/Screenshot.h"
#include "appframe/testkit/TempSettings.h"
#include "testsupport/Oracle.h"

namespace {

using appframe::testkit::WaitFor;

class TestView : public QLabel, public appframe::CommandTarget {
public:
    explicit TestView(appframe::Document* d) : QLabel(d->Title()) {}
};

// Clicks the menu bar's menu of that title open and returns it once shown.
QMenu* OpenMenu(QMenuBar* bar, const QString& title) {
    for (QAction* a : bar->actions()) {
        if (a->text() != title || a->menu() == nullptr) continue;
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(a).center());
        QMenu* menu = a->menu();
        return WaitFor([menu] { return menu->isVisible(); }) ? menu : nullptr;
    }
    return nullptr;
}

QStringList Texts(const QMenu* menu) {
    QStringList texts;
    for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text() + (a->isChecked() ? QStringLiteral(" [x]") : QString()));
    return texts;
}

TEST(WindowMenu, ListsTheOpenWindowsAndActivatesTheChosenOne) {
    appframe::testkit::TempSettings settings;
    testsupport::TempDir dir;
    appframe::DocManager docs;
    appframe::CommandMap commands;
    appframe::SetAppTitle(QStringLiteral("Demo"));
    docs.AddTemplate(std::make_unique<appframe::DocTemplate>(
        129, QStringLiteral("\nDemo\nCapture\nCapture(*.cap)\n.cap\nDemo.Capture\nDemo Capture"), [] { return new appframe::Document; },
        [](appframe::Document* d) { return new TestView(d); }));
    appframe::MdiFrame frame(docs, commands, 128);
    QPointer<QMenu> window;
    for (int id : {128, 129}) {
        frame.SetMenuBuilder(id, [&frame, &window](QMenuBar* bar) {
            bar->addMenu(QStringLiteral("&File"));
            window = bar->addMenu(QStringLiteral("&Window"));
            window->addAction(QStringLiteral("&Cascade"), frame.Area(), &QMdiArea::cascadeSubWindows);
            window->addAction(QStringLiteral("&Tile"), frame.Area(), &QMdiArea::tileSubWindows);
            frame.AddWindowList(window);
        });
    }
    frame.RebuildMenu();
    frame.resize(800, 600);
    frame.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));

    // No window open: only the menu's own items.
    QMenu* menu = OpenMenu(frame.menuBar(), QStringLiteral("&Window"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Texts(menu), (QStringList{QStringLiteral("&Cascade"), QStringLiteral("&Tile")}));
    menu->close();

    for (const char* name : {"a&b.cap", "second.cap", "third.cap"}) {
        testsupport::WriteFile(dir / name, "bytes");
        ASSERT_NE(docs.OpenDocumentFile(QString::fromStdString((dir / name).string())), nullptr);
    }
    ASSERT_EQ(frame.Children().size(), 3);
    ASSERT_EQ(frame.ActiveChild()->GetDocument()->Title(), QStringLiteral("third.cap"));

    menu = OpenMenu(frame.menuBar(), QStringLiteral("&Window"));
    ASSERT_NE(menu, nullptr);
    // In the order opened, "&" of a title shown as itself.
    EXPECT_EQ(Texts(menu), (QStringList{QStringLiteral("&Cascade"), QStringLiteral("&Tile"), QStringLiteral("-"),
                                        QStringLiteral("&1 a&&b.cap"), QStringLiteral("&2 second.cap"),
                                        QStringLiteral("&3 third.cap [x]")}));
    appframe::testkit::GrabToPng(menu, QStringLiteral("appframe_window_menu"));
    QAction* first = menu->actions().value(3);
    ASSERT_NE(first, nullptr);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(first).center());
    ASSERT_TRUE(WaitFor([&] { return frame.ActiveChild() != nullptr && frame.ActiveChild()->GetDocument()->Title() == QStringLiteral("a&b.cap"); }));

    // Opened again after a window closed: the list follows, without the entries of before.
    frame.Children().last()->close();  // the bottom-most: "second.cap" (a&b.cap is on top now)
    ASSERT_TRUE(WaitFor([&] { return frame.Children().size() == 2; }));
    menu = OpenMenu(frame.menuBar(), QStringLiteral("&Window"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Texts(menu).size(), 5);
    EXPECT_EQ(Texts(menu).value(3), QStringLiteral("&1 a&&b.cap [x]"));
    // Keys choose too: "2" is the second window listed.
    QTest::keyClick(menu, Qt::Key_2);
    ASSERT_TRUE(WaitFor([&] { return frame.ActiveChild() != nullptr && frame.ActiveChild()->GetDocument()->Title() != QStringLiteral("a&b.cap"); }));
    EXPECT_FALSE(menu->isVisible());

    // Tile and Cascade of windows larger than the frame leaves them room for keep the frame's
    // size: the area scrolls to them instead of growing the frame off the screen.
    for (appframe::ChildFrame* child : frame.Children()) child->setMinimumSize(700, 560);
    for (int i = 0; i < 3; ++i) {
        testsupport::WriteFile(dir / ("more" + std::to_string(i) + ".cap"), "bytes");
        ASSERT_NE(docs.OpenDocumentFile(QString::fromStdString((dir / ("more" + std::to_string(i) + ".cap")).string())), nullptr);
        frame.Children().last()->setMinimumSize(700, 560);
    }
    const QSize before = frame.size();
    frame.Area()->tileSubWindows();
    QTest::qWait(50);
    EXPECT_EQ(frame.size(), before);
    frame.Area()->cascadeSubWindows();
    QTest::qWait(50);
    EXPECT_EQ(frame.size(), before);
}

}  // namespace
