/*
 * Carries file names from bytes to QString and back, walking the input one character at a time.
 * The escape range one function writes is the one the other looks for, so the two must change
 * together.
 */
#include "appframe/PathBytes.h"

#include <cstdint>

#include "core/DcmTextCoding.h"

namespace appframe {

QString PathFromBytes(std::string_view bytes) {
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    while (!bytes.empty()) {
        uint32_t point = 0;
        const size_t length = DcmNextUtf8(bytes, 0, point);
        if (length == 0) {
            // Byte 0xE9 on its own becomes U+DCE9. Only this one byte is consumed, so decoding
            // resumes at the next.
            out += QChar(static_cast<char16_t>(0xDC00 + static_cast<uint8_t>(bytes[0])));
            bytes.remove_prefix(1);
            continue;
        }
        if (point >= 0x10000) {
            out += QChar(QChar::highSurrogate(point));
            out += QChar(QChar::lowSurrogate(point));
        } else {
            out += QChar(static_cast<char16_t>(point));
        }
        bytes.remove_prefix(length);
    }
    return out;
}

std::string PathBytes(const QString& path) {
    std::string out;
    out.reserve(static_cast<size_t>(path.size()));
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t unit = path.at(i).unicode();
        // Pairs are tested first because their low half can lie in the escape range: U+10080 is
        // D800 DC80, and its second unit must not turn into byte 0x80.
        if (QChar::isHighSurrogate(unit) && i + 1 < path.size() && QChar::isLowSurrogate(path.at(i + 1).unicode())) {
            DcmAppendUtf8(out, QChar::surrogateToUcs4(unit, path.at(i + 1).unicode()));
            ++i;
        } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
            out += static_cast<char>(unit - 0xDC00);  // a byte kept by PathFromBytes
        } else if (QChar::isSurrogate(unit)) {
            DcmAppendUtf8(out, 0xFFFD);  // no byte stands for it
        } else {
            DcmAppendUtf8(out, unit);
        }
    }
    return out;
}

}  // namespace appframe
