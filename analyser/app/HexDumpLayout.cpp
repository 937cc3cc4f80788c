/*
 * Turns pixels into byte positions and back for a hex dump, and keeps the scroll position, caret
 * and selection that go with them. HitTest and ScrollBy move the current address, CaretRect places
 * it on the screen again, and Highlighted combines the selection with the column the caret is in.
 * SetMetrics limits the page by the length, so it has to run after SetLength, which leaves the row
 * count as it was.
 */
#include "analyser/app/HexDumpLayout.h"

#include <algorithm>
#include <cstdio>

namespace sondrel {

// Eight digits are the minimum: an address above FFFFFFFF widens the text, and the buffer holds
// the 16 digits a 64-bit value can need.
std::string HexDumpLayout::AddressText(int64_t address) {
    char text[24];
    std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(address));
    return text;
}

std::string HexDumpLayout::HexRow(const uint8_t* bytes, size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    // Starting from blanks leaves the gaps and the missing bytes of a short row already filled.
    // Byte 7 goes to offset 21 and byte 8 to 25, past the extra space at 24.
    std::string out(49, ' ');
    count = std::min<size_t>(count, kRowBytes);
    for (size_t i = 0; i < count; ++i) {
        const auto at = static_cast<size_t>(HexOffset(static_cast<int32_t>(i)));
        out[at] = digits[bytes[i] >> 4];
        out[at + 1] = digits[bytes[i] & 15];
    }
    return out;
}

// Unlike HexRow, a short row gives a short text, one character per byte.
std::string HexDumpLayout::CharRow(const uint8_t* bytes, size_t count) {
    std::string out;
    count = std::min<size_t>(count, kRowBytes);
    for (size_t i = 0; i < count; ++i) out += bytes[i] >= 32 && bytes[i] <= 126 ? static_cast<char>(bytes[i]) : '.';
    return out;
}

void HexDumpLayout::SetLength(int64_t length) {
    length_ = std::max<int64_t>(length, 0);
    selStart_ = selEnd_ = -1;
    top_ = current_ = 0;
    mode_ = HighDigit;
}

void HexDumpLayout::SetMetrics(int32_t charWidth, int32_t lineHeight, int32_t clientHeight) {
    // At least 1, because HitTest divides by both values.
    charWidth_ = std::max(charWidth, 1);
    lineHeight_ = std::max(lineHeight, 1);
    rowsPerPage_ = std::max(clientHeight, 0) / lineHeight_;
    if (length_ < static_cast<int64_t>(rowsPerPage_) * kRowBytes) {
        rowsPerPage_ = static_cast<int32_t>((length_ + 8) / kRowBytes + (length_ % kRowBytes != 0 ? 1 : 0));
    }
}

bool HexDumpLayout::HitTest(int32_t x, int32_t y, int32_t* columnOut, int32_t* rowOut) {
    if (y < 0 || x < 0) return false;
    const int32_t row = y / lineHeight_;
    // A row equal to rowsPerPage_ still passes, so a partly visible line at the bottom can be hit.
    if (row > rowsPerPage_ || static_cast<int64_t>(row) * kRowBytes > length_) return false;
    // The character under the mouse: the address, a digit of a byte (the gap after the eighth
    // byte counts with it) or a byte's character.
    const int32_t k = x / charWidth_;
    const int64_t rowStart = top_ + static_cast<int64_t>(row) * kRowBytes;
    int32_t column = k;
    if (k < 8) {
        current_ = rowStart;
        mode_ = Address;
        column = 0;
    } else if (k >= kHexColumn && k < kHexColumn + 48) {
        int32_t o = k - kHexColumn;
        // Takes the extra space out of the offset so that o / 3 is the byte. Offsets 24 and 25
        // both become 24, the high digit of byte 8, and 26 becomes 25, its low digit.
        if (o >= 24) o = std::max(o - 1, 24);
        current_ = rowStart + std::min(o / 3, 15);
        mode_ = o % 3 == 1 ? LowDigit : HighDigit;
    } else if (k >= kCharColumn && k < kCharColumn + 16) {
        current_ = rowStart + (k - kCharColumn);
        mode_ = Character;
    } else {
        // The gaps between the columns and the area right of the characters leave the caret and
        // the mode unchanged.
        return false;
    }
    // A hit past the last byte selects the last byte: with 20 bytes, offset 26 becomes 19. Empty
    // content gives 0.
    current_ = std::clamp<int64_t>(current_, 0, std::max<int64_t>(length_ - 1, 0));
    if (columnOut != nullptr) *columnOut = column;
    if (rowOut != nullptr) *rowOut = row;
    return true;
}

