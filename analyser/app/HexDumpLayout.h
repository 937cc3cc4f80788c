// The layout of the hex dump: 16 bytes a row as an 8-digit address, 49 characters of
// hexadecimal bytes and the bytes as characters; the caret and the mouse selection; the hit test
// from pixels to bytes and the vertical scrolling. Plain C++ over a character width and a line
// height, so that it is tested without a display.
//
//     HexDumpLayout layout;
//     layout.SetLength(bytes.size());
//     layout.SetMetrics(charWidth, lineHeight, clientHeight);
//     if (layout.HitTest(x, y)) ... layout.CurrentAddress(), layout.Mode() ...
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sondrel {

class HexDumpLayout {
public:
    static constexpr int64_t kRowBytes = 16;
    // Left edges of the hexadecimal and the character column, in character widths.
    static constexpr int32_t kHexColumn = 10;
    static constexpr int32_t kCharColumn = kHexColumn + (16 + 1) * 3;

    enum Mode : int32_t { Address = 0, Character = 1, HighDigit = 2, LowDigit = 3 };
    enum class Scroll { LineUp, LineDown, PageUp, PageDown, Track, Other };

    // "%08X".
    static std::string AddressText(int64_t address);
    // The hexadecimal text of a row of up to 16 bytes: "XX " each, one more space after the
    // eighth, three spaces for each missing byte; 49 characters.
    static std::string HexRow(const uint8_t* bytes, size_t count);
    // Each byte itself when it is 32-126, else ".".
    static std::string CharRow(const uint8_t* bytes, size_t count);
    // Character offset of byte i (0-15) of a row in the hexadecimal text.
    static int32_t HexOffset(int32_t i) { return i * 3 + (i >= 8 ? 1 : 0); }

    // A new content: selection cleared, top, address and caret 0, mode high digit.
    void SetLength(int64_t length);
    int64_t Length() const { return length_; }
    // Character width, line height and client height in pixels; the rows a page holds follow.
    void SetMetrics(int32_t charWidth, int32_t lineHeight, int32_t clientHeight);
    int32_t CharWidth() const { return charWidth_; }
    int32_t LineHeight() const { return lineHeight_; }
    int32_t RowsPerPage() const { return rowsPerPage_; }
    // The scroll bar: range 0..ScrollMax(), position Top() / 16.
    int64_t ScrollMax() const { return length_ / kRowBytes - 1; }

    int64_t Top() const { return top_; }
    int64_t CurrentAddress() const { return current_; }
    Mode CaretMode() const { return mode_; }

    // Pixels to a byte: sets the current address and the mode; false outside the columns and rows.
    bool HitTest(int32_t x, int32_t y, int32_t* column = nullptr, int32_t* row = nullptr);
    // The caret of the current address in pixels (x, y, width); false when it is not on the page.
    bool CaretRect(int32_t* x, int32_t* y, int32_t* width) const;

    // Selection [lower, upper) of bytes; none while start is -1.
    void SetSelection(int64_t start, int64_t end);
    void ClearSelection() { SetSelection(-1, -1); }
    bool HasSelection() const { return selStart_ >= 0 && selEnd_ >= 0; }
    int64_t SelectionLower() const { return selStart_ < selEnd_ ? selStart_ : selEnd_; }
    int64_t SelectionUpper() const { return selStart_ < selEnd_ ? selEnd_ : selStart_; }
    // The end a selection takes at the current address (one further in the hexadecimal column).
    int64_t SelectionEndHere() const;
    // Whether byte i is drawn highlighted in the hexadecimal (hex true) or the character column.
    bool Highlighted(int64_t i, bool hex) const;

    // Moves top as the scroll code says (track: to row trackRow); the current address moves
    // with it. Returns whether top changed.
    bool ScrollBy(Scroll code, int64_t trackRow = 0);

private:
    int64_t length_ = 64;
    int64_t top_ = 0;
    int64_t current_ = 0;
    Mode mode_ = HighDigit;
    int64_t selStart_ = -1;
    int64_t selEnd_ = -1;
    int32_t rowsPerPage_ = 1;
    int32_t charWidth_ = 8;
    int32_t lineHeight_ = 16;
};

}  // namespace sondrel
