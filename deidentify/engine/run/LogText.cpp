/*
 * Copies text byte by byte, replacing control bytes with visible escapes; both public functions
 * share one loop and differ only in whether CR LF survives.
 */
#include "deidentify/engine/run/LogText.h"

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

void AppendEscaped(std::string& out, unsigned char c) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += "\\x";
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0F];
}

std::string Escape(std::string_view text, bool keepLineEnds) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, because a negative char would compare below 0x20 and bytes from 0x80 up would
        // be escaped.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!IsControl(c)) {
            out += static_cast<char>(c);
        } else if (keepLineEnds && c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\r\n";
            // Skips the line feed just written with its CR.
            ++i;
        } else {
            AppendEscaped(out, c);
        }
    }
    return out;
}

}  // namespace

std::string LogSafe(std::string_view text) { return Escape(text, false); }

std::string LogSafeLines(std::string_view text) { return Escape(text, true); }
