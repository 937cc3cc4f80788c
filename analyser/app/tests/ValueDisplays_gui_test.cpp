// The painted cells of an element tree and what their clicks open: the "..." marker of a
// shortened value opens Hex Display (its bytes, a drag selection, Save) or Text Display, the
// marker of shortened remarks opens the remarks; widened columns lose the marker. A PDU's Hex
// Display holds the PDU's bytes as tshark reads them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetricsF>
#include <QPointer>
#include <QScrollBar>
#include <QHeaderView>
#include <QMdiArea>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "analyser/app/CElementTreeWnd.h"
#include "analyser/app/CHexDumpCtrl.h"
#include "analyser/app/CValueDisplayDlg.h"
#include "analyser/app/WindowApp.h"
#include "appframe/Boxes.h"
#include "appframe/FileDialogs.h"
#include "appframe/testkit/ModalDriver.h"
#include "appframe/testkit/QtPrinters.h"
#include "appframe/testkit/Screenshot.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;
using appframe::testkit::GrabToPng;
using appframe::testkit::WaitFor;

namespace {

template <class T>
std::vector<T*> Open() {
    std::vector<T*> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* t = qobject_cast<T*>(w); t != nullptr && t->isVisible()) out.push_back(t);
    }
    return out;
}

// A tree with the analysis pages' columns and a few records.
struct Tree {
    std::unique_ptr<sondrel::CElementTreeWnd> wnd;
    ElementTreeHandle bytesRow, textRow, errorRow;
    std::vector<uint8_t> bytes;
    Tree() {
        sondrel::RegisterResources();
        wnd = std::make_unique<sondrel::CElementTreeWnd>(
            QStringList{QStringLiteral("Item"), QStringLiteral("VR"), QStringLiteral("Content"), QStringLiteral("Direction"),
                        QStringLiteral("Error")},
            QList<int>{200, 40, 200, 40, 150});
        ElementTreeModel& m = wnd->Records();
        for (int i = 0; i < 20; ++i) bytes.push_back(static_cast<uint8_t>(i * 13 + 1));
        bytesRow = m.InsertItem(nullptr, "(0009, 0010) Private bytes", "", 1, "");
        m.SetItemBytes(bytesRow, bytes.data(), static_cast<int32_t>(bytes.size()), "");
        textRow = m.InsertItem(nullptr, "(0008, 1030) Study Description", std::string(120, 'W') + " the end", 0, "");
        errorRow = m.InsertItem(nullptr, "(0010, 0010) Patient's Name", "DOE^JOHN", 1,
                                "Value length exceeds the maximum of its VR; remark continues to the end");
        wnd->resize(720, 200);
        wnd->show();
        QApplication::processEvents();
        // The columns widen to the rows shown; narrowed again as a user drags them.
        for (int c = 0; c < 5; ++c) wnd->header()->resizeSection(c, QList<int>{200, 40, 200, 40, 150}[c]);
        (void)wnd->grab();  // paints every row: the markers are decided there
    }
    QRect Cell(ElementTreeHandle item, int column) const { return wnd->visualRect(wnd->Model().IndexOf(item, column)); }
    // A click in the last 8 pixels of the cell, where the marker is.
    void ClickMarker(ElementTreeHandle item, int column) const {
        const QRect r = Cell(item, column);
        QTest::mouseClick(wnd->viewport(), Qt::LeftButton, {}, QPoint(r.right() - 7, r.center().y()));
    }
};

