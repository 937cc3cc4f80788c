// What the cells of an element tree row show, decided from its record at the time it is
// painted: the label, the VR, the content (plain text, hexadecimal bytes or text converted from
// its character set) and the remarks. Plain C++ so that it is tested without a display.
#pragma once

#include <cstdint>
#include <string>

struct ElementTreeItem;

namespace sondrel {

// Texts of 160 characters or more are cut to 160 and end in "..." before they are measured.
inline constexpr size_t kCellTextLimit = 160;
// Hexadecimal previews show at most this many bytes.
inline constexpr int32_t kHexPreviewBytes = 80;

std::string LimitCellText(std::string text);

// "%02X" of each of the first min(length, 80) bytes, no separators.
std::string HexPreview(const uint8_t* bytes, int32_t length);

// Whether a window's encoding command (40004-40015) shows values decoded by the character set
// their data set declares: "Reset" (the default) and "Auto" do; every named encoding is the
// user's choice and applies to every value.
inline bool UsesDeclaredCharacterSet(int32_t encodingCommand) {
    return encodingCommand == 40011 || encodingCommand == 40015;
}

// The character set a row's text is converted from: the record's own when auto is set and it
// has one, else the frame's.
std::string RowCharset(const ElementTreeItem& item, const std::string& frameCharset, bool autoEncoding);

// Whether the content cell shows text converted from a character set.
bool IsCharsetCell(const ElementTreeItem& item);
// The converted text as UTF-8 (empty when the conversion failed).
std::string ConvertCharsetCell(const ElementTreeItem& item, const std::string& charset);

// The content cell's narrow text: the hex preview of the PDU bytes or the value, or the content
// text (before the 160 limit). Empty for icon cells.
std::string ContentCellText(const ElementTreeItem& item);

}  // namespace sondrel
