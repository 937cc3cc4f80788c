// How a cell of an element tree fits its text, where its icons sit and what a click in it does,
// as plain functions of the cell width and a width callback (the font's measure when painting),
// so that they are tested without a display.
//
//     FittedText fit = FitTextCell(item.label, cellWidth, true, [&](std::string_view s) { return Width(s); });
//     draw fit.text; if (fit.shortened) draw the "..." marker at MarkerX(cellWidth)
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct ElementTreeItem;

namespace sondrel {

using NarrowWidth = std::function<int32_t(std::string_view)>;
using WideWidth = std::function<int32_t(std::u16string_view)>;

struct FittedText {
    std::string text;
    bool shortened = false;
};
struct FittedWideText {
    std::u16string text;
    bool shortened = false;
};

// The text cell: 160 characters or more are cut to 160 plus "..."; then, while wider than w - 8,
// the last character goes; when any went, one more goes and, with the ending flag, "..." is
// appended (the text was shortened). UTF-8: a character is a whole code point.
FittedText FitTextCell(std::string text, int32_t w, bool ending, const NarrowWidth& width);

// The wide cell: a text wider than w - 8 is cut to its longest prefix of width at most w (halved
// while the half is still too wide, then one character at a time) and reported shortened.
FittedWideText FitWideCell(std::u16string text, int32_t w, const WideWidth& width);

// Where the label of a row starts in the Item column [left, right): at its indented x, unless
// the indentation leaves less than the label's width (plus the 10 pixels the cell keeps free):
// then the label moves left over the indentation, as far as the column's left edge, so that a
// deeply nested row shows its name, not an empty cell. The indentation is what gives way.
int32_t LabelStart(int32_t indentedX, int32_t labelWidth, int32_t left, int32_t right);

// The columns of a tree: content 1 (2 with the VR column), Direction after it when the tree has
// one, Error last.
int32_t ContentColumn(bool vrColumn);

// Bitmaps of the content cell's action icons and their x from the cell's left edge.
struct IconPlace {
    int32_t bitmap;
    int32_t x;
};
std::vector<IconPlace> IconPlaces(int32_t actionKind, int32_t w);
// The x of the "..." marker at a cell's right end.
int32_t MarkerX(int32_t w);

enum class CellAction { PictureViewer, SrViewer, Save, ValueDisplay, ErrorDisplay };

// What a click at x (column coordinates) does in a row: the content cell spans [c, c + w), the
// Error cell [e, e + ew) (ew 0 without one). The actions run in the order given.
std::vector<CellAction> ClickActions(const ElementTreeItem& item, int32_t x, int32_t c, int32_t w, int32_t e, int32_t ew);

}  // namespace sondrel
