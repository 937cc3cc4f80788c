// The status bar's panes on a narrowing strip: panes give way by importance, lowest first and a
// whole level at a time; the stretch (message) pane is never hidden; no pane shown is cut by the
// strip's edge, and a text wider than its pane is elided.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QTest>

#include <vector>

#include "appframe/PaneStrip.h"

namespace {

using appframe::PaneLabel;
using appframe::PaneStrip;

// Panes of fixed widths (gaps of 4 after each): A 50 (importance 0), B 100 (1), the message
// (stretch, keeping 80), C 100 (1), D 100 (2). All take 450; without A 396; D and the message
// alone 188; the message alone 84.
struct Strip {
    PaneStrip strip;
    PaneLabel* a = new PaneLabel;
    PaneLabel* b = new PaneLabel;
    PaneLabel* message = new PaneLabel;
    PaneLabel* c = new PaneLabel;
    PaneLabel* d = new PaneLabel;

    Strip() {
        a->setMinimumWidth(50);
        b->setMinimumWidth(100);
        c->setMinimumWidth(100);
        d->setMinimumWidth(100);
        strip.AddPane(a, 0);
        strip.AddPane(b, 1);
        strip.AddStretchPane(message, 80);
        strip.AddPane(c, 1);
        strip.AddPane(d, 2);
        strip.resize(600, 24);
        strip.show();
    }
    std::vector<bool> Shown() const {
        std::vector<bool> shown;
        for (const QLabel* pane : {a, b, message, c, d}) shown.push_back(pane->isVisibleTo(&strip));
        return shown;
    }
};

TEST(PaneStrip, PanesGiveWayByImportanceAndTheMessagePaneStays) {
    Strip s;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.strip));
    const QString longMessage = QString(40, QLatin1Char('m'));
    s.message->setText(longMessage);
    struct Case {
        int width;
        std::vector<bool> shown;  // A, B, message, C, D
    };
    const Case cases[] = {
        {600, {true, true, true, true, true}},      // room to spare
        {450, {true, true, true, true, true}},      // exactly all
        {449, {false, true, true, true, true}},     // A, the least important, first
        {396, {false, true, true, true, true}},     // exactly all but A
        {395, {false, false, true, false, true}},   // B and C together: one level
        {188, {false, false, true, false, true}},   // exactly D and the message
        {187, {false, false, true, false, false}},  // the message alone
        {30, {false, false, true, false, false}},   // narrower than the message's room
        {600, {true, true, true, true, true}},      // wide again: all come back
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        s.strip.resize(c.width, 24);
        EXPECT_EQ(s.Shown(), c.shown);
        for (const QLabel* pane : {s.a, s.b, s.message, s.c, s.d}) {
            if (!pane->isVisibleTo(&s.strip)) continue;
            EXPECT_TRUE(s.strip.rect().contains(pane->geometry())) << pane->x() << "+" << pane->width();
            if (pane != s.message) {
                EXPECT_EQ(pane->width(), pane->minimumWidth());
            }
        }
        // The message is whole where its pane is wide enough for it, elided where not.
        const bool fits = s.message->fontMetrics().horizontalAdvance(longMessage) <= s.message->contentsRect().width();
        EXPECT_EQ(s.message->ShownText() == longMessage, fits);
        if (!fits) {
            EXPECT_TRUE(s.message->ShownText().endsWith(QChar(0x2026))) << s.message->ShownText().toStdString();
        }
    }
}

// A text set later that is wider than its pane is drawn elided, not cut mid-way.
TEST(PaneStrip, TextWiderThanItsPaneIsElided) {
    Strip s;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&s.strip));
    s.d->setText(QStringLiteral("255.255.255.255 and a good deal more than the pane holds"));
    EXPECT_EQ(s.d->width(), 100);
    EXPECT_NE(s.d->ShownText(), s.d->text());
    EXPECT_TRUE(s.d->ShownText().endsWith(QChar(0x2026)));
    EXPECT_LE(s.d->fontMetrics().horizontalAdvance(s.d->ShownText()), s.d->contentsRect().width());
    s.d->setText(QStringLiteral("104"));
    EXPECT_EQ(s.d->ShownText(), QStringLiteral("104"));
}

}  // namespace