// With the focus in the hex display, the arrows, the page keys, Home and End scroll it and
// Escape closes its window; each offset is drawn whole.
TEST(ValueDisplays, HexDisplayKeysScrollAndEscapeCloses) {
    std::vector<uint8_t> bytes(0x10000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    auto* hex = new sondrel::CHexDisplayDlg(nullptr);
    hex->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<sondrel::CHexDisplayDlg> alive(hex);
    sondrel::CHexDumpCtrl* ctrl = hex->HexCtrl();
    ctrl->SetBytes(bytes.data(), static_cast<int64_t>(bytes.size()));
    hex->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(hex));
    hex->activateWindow();
    ctrl->setFocus();
    ASSERT_TRUE(WaitFor([&] { return ctrl->hasFocus(); }));
    QScrollBar* bar = ctrl->verticalScrollBar();
    const int page = bar->pageStep();
    ASSERT_GT(page, 1);
    QTest::keyClick(ctrl, Qt::Key_Down);
    EXPECT_EQ(bar->value(), 1);
    EXPECT_EQ(ctrl->Layout().Top(), 16);
    QTest::keyClick(ctrl, Qt::Key_PageDown);
    EXPECT_EQ(bar->value(), 1 + page);
    QTest::keyClick(ctrl, Qt::Key_Up);
    EXPECT_EQ(bar->value(), page);
    QTest::keyClick(ctrl, Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_EQ(ctrl->Bytes(), bytes);  // keys change nothing
    // The offsets' column holds "0000FFF0" whole in the control's font.
    const QFontMetricsF metrics(ctrl->font());
    EXPECT_GE(8 * ctrl->CharWidth(), metrics.horizontalAdvance(QStringLiteral("0000FFF0")));
    GrabToPng(hex, QStringLiteral("sondrel_hex_display_end"));
    QTest::keyClick(ctrl, Qt::Key_Home);
    EXPECT_EQ(bar->value(), 0);
    QTest::keyClick(ctrl, Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([&] { return alive.isNull() || !alive->isVisible(); }));
    if (alive) delete alive.data();
}

TEST(ValueDisplays, MarkersOpenHexAndTextDisplaysAndSaveWritesTheBytes) {
    appframe::SetAppTitle(QStringLiteral("Sondrel"));
    appframe::BoxInterceptor boxes;
    Tree t;
    ASSERT_EQ(t.bytesRow->Record()->contentTruncated, 1);  // 40 hex digits do not fit 200 pixels
    ASSERT_EQ(t.textRow->Record()->contentTruncated, 1);
    ASSERT_EQ(t.errorRow->Record()->errorTruncated, 1);
    EXPECT_EQ(t.errorRow->Record()->contentTruncated, 0);
    GrabToPng(t.wnd.get(), QStringLiteral("sondrel_tree_cells"));

    // The hex value: all 20 bytes in two rows.
    t.ClickMarker(t.bytesRow, 2);
    ASSERT_EQ(Open<sondrel::CHexDisplayDlg>().size(), 1u);
    sondrel::CHexDisplayDlg* hex = Open<sondrel::CHexDisplayDlg>()[0];
    EXPECT_EQ(hex->windowTitle(), QStringLiteral("Hex Display"));
    EXPECT_EQ(hex->HexCtrl()->Bytes(), t.bytes);
    // A drag from the 3rd to the 10th byte in the hexadecimal column selects bytes 3-10 there.
    sondrel::CHexDumpCtrl* ctrl = hex->HexCtrl();
    const int cw = ctrl->CharWidth();
    const int y = ctrl->LineHeight() / 2;
    QWidget* port = ctrl->viewport();
    QTest::mousePress(port, Qt::LeftButton, {}, QPoint((10 + 2 * 3) * cw + 1, y));
    QMouseEvent move(QEvent::MouseMove, QPointF((10 + 9 * 3 + 1) * cw + 1, y), port->mapToGlobal(QPointF((10 + 9 * 3 + 1) * cw + 1, y)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(port, &move);
    QTest::mouseRelease(port, Qt::LeftButton, {}, QPoint((10 + 9 * 3 + 1) * cw + 1, y));
    EXPECT_EQ(ctrl->Layout().SelectionLower(), 2);
    EXPECT_EQ(ctrl->Layout().SelectionUpper(), 10);
    EXPECT_TRUE(ctrl->Layout().Highlighted(2, true));
    EXPECT_FALSE(ctrl->Layout().Highlighted(2, false));
    GrabToPng(hex, QStringLiteral("sondrel_hex_display"));

    // Save writes exactly the bytes; a target that cannot be written says so by name.
    testsupport::TempDir dir;
    {
        appframe::ScriptedPaths paths;
        paths.Push(QString::fromStdString((dir / "value.hex").string()));
        paths.Push(QString::fromStdString((dir / "missing" / "value.hex").string()));
        hex->SaveButton()->click();
        hex->SaveButton()->click();
        ASSERT_EQ(paths.Asked().size(), 2u);
        EXPECT_EQ(paths.Asked()[0].defaultExtension, QStringLiteral("hex"));
    }
    const std::string written = testsupport::ReadFile(dir / "value.hex");
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), t.bytes);
    ASSERT_EQ(boxes.Records().size(), 1u);
    EXPECT_EQ(boxes.Records()[0].caption, QStringLiteral("Sondrel Error"));
    EXPECT_TRUE(boxes.Records()[0].text.contains(QStringLiteral("missing/value.hex")));

    // Exit closes and frees the window.
    QPointer<sondrel::CHexDisplayDlg> gone(hex);
    hex->ExitButton()->click();
    ASSERT_TRUE(WaitFor([&] { return gone.isNull(); }));

    // The long text and the long remark open Text Display with the whole text.
    t.ClickMarker(t.textRow, 2);
    t.ClickMarker(t.errorRow, 4);
    std::vector<QString> texts;
    for (sondrel::CTextDisplayDlg* d : Open<sondrel::CTextDisplayDlg>()) texts.push_back(d->Edit()->toPlainText());
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<QString>{QStringLiteral("Value length exceeds the maximum of its VR; remark continues to the end"),
                                           QString(120, QLatin1Char('W')) + QStringLiteral(" the end")}));
    if (!Open<sondrel::CTextDisplayDlg>().empty()) GrabToPng(Open<sondrel::CTextDisplayDlg>()[0], QStringLiteral("sondrel_text_display"));

    // A click beside the marker opens nothing; a widened Error column has no marker left.
    const QRect error = t.Cell(t.errorRow, 4);
    QTest::mouseClick(t.wnd->viewport(), Qt::LeftButton, {}, QPoint(error.right() - 30, error.center().y()));
    EXPECT_EQ(Open<sondrel::CTextDisplayDlg>().size(), 2u);
    t.wnd->header()->resizeSection(4, 900);
    t.wnd->resize(1600, 200);
    (void)t.wnd->grab();
    EXPECT_EQ(t.errorRow->Record()->errorTruncated, 0);
    t.ClickMarker(t.errorRow, 4);
    EXPECT_EQ(Open<sondrel::CTextDisplayDlg>().size(), 2u);

    // The display windows close with their tree.
    t.wnd.reset();
    QApplication::processEvents();
    EXPECT_TRUE(Open<sondrel::CTextDisplayDlg>().empty());
}

}  // namespace
