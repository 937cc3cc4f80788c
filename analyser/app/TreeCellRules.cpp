/*
 * Works out, from plain numbers and a caller's measuring callback, how much of a cell's text fits,
 * where label, icons and marker go, and which actions a click sets off. Nothing here draws or
 * keeps state. The icon offsets in IconPlaces and the click zones in ClickActions both count from
 * the cell's right edge, so they must change together.
 */
#include "analyser/app/TreeCellRules.h"

#include <algorithm>

#include "analyser/app/ElementCells.h"
#include "analyser/presentation/ElementTreeModel.h"

namespace sondrel {

namespace {

// Removes the last UTF-8 code point.
void PopCharacter(std::string& s) {
    while (!s.empty()) {
        const auto c = static_cast<unsigned char>(s.back());
        s.pop_back();
        // For "é" (0xC3 0xA9) the loop drops 0xA9, a continuation byte, then 0xC3, and stops, so
        // no half character is left.
        if ((c & 0xC0) != 0x80) break;  // not a continuation byte: the code point is gone
    }
}

void PopCharacter(std::u16string& s) {
    if (s.empty()) return;
    const char16_t c = s.back();
    s.pop_back();
    // A low surrogate takes its high half with it, so no lone half stays.
    if (c >= 0xDC00 && c <= 0xDFFF && !s.empty() && s.back() >= 0xD800 && s.back() <= 0xDBFF) s.pop_back();
}

}  // namespace

FittedText FitTextCell(std::string text, int32_t w, bool ending, const NarrowWidth& width) {
    FittedText out;
    out.text = LimitCellText(std::move(text));
    bool removed = false;
    while (!out.text.empty() && width(out.text) > w - 8) {
        PopCharacter(out.text);
        removed = true;
    }
    if (removed) {
        PopCharacter(out.text);
        if (ending) out.text += "...";
        out.shortened = true;
    }
    return out;
}

FittedWideText FitWideCell(std::u16string text, int32_t w, const WideWidth& width) {
    FittedWideText out;
    out.text = std::move(text);
    if (out.text.empty() || width(out.text) <= w - 8) return out;
    // Halving only while the half is itself too wide keeps the longest fitting prefix in what is
    // left, and spares a long text one measurement per character.
    while (out.text.size() > 1 && width(std::u16string_view(out.text).substr(0, out.text.size() / 2)) > w) {
        out.text.resize(out.text.size() / 2);
    }
    while (!out.text.empty() && width(out.text) > w) PopCharacter(out.text);
    out.shortened = true;
    return out;
}

int32_t ContentColumn(bool vrColumn) { return vrColumn ? 2 : 1; }

std::vector<IconPlace> IconPlaces(int32_t actionKind, int32_t w) {
    auto at = [](int32_t x) { return std::max(x, 0); };
    switch (actionKind) {
    case 1: return {{149, at(w - 16)}};
    case 2: return {{187, at(w - 33)}, {181, at(w - 16)}};
    case 3: return {{187, at(w - 16)}};
    case 4: return {{187, at(w - 33)}, {149, at(w - 16)}};
    default: return {};
    }
}

int32_t MarkerX(int32_t w) { return w <= 16 ? 0 : w - 16; }

int32_t LabelStart(int32_t indentedX, int32_t labelWidth, int32_t left, int32_t right) {
    // In a column from 0 to 100, a label 40 wide indented to 80 wants 50 and starts at 50. One
    // wider than the column starts at left.
    const int32_t wanted = std::min(std::max(labelWidth, 0) + 10, right - left);
    return std::max(left, std::min(indentedX, right - wanted));
}

std::vector<CellAction> ClickActions(const ElementTreeItem& item, int32_t x, int32_t c, int32_t w, int32_t e, int32_t ew) {
    std::vector<CellAction> out;
    // The distance to the cell's right edge: with c 100 and w 60, x 150 gives 10 (the last icon)
    // and x 130 gives 30 (the one before it).
    const int32_t d = c + w - x;
    const bool inCell = x > c;
    const bool last16 = inCell && d >= 0 && d < 16;
    const bool before = inCell && d >= 16 && d <= 32;
    const int32_t kind = item.actionKind;
    if ((kind == 1 || kind == 4) && last16) out.push_back(CellAction::PictureViewer);
    if (kind == 4 && before) out.push_back(CellAction::Save);
    if (kind == 2 && last16) out.push_back(CellAction::SrViewer);
    if (kind == 2 && before) out.push_back(CellAction::Save);
    if (kind == 3 && last16) out.push_back(CellAction::Save);
    if (item.contentTruncated != 0 && last16) out.push_back(CellAction::ValueDisplay);
    if (item.errorTruncated != 0 && ew > 0) {
        const int32_t de = e + ew - x;
        if (x > e && de >= 0 && de < 16) out.push_back(CellAction::ErrorDisplay);
    }
    return out;
}

}  // namespace sondrel