// The inverse of HitTest. With the top at 0 and a character width of 8, address 25 is row 1, byte
// 9; its high digit has x = (10 + 28) * 8 = 304. The outputs stay untouched when it returns false.
bool HexDumpLayout::CaretRect(int32_t* x, int32_t* y, int32_t* width) const {
    const int64_t offset = current_ - top_;
    if (offset < 0) return false;
    const int64_t row = offset / kRowBytes;
    const auto column = static_cast<int32_t>(offset % kRowBytes);
    if (row > rowsPerPage_) return false;
    *y = static_cast<int32_t>(row) * lineHeight_;
    *width = charWidth_;
    switch (mode_) {
    case Address:
        *x = 0;
        *width = 8 * charWidth_;
        break;
    case Character: *x = (kCharColumn + column) * charWidth_; break;
    case HighDigit: *x = (kHexColumn + HexOffset(column)) * charWidth_; break;
    case LowDigit: *x = (kHexColumn + HexOffset(column) + 1) * charWidth_; break;
    }
    return true;
}

// The ends may come in either order, as when dragging upwards; SelectionLower and SelectionUpper
// sort them.
void HexDumpLayout::SetSelection(int64_t start, int64_t end) {
    selStart_ = start;
    selEnd_ = end;
}

int64_t HexDumpLayout::SelectionEndHere() const {
    const int64_t end = current_ + (mode_ == HighDigit || mode_ == LowDigit ? 1 : 0);
    return std::min(end, length_);
}

bool HexDumpLayout::Highlighted(int64_t i, bool hex) const {
    if (!HasSelection()) return false;
    // Only the column that holds the caret shows the selection; in address mode neither does.
    const bool columnSelected = hex ? (mode_ == HighDigit || mode_ == LowDigit) : mode_ == Character;
    return columnSelected && i >= SelectionLower() && i < SelectionUpper();
}

bool HexDumpLayout::ScrollBy(Scroll code, int64_t trackRow) {
    const int64_t before = top_;
    const int64_t page = static_cast<int64_t>(rowsPerPage_) * kRowBytes;
    switch (code) {
    case Scroll::LineUp:
        if (top_ > 0) top_ -= kRowBytes;
        break;
    case Scroll::PageUp:
        if (top_ > 0) top_ = std::max<int64_t>(top_ - page, 0);
        break;
    case Scroll::LineDown:
        // With 100 bytes and 4 rows a page the limit is 36, so the top steps 0, 16, 32, 48 and
        // stops with the last bytes in view.
        if (top_ < length_ - page) top_ += kRowBytes;
        break;
    case Scroll::PageDown:
        if (top_ < length_ - page) top_ = std::min(top_ + page, length_ - page);
        break;
    // ScrollMax() is -1 for less than one row, hence the inner lower bound of 0.
    case Scroll::Track: top_ = std::clamp<int64_t>(trackRow, 0, std::max<int64_t>(ScrollMax(), 0)) * kRowBytes; break;
    case Scroll::Other: break;
    }
    // A line up from a top between 1 and 15 would go below zero.
    top_ = std::max<int64_t>(top_, 0);
    // Moving the address by the same distance keeps the caret at its place on the screen.
    current_ += top_ - before;
    return top_ != before;
}

}  // namespace sondrel
