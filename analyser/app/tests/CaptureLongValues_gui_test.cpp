// A connection window holds long binary values by their first bytes only: what it shows of
// them, edits and the bytes of PDVs that span several segments are read from the capture when
// needed, and come out whole.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstdint>
#include <vector>

#include "analyser/app/CElementTreeWnd.h"
#include "analyser/app/CHexDumpCtrl.h"
#include "analyser/app/CPgPDU.h"
#include "analyser/app/CPgServiceElement.h"
#include "analyser/app/CValueDisplayDlg.h"
#include "analyser/app/ElementTreeEditing.h"
#include "analyser/app/TreeFinder.h"
#include "analyser/app/tests/CaptureWindowsFixture.h"
#include "analyser/app/tests/ServiceElementEdits.h"
#include "analyser/presentation/ItemMessage.h"

using namespace capwin;

namespace {

// The bytes the one open value display shows (the dialog is closed).
std::vector<uint8_t> DisplayedBytes() {
    std::vector<uint8_t> bytes;
    int shown = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<sondrel::CHexDisplayDlg*>(w);
        if (d == nullptr || !d->isVisible()) continue;
        ++shown;
        bytes = d->HexCtrl()->Bytes();
        d->close();
    }
    QApplication::processEvents();
    EXPECT_EQ(shown, 1);
    return bytes;
}

// The pixels the fixture script wrote: 192 x 192 little endian 16-bit values.
std::vector<uint8_t> FixturePixels() {
    std::vector<uint8_t> out;
    for (int y = 0; y < 192; ++y) {
        for (int x = 0; x < 192; ++x) {
            const int v = (x * 37 + y * 91) % 4096;
            out.push_back(static_cast<uint8_t>(v));
            out.push_back(static_cast<uint8_t>(v >> 8));
        }
    }
    return out;
}

template <typename Test>
ElementTreeHandle FindRow(sondrel::CElementTreeWnd* tree, Test test) {
    serviceedit::ExpandTopRows(tree);
    for (ElementTreeHandle n = sondrel::NextInTreeOrder(tree->Records().Root()); n != nullptr; n = sondrel::NextInTreeOrder(n)) {
        if (n->Record() != nullptr && test(*n->Record())) return n;
    }
    return nullptr;
}

TEST_F(CaptureWindows, LongValuesAndPdvsSpanningSegmentsAreDisplayedWhole) {
    sondrel::CKelvoZeptDoc* doc = Open(Assoc("store_large.pcap"));
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == 1; }));
    sondrel::CChildFrame* window = Windows()[0];
    const std::vector<uint8_t> pixels = FixturePixels();

    // The pixel data's value row: held by its first bytes until it is displayed.
    sondrel::CElementTreeWnd* tree = window->Sheet()->ServiceElementPage()->Tree();
    ElementTreeHandle value = FindRow(tree, [&](const ElementTreeItem& r) {
        return r.hexDisplay != 0 && r.pduRange == 0 && r.valueLength == static_cast<int32_t>(pixels.size());
    });
    ASSERT_NE(value, nullptr);
    DimseMessage* message = ItemMessage(value);
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->dataSetValuesShown);
    const auto* held = static_cast<const uint8_t*>(value->Record()->value);
    EXPECT_TRUE(std::vector<uint8_t>(held, held + 256) == std::vector<uint8_t>(pixels.begin(), pixels.begin() + 256));
    EXPECT_FALSE(std::vector<uint8_t>(held, held + pixels.size()) == pixels);
    tree->RunCellAction(sondrel::CellAction::ValueDisplay, value);
    EXPECT_TRUE(DisplayedBytes() == pixels);
    EXPECT_FALSE(message->dataSetValuesShown) << "kept whole once shown";
    EXPECT_TRUE(std::vector<uint8_t>(held, held + pixels.size()) == pixels) << "filled in place: the row's pointer holds";

    // The PDU page: a PDV that spans two segments (first in its PDU); its value row shows the
    // PDU's bytes from the PDV's value on.
    sondrel::CElementTreeWnd* pdus = window->Sheet()->PduPage()->Tree();
    // A P-DATA-TF's fields are made when it is expanded, and go again when it is collapsed.
    sondrel::ElementItemModel& rows = pdus->Model();
    ASSERT_GT(rows.rowCount(), 3);
    const QModelIndex data = rows.index(3, 0);
    ASSERT_TRUE(rows.Node(data)->Record()->label.rfind("P-DATA-TF", 0) == 0) << rows.Node(data)->Record()->label;
    EXPECT_TRUE(rows.hasChildren(data));
    EXPECT_EQ(rows.rowCount(data), 0);
    const size_t items = pdus->Records().ItemCount();
    pdus->expand(data);
    EXPECT_GT(rows.rowCount(data), 3);
    pdus->collapse(data);
    ASSERT_TRUE(WaitFor([&] { return rows.rowCount(data) == 0; }));
    EXPECT_EQ(pdus->Records().ItemCount(), items);
    serviceedit::ExpandTopRows(pdus);
    ElementTreeHandle pdv = nullptr;
    for (ElementTreeHandle n = sondrel::NextInTreeOrder(pdus->Records().Root()); n != nullptr && pdv == nullptr;
         n = sondrel::NextInTreeOrder(n)) {
        const ElementTreeItem* r = n->Record();
        const auto* record = r != nullptr && r->pduRange == 2 ? static_cast<const PdvRecord*>(r->value) : nullptr;
        if (record != nullptr && record->pieces.size() > 1 && n->Parent()->Row() == 0) pdv = n;
    }
    ASSERT_NE(pdv, nullptr) << "no PDV of the capture spans two segments";
    ElementTreeHandle pduRoot = pdv->Parent()->Parent()->Parent();
    ASSERT_EQ(pduRoot->Record()->pduRange, 1);
    pdus->RunCellAction(sondrel::CellAction::ValueDisplay, pduRoot);
    const std::vector<uint8_t> pdu = DisplayedBytes();
    ASSERT_GE(pdu.size(), 12u + static_cast<size_t>(pdv->Record()->valueLength));
    pdus->RunCellAction(sondrel::CellAction::ValueDisplay, pdv);
    EXPECT_TRUE(DisplayedBytes() == std::vector<uint8_t>(pdu.begin() + 12, pdu.begin() + 12 + pdv->Record()->valueLength));
}

}  // namespace
