// The cell rules of the element trees and the hex dump layout, with a width of one unit (or
// eight pixels) per character: fitting texts, icon places, click zones, rows, the hit test,
// selections and scrolling.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyser/app/HexDumpLayout.h"
#include "analyser/app/TreeCellRules.h"
#include "analyser/presentation/ElementTreeModel.h"

namespace {

using namespace sondrel;

// Every character 8 pixels wide (UTF-8 code points counted once).
int32_t Width8(std::string_view s) {
    int32_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80 ? 1 : 0;
    return n * 8;
}
int32_t Wide8(std::u16string_view s) { return static_cast<int32_t>(s.size()) * 8; }

TEST(TreeCells, TextAndWideCellRules) {
    struct Case {
        std::string text;
        int32_t w;
        bool ending;
        std::string shown;
        bool shortened;
    };
    const std::string hex80(160, 'A');  // the hex preview of 80 bytes
    const std::string hex79(158, 'B');
    const Case cases[] = {
        {"Patient", 64, true, "Patient", false},      // 56 <= 64 - 8
        {"Patients", 64, true, "Patien...", true},    // 64 > 56: "Patient" fits, one more goes
        {"Patients", 64, false, "Patien", true},      // without the ending: only the marker tells
        {"", 0, true, "", false},
        {hex80, 10000, false, hex80 + "...", false},  // cut at 160 with "..." before it is measured
        {hex79, 10000, false, hex79, false},
        {"\xC3\xA9t\xC3\xA9s", 32, false, "\xC3\xA9t", true},  // UTF-8 characters go whole
    };
    for (const Case& c : cases) {
        const FittedText fit = FitTextCell(c.text, c.w, c.ending, Width8);
        EXPECT_EQ(fit.text, c.shown) << c.text << " in " << c.w;
        EXPECT_EQ(fit.shortened, c.shortened) << c.text << " in " << c.w;
    }
    // Wide cells: wider than w - 8 is reported shortened; the text keeps the longest prefix that
    // fits w itself.
    const FittedWideText fits = FitWideCell(u"\u5C71\u7530^\u592A\u90CE", 40, Wide8);
    EXPECT_EQ(fits.text, u"\u5C71\u7530^\u592A\u90CE");
    EXPECT_TRUE(fits.shortened);  // 40 > 32
    const FittedWideText cut = FitWideCell(std::u16string(100, u'x'), 80, Wide8);
    EXPECT_EQ(cut.text, std::u16string(10, u'x'));
    EXPECT_TRUE(cut.shortened);
    EXPECT_FALSE(FitWideCell(u"abc", 40, Wide8).shortened);
}

// A label keeps its indented place while the column has room for it after the indentation;
// past that (a row nested 50 deep, 20 pixels a level, in a column capped at 480) the indentation
// gives way, down to the column's left edge, and the name shows.
TEST(TreeCells, DeepIndentationGivesWayToTheLabel) {
    struct Case {
        const char* what;
        int32_t indentedX, labelWidth, left, right;
        int32_t start;
    };
    const Case cases[] = {
        {"room after the indentation", 40, 100, 0, 480, 40},
        {"exactly room for label and margin", 370, 100, 0, 480, 370},
        {"indentation leaves too little: moved left", 400, 100, 0, 480, 370},
        {"depth 50 past the column's end", 1000, 100, 0, 480, 370},
        {"label wider than the column: from its left edge", 1000, 900, 0, 480, 0},
        {"column scrolled: its own left edge", 1000, 60, -200, 280, 210},
        {"empty label", 1000, 0, 0, 480, 470},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(LabelStart(c.indentedX, c.labelWidth, c.left, c.right), c.start);
    }
}

TEST(TreeCells, IconPlacesAndClickZones) {
    EXPECT_EQ(ContentColumn(false), 1);
    EXPECT_EQ(ContentColumn(true), 2);
    struct Icons {
        int32_t kind;
        int32_t w;
        std::vector<std::pair<int32_t, int32_t>> places;
    };
    const Icons icons[] = {{1, 100, {{149, 84}}}, {2, 100, {{187, 67}, {181, 84}}}, {3, 100, {{187, 84}}},
                           {4, 100, {{187, 67}, {149, 84}}}, {4, 20, {{187, 0}, {149, 4}}}, {0, 100, {}}};
    for (const Icons& c : icons) {
        std::vector<std::pair<int32_t, int32_t>> got;
        for (const IconPlace& p : IconPlaces(c.kind, c.w)) got.emplace_back(p.bitmap, p.x);
        EXPECT_EQ(got, c.places) << c.kind << " " << c.w;
    }
    EXPECT_EQ(MarkerX(100), 84);
    EXPECT_EQ(MarkerX(16), 0);

    // Content cell [200, 300), Error cell [400, 500).
    using A = CellAction;
    struct Click {
        int32_t kind, contentTruncated, errorTruncated, x;
        std::vector<A> actions;
    };
    const Click clicks[] = {
        {1, 0, 0, 299, {A::PictureViewer}}, {1, 0, 0, 285, {A::PictureViewer}}, {1, 0, 0, 284, {}},
        {1, 0, 0, 301, {}},                  {4, 0, 0, 290, {A::PictureViewer}}, {4, 0, 0, 284, {A::Save}},
        {4, 0, 0, 268, {A::Save}},           {4, 0, 0, 267, {}},                 {2, 0, 0, 290, {A::SrViewer}},
        {2, 0, 0, 270, {A::Save}},           {3, 0, 0, 290, {A::Save}},          {3, 0, 0, 270, {}},
        {0, 1, 0, 290, {A::ValueDisplay}},   {0, 1, 0, 280, {}},                 {0, 0, 0, 290, {}},
        {0, 0, 1, 490, {A::ErrorDisplay}},   {0, 0, 0, 490, {}},                 {0, 0, 1, 480, {}},
    };
    for (const Click& c : clicks) {
        ElementTreeItem item;
        item.actionKind = c.kind;
        item.contentTruncated = c.contentTruncated;
        item.errorTruncated = c.errorTruncated;
        EXPECT_EQ(ClickActions(item, c.x, 200, 100, 400, 100), c.actions) << c.kind << " at " << c.x;
    }
    // A narrow cell: the click must still lie right of its left edge.
    ElementTreeItem item;
    item.actionKind = 1;
    EXPECT_TRUE(ClickActions(item, 200, 200, 10, 0, 0).empty());
}

TEST(HexDump, RowsOfTwentyBytesAndPrintableCharacters) {
    std::vector<uint8_t> bytes(20);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i == 5 ? 127 : 'A' + i);
    bytes[1] = 31;
    bytes[2] = 32;
    bytes[3] = 126;
    EXPECT_EQ(HexDumpLayout::AddressText(0), "00000000");
    EXPECT_EQ(HexDumpLayout::AddressText(16), "00000010");
    EXPECT_EQ(HexDumpLayout::HexRow(bytes.data(), 16), "41 1F 20 7E 45 7F 47 48  49 4A 4B 4C 4D 4E 4F 50 ");
    EXPECT_EQ(HexDumpLayout::HexRow(bytes.data() + 16, 4), "51 52 53 54" + std::string(38, ' '));
    EXPECT_EQ(HexDumpLayout::HexRow(bytes.data() + 16, 4).size(), 49u);
    EXPECT_EQ(HexDumpLayout::CharRow(bytes.data(), 16), "A. ~E.GHIJKLMNOP");
    const uint8_t high[] = {0x80, 0xFF, 0x00};
    EXPECT_EQ(HexDumpLayout::CharRow(high, 3), "...");
}

