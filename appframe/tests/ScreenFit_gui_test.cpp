// Windows fitted to the screen's usable area: the rectangle worked out for a window (worked by
// hand from the rule: no larger than the area less the frame unless the minimum is larger, then
// moved inside with the title bar kept on screen), real windows shown on the test screen, and the
// scrolling page of the sheets.
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <ostream>

#include "appframe/ScreenFit.h"
#include "appframe/ScrollingPane.h"

void PrintTo(const QRect& r, std::ostream* os) { *os << r.x() << ',' << r.y() << ' ' << r.width() << 'x' << r.height(); }

namespace {

using appframe::FitInside;

TEST(ScreenFit, RectangleOfAWindowInTheUsableArea) {
    const QRect laptop(0, 0, 1366, 768);
    const QMargins frame(4, 30, 4, 4);
    struct Case {
        const char* what;
        QRect geometry;
        QMargins frame;
        QSize minimum;
        QRect available;
        QRect fitted;
    };
    const Case cases[] = {
        {"fits: unchanged", {100, 100, 600, 400}, frame, {0, 0}, laptop, {100, 100, 600, 400}},
        {"too wide and too tall: the area less the frame, at its corner", {50, 60, 1429, 800}, frame, {0, 0}, laptop,
         {4, 30, 1358, 734}},
        {"past the right and bottom edges: moved back", {1000, 600, 600, 400}, frame, {0, 0}, laptop, {762, 364, 600, 400}},
        {"above and left of the area: title bar brought in", {-200, -50, 600, 400}, frame, {0, 0}, laptop, {4, 30, 600, 400}},
        {"minimum larger than the area: minimum kept, title bar on screen", {300, 300, 1000, 500}, frame, {1500, 900}, laptop,
         {4, 30, 1500, 900}},
        {"area below a panel on a second screen", {1400, 0, 800, 1100}, {}, {0, 0}, {1366, 24, 1280, 1000},
         {1400, 24, 800, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FitInside(c.geometry, c.frame, c.minimum, c.available), c.fitted);
    }
}

// A dialog laid out larger than the test screen opens inside it; one that fits keeps its size
// and place; a maximised window is left alone.
TEST(ScreenFit, WindowsShownAreFittedToTheirScreen) {
    appframe::KeepWindowsOnScreen();
    const QRect available = QApplication::primaryScreen()->availableGeometry();
    QDialog large;
    large.resize(available.width() + 300, available.height() + 200);
    large.move(available.topLeft() + QPoint(40, 40));
    large.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&large));
    EXPECT_TRUE(available.contains(large.frameGeometry()));
    EXPECT_LT(large.width(), available.width());

    QDialog small;
    small.resize(200, 100);
    small.move(available.topLeft() + QPoint(80, 90));
    small.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&small));
    EXPECT_EQ(small.size(), QSize(200, 100));
    EXPECT_EQ(small.pos(), available.topLeft() + QPoint(80, 90));

    QWidget maximised;
    maximised.showMaximized();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&maximised));
    EXPECT_TRUE(maximised.isMaximized());
}

// The pane asks for the whole page, can be made small, and scrolls the page then.
TEST(ScreenFit, ScrollingPaneAsksForTheWholePageAndScrollsWhenSmaller) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* wide = new QLabel(QString(120, QLatin1Char('w')));
    layout->addWidget(wide);
    for (int i = 0; i < 30; ++i) layout->addWidget(new QLabel(QStringLiteral("line %1").arg(i)));
    appframe::ScrollingPane pane(page);
    const QSize whole = page->minimumSizeHint();
    EXPECT_GE(pane.sizeHint().width(), whole.width());
    EXPECT_GE(pane.sizeHint().height(), whole.height());
    EXPECT_LT(pane.minimumSizeHint().width(), whole.width());
    EXPECT_LT(pane.minimumSizeHint().height(), whole.height());
    pane.resize(pane.minimumSizeHint());
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    // The page keeps its own minimum inside the smaller pane: cut by nothing, only scrolled.
    EXPECT_GE(page->width(), whole.width());
    EXPECT_GE(page->height(), whole.height());
    EXPECT_GE(wide->width(), wide->sizeHint().width());
}

// A column scrolled only up and down keeps its whole width (room for the bar beside it) and can
// be made shorter than the page; a strip scrolled only from side to side keeps its whole height;
// scrolled both ways a pane can be made narrower and shorter.
TEST(ScreenFit, ScrollingPaneScrollsOnlyTheWayItIsMadeFor) {
    using Scroll = appframe::ScrollingPane::Scroll;
    struct Case {
        const char* what;
        Scroll scroll;
        Qt::Orientation lined;  // how the page's controls are lined up
        bool narrower;
        bool shorter;
    };
    const Case cases[] = {
        {"column, both ways", Scroll::Both, Qt::Vertical, true, true},
        {"column, vertically", Scroll::Vertically, Qt::Vertical, false, true},
        {"strip, both ways", Scroll::Both, Qt::Horizontal, true, true},
        {"strip, horizontally", Scroll::Horizontally, Qt::Horizontal, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto* page = new QWidget;
        auto* layout = new QBoxLayout(c.lined == Qt::Vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, page);
        for (int i = 0; i < 12; ++i) {
            auto* control = new QLabel(QStringLiteral("control %1").arg(i));
            control->setFixedSize(c.lined == Qt::Vertical ? QSize(400, 60) : QSize(120, 300));
            layout->addWidget(control);
        }
        appframe::ScrollingPane pane(page, nullptr, c.scroll);
        const QSize whole = page->minimumSizeHint();
        EXPECT_EQ(pane.minimumSizeHint().width() < whole.width(), c.narrower);
        EXPECT_EQ(pane.minimumSizeHint().height() < whole.height(), c.shorter);
        pane.resize(pane.minimumSizeHint());
        pane.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
        if (!c.narrower) {
            EXPECT_FALSE(pane.horizontalScrollBar()->isVisible());
            EXPECT_GE(pane.viewport()->width(), whole.width());
        }
        if (!c.shorter) {
            EXPECT_FALSE(pane.verticalScrollBar()->isVisible());
            EXPECT_GE(pane.viewport()->height(), whole.height());
        }
    }
}

}  // namespace
