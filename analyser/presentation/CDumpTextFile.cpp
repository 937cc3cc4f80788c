/*
 * Mirrors what is written to a UTF-16LE report file into a log callback as narrow text. Text
 * arrives either through WriteString, which passes the caller's string on unchanged, or as raw
 * UTF-16 bytes through Write, which are first turned into UTF-8. A flag shared by the two keeps
 * one text from being logged twice.
 */
#include "analyser/presentation/CDumpTextFile.h"

namespace {

// UTF-16LE bytes as UTF-8 (a lone surrogate becomes U+FFFD; an odd last byte is dropped).
std::string Utf8OfUtf16(const unsigned char* p, size_t count) {
    std::string out;
    for (size_t i = 0; i + 1 < count; i += 2) {
        uint32_t c = static_cast<uint32_t>(p[i] | (p[i + 1] << 8));
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < count) {
            const uint32_t low = static_cast<uint32_t>(p[i + 2] | (p[i + 3] << 8));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c == 0xFEFF) continue;  // the byte-order mark
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

bool CDumpTextFile::Write(const void* bytes, size_t count) {
    const bool written = CUnicodeStdioFile::Write(bytes, count);
    // The flag covers a Write reached from inside the base WriteString, whose text is logged there
    // afterwards.
    if (logList_ && !inWriteString_) {
        const std::string text = Utf8OfUtf16(static_cast<const unsigned char*>(bytes), count);
        // A write of the byte-order mark alone converts to nothing and adds no log entry.
        if (!text.empty()) logList_(text);
    }
    return written;
}

void CDumpTextFile::WriteString(const char* text) {
    if (text == nullptr) return;
    inWriteString_ = true;
    CUnicodeStdioFile::WriteString(text);
    inWriteString_ = false;
    if (logList_) logList_(text);
}