TEST(HexDump, HitTestSelectionAndScrolling) {
    HexDumpLayout l;
    l.SetLength(20);
    l.SetMetrics(8, 16, 160);  // 10 rows fit, 20 bytes need 2: (20 + 8) / 16 + 1
    EXPECT_EQ(l.RowsPerPage(), 2);
    struct Hit {
        int32_t x, y;
        bool valid;
        int64_t address;
        HexDumpLayout::Mode mode;
    };
    const int cw = 8;
    const Hit hits[] = {
        {3 * cw, 4, true, 0, HexDumpLayout::Address},
        {3 * cw, 20, true, 16, HexDumpLayout::Address},
        {(10 + 2 * 3) * cw + 1, 4, true, 2, HexDumpLayout::HighDigit},    // the 3rd byte's high digit
        {(10 + 2 * 3 + 1) * cw + 1, 4, true, 2, HexDumpLayout::LowDigit}, // its low digit
        {(10 + 8 * 3 + 1) * cw, 4, true, 8, HexDumpLayout::HighDigit},    // the 9th byte, after the gap
        {(10 + 15 * 3 + 2) * cw, 20, true, 19, HexDumpLayout::LowDigit},  // the last byte's low digit, clamped
        {(61 + 9) * cw + 1, 4, true, 9, HexDumpLayout::Character},
        {(61 + 40) * cw, 4, false, 9, HexDumpLayout::Character},          // right of the columns
        {3 * cw, -1, false, 9, HexDumpLayout::Character},
        {3 * cw, 16 * 3, false, 9, HexDumpLayout::Character},             // below the last row
    };
    for (const Hit& h : hits) {
        EXPECT_EQ(l.HitTest(h.x, h.y), h.valid) << h.x << "," << h.y;
        EXPECT_EQ(l.CurrentAddress(), h.address) << h.x << "," << h.y;
        EXPECT_EQ(l.CaretMode(), h.mode) << h.x << "," << h.y;
    }
    // A drag over the 3rd to the 10th byte in the hexadecimal column highlights bytes 3-10 there.
    ASSERT_TRUE(l.HitTest((10 + 2 * 3) * cw + 1, 4));
    const int64_t anchor = l.CurrentAddress();
    ASSERT_TRUE(l.HitTest((10 + 9 * 3 + 1) * cw + 1, 4));  // the 10th byte (index 9), after the gap
    EXPECT_EQ(l.CurrentAddress(), 9);
    l.SetSelection(anchor, l.SelectionEndHere());
    std::string hex, chars;
    for (int64_t i = 0; i < 20; ++i) {
        hex += l.Highlighted(i, true) ? '#' : '.';
        chars += l.Highlighted(i, false) ? '#' : '.';
    }
    EXPECT_EQ(hex, "..########..........");
    EXPECT_EQ(chars, std::string(20, '.'));
    int32_t x = 0, y = 0, w = 0;
    ASSERT_TRUE(l.CaretRect(&x, &y, &w));
    EXPECT_EQ(x, (10 + 9 * 3 + 1) * cw);

    // Scrolling 100 bytes, 3 rows a page: top stays within 0..length - page, the address follows.
    HexDumpLayout s;
    s.SetLength(100);
    s.SetMetrics(8, 16, 48);
    EXPECT_EQ(s.RowsPerPage(), 3);
    using S = HexDumpLayout::Scroll;
    const std::pair<S, int64_t> steps[] = {{S::LineUp, 0},   {S::LineDown, 16}, {S::PageDown, 52}, {S::LineDown, 52},
                                           {S::PageUp, 4},   {S::PageUp, 0},    {S::Track, 80},    {S::Track, 80}};
    int64_t trackRow = 5;
    for (const auto& [code, top] : steps) {
        s.ScrollBy(code, trackRow++);
        EXPECT_EQ(s.Top(), top);
        EXPECT_EQ(s.CurrentAddress(), top);
    }
}

}  // namespace
