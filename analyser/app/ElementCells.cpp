/*
 * Works out the narrow text of an element tree cell from its record, without touching any widget.
 * Callers first ask IsCharsetCell: if it holds, the text comes from ConvertCharsetCell with the
 * character set RowCharset picks, otherwise from ContentCellText. ContentCellText chooses between
 * plain content and a hex preview of one of three byte sources. The 160 limit is left to the
 * callers, which apply LimitCellText themselves.
 */
#include "analyser/app/ElementCells.h"

#include <algorithm>
#include <vector>

#include "analyser/capture/FlatPduRecords.h"
#include "analyser/capture/PduListNode.h"
#include "analyser/presentation/ElementTreeModel.h"
#include "core/CCharsetConverter.h"

namespace sondrel {

std::string LimitCellText(std::string text) {
    // A text of exactly 160 bytes is marked too: 159 bytes pass unchanged, while 160 come back as
    // 163 with the dots.
    if (text.size() >= kCellTextLimit) {
        text.resize(kCellTextLimit);
        text += "...";
    }
    return text;
}

std::string HexPreview(const uint8_t* bytes, int32_t length) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    if (bytes == nullptr || length <= 0) return out;
    const int32_t n = std::min(length, kHexPreviewBytes);
    out.reserve(static_cast<size_t>(n) * 2);
    for (int32_t i = 0; i < n; ++i) {
        // The high half comes first, so the byte 0x4F gives "4F".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

std::string RowCharset(const ElementTreeItem& item, const std::string& frameCharset, bool autoEncoding) {
    if (autoEncoding && !item.charset.empty()) return item.charset;
    return frameCharset;
}

bool IsCharsetCell(const ElementTreeItem& item) {
    return item.actionKind == 0 && item.charsetText != 0 &&
           ((item.value != nullptr && item.valueLength != 0) || !item.content.empty());
}

std::string ConvertCharsetCell(const ElementTreeItem& item, const std::string& charset) {
    CCharsetConverter converter;
    // The raw value bytes win over the content text, which is the source only when there is no
    // value or its length is not positive.
    if (item.value != nullptr && item.valueLength > 0) {
        converter.SetSource(item.value, static_cast<uint32_t>(item.valueLength), charset);
    } else {
        converter.SetSource(item.content.data(), static_cast<uint32_t>(item.content.size()), charset);
    }
    if (converter.Convert("utf8") != 1) return std::string();
    return converter.GetOutputBytes();
}

std::string ContentCellText(const ElementTreeItem& item) {
    if (item.actionKind >= 1 && item.actionKind <= 4) return std::string();
    // pduRange tells what value points at: 2 means a PdvRecord, any other nonzero number a
    // PduByteRange, and 0 the bytes themselves. The tests must keep this order, because each cast
    // relies on it.
    if (item.hexDisplay != 0 && item.pduRange == 2) {
        const auto* pdv = static_cast<const PdvRecord*>(item.value);
        if (pdv == nullptr || item.valueLength <= 0) return std::string();
        std::vector<uint8_t> scratch;
        // Only the bytes that can be shown are asked for: a value of 5000 bytes asks for 80. The
        // preview is then capped by the record's own valueLength as well.
        const size_t wanted = static_cast<size_t>(std::min(item.valueLength, kHexPreviewBytes));
        const uint8_t* bytes = pdv->ValueBytes(scratch, wanted);
        return bytes == nullptr ? std::string() : HexPreview(bytes, static_cast<int32_t>(std::min<size_t>(wanted, pdv->valueLength)));
    }
    if (item.hexDisplay != 0 && item.pduRange != 0) {
        const auto* range = static_cast<const PduByteRange*>(item.value);
        int32_t length = 0;
        // A length below 1 leaves here, so the buffer below has between 1 and 80 bytes.
        if (GetPduByteLength(range, &length) != 0 || length < 1) return std::string();
        std::vector<uint8_t> bytes(static_cast<size_t>(std::min(length, kHexPreviewBytes)));
        int32_t copied = static_cast<int32_t>(bytes.size());
        // A chain that ends early leaves copied at the count delivered: those are shown.
        (void)CopyPduBytes(range, bytes.data(), &copied);
        return HexPreview(bytes.data(), copied);
    }
    if (item.hexDisplay != 0) {
        return HexPreview(static_cast<const uint8_t*>(item.value), item.valueLength);
    }
    return item.content;
}

}  // namespace sondrel
