#include "core/DcmIso2022Text.h"

#include <unicode/ucnv.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

namespace {

enum class Code : uint8_t { Ascii, Jis0208, Jis0212, Katakana, Korean, Chinese };

struct Piece {
    Code code;
    char bytes[2];
};

constexpr const char* kEscJis0208 = "\x1B$B";
constexpr const char* kEscJis0212 = "\x1B$(D";
constexpr const char* kEscKatakana = "\x1B)I";
constexpr const char* kEscKorean = "\x1B$)C";
constexpr const char* kEscChinese = "\x1B$)A";
constexpr const char* kEscAscii = "\x1B(B";
constexpr const char* kEscRoman = "\x1B(J";

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

ConverterPtr Open(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* c = ucnv_open(name, &status);
    if (U_FAILURE(status)) {
        if (c != nullptr) ucnv_close(c);
        return nullptr;
    }
    ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    return ConverterPtr(c);
}

// The bytes one converter gives for one code point; empty when it has none.
std::string ConvertOne(UConverter* converter, UChar32 cp) {
    UChar units[2];
    int32_t length = 0;
    UBool error = false;
    U16_APPEND(units, length, 2, cp, error);
    if (error) return {};
    ucnv_reset(converter);
    char out[32];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n = ucnv_fromUChars(converter, out, sizeof out, units, length, &status);
    if (U_FAILURE(status) || n <= 0) return {};
    return std::string(out, static_cast<size_t>(n));
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\0')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
    return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// What the value's sets allow, in the order of its terms.
struct Sets {
    std::vector<Code> order;  // the multi-byte and katakana sets
    bool katakana = false;
    bool katakanaFirst = false;  // the first value is JIS X 0201: G0 returns with ESC ( J, G1 holds katakana
    bool koreanFirst = false;    // a first value of KS X 1001 is taken as designated to G1 from the start
};

Sets ParseSets(std::string_view value) {
    Sets sets;
    bool first = true;
    for (size_t pos = 0;;) {
        const size_t next = value.find('\\', pos);
        const std::string_view term = Trim(value.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos));
        if (EqualsNoCase(term, "ISO 2022 IR 13") || EqualsNoCase(term, "ISO_IR 13")) {
            sets.katakana = true;
            if (first) sets.katakanaFirst = true;
        } else if (EqualsNoCase(term, "ISO 2022 IR 87")) {
            sets.order.push_back(Code::Jis0208);
        } else if (EqualsNoCase(term, "ISO 2022 IR 159")) {
            sets.order.push_back(Code::Jis0212);
        } else if (EqualsNoCase(term, "ISO 2022 IR 149")) {
            sets.order.push_back(Code::Korean);
            if (first) sets.koreanFirst = true;
        } else if (EqualsNoCase(term, "ISO 2022 IR 58")) {
            sets.order.push_back(Code::Chinese);
        }
        first = false;
        if (next == std::string_view::npos) break;
        pos = next + 1;
    }
    return sets;
}

// Ranges of cells (7-bit first byte, first and last second byte) that a double-byte set assigns.
struct CellRange {
    uint8_t row;
    uint8_t first;
    uint8_t last;
};

// JIS X 0208-1990: the symbol rows 1 to 8 as far as they are assigned, the kanji rows 16 to 84.
constexpr CellRange kJisX0208Symbols[] = {
    {0x21, 0x21, 0x7E}, {0x22, 0x21, 0x2E}, {0x22, 0x3A, 0x41}, {0x22, 0x4A, 0x50}, {0x22, 0x5C, 0x6A},
    {0x22, 0x72, 0x79}, {0x22, 0x7E, 0x7E}, {0x23, 0x30, 0x39}, {0x23, 0x41, 0x5A}, {0x23, 0x61, 0x7A},
    {0x24, 0x21, 0x73}, {0x25, 0x21, 0x76}, {0x26, 0x21, 0x38}, {0x26, 0x41, 0x58}, {0x27, 0x21, 0x41},
    {0x27, 0x51, 0x71}, {0x28, 0x21, 0x40}, {0x4F, 0x21, 0x53}, {0x74, 0x21, 0x26},
};

bool InRanges(const CellRange* begin, const CellRange* end, uint8_t row, uint8_t cell) {
    return std::any_of(begin, end, [&](const CellRange& r) { return r.row == row && cell >= r.first && cell <= r.last; });
}

bool InJisX0208(uint8_t row, uint8_t cell) {
    if (cell < 0x21 || cell > 0x7E) return false;
    if ((row >= 0x30 && row <= 0x4E) || (row >= 0x50 && row <= 0x73)) return true;
    return InRanges(std::begin(kJisX0208Symbols), std::end(kJisX0208Symbols), row, cell);
}

bool InJisX0212(uint8_t row, uint8_t cell) {
    if (cell < 0x21 || cell > 0x7E) return false;
    // Rows 2, 6, 7, 9 to 11 and 16 to 77.
    return row == 0x22 || row == 0x26 || row == 0x27 || (row >= 0x29 && row <= 0x2B) || (row >= 0x30 && row <= 0x6D);
}

class Encoder {
public:
    explicit Encoder(const Sets& sets) : sets_(sets) {}

    // The code and bytes of one character; false when no set of the value holds it. ICU's
    // tables hold vendor extensions beside the standards (NEC and IBM rows in the Japanese
    // table, the user-defined rows in the Korean one): only the standard's own cells count.
    bool Classify(UChar32 cp, Piece& piece) {
        if (cp < 0x80) {
            piece = {Code::Ascii, {static_cast<char>(cp), 0}};
            return true;
        }
        if (cp >= 0xFF61 && cp <= 0xFF9F) {
            if (!sets_.katakana) return false;
            piece = {Code::Katakana, {static_cast<char>(cp - 0xFF61 + 0xA1), 0}};
            return true;
        }
        for (Code code : sets_.order) {
            if (code == Code::Chinese) {
                if (!chinese_ && !(chinese_ = Open("gb2312"))) return false;
                const std::string b = ConvertOne(chinese_.get(), cp);
                if (b.size() == 2 && InGraphicRange(b[0]) && InGraphicRange(b[1]) && InGb2312(b[0])) {
                    piece = {Code::Chinese, {b[0], b[1]}};
                    return true;
                }
                continue;
            }
            if (code == Code::Korean) {
                if (!korean_ && !(korean_ = Open("iso-ir-149"))) return false;
                const std::string b = ConvertOne(korean_.get(), cp);
                if (b.size() == 2 && InGraphicRange(b[0]) && InGraphicRange(b[1]) && InKsX1001(b[0])) {
                    piece = {Code::Korean, {b[0], b[1]}};
                    return true;
                }
                continue;
            }
            if (!japanese_ && !(japanese_ = Open("JIS"))) return false;
            // JIS X 0208 and 0212 characters come back designated: ESC $ B or ESC $ ( D, two
            // bytes, ESC ( B.
            const std::string b = ConvertOne(japanese_.get(), cp);
            const std::string_view escape = code == Code::Jis0208 ? kEscJis0208 : kEscJis0212;
            if (b.size() == escape.size() + 5 && b.compare(0, escape.size(), escape) == 0 &&
                InJisSet(code, b[escape.size()], b[escape.size() + 1])) {
                piece = {code, {b[escape.size()], b[escape.size() + 1]}};
                return true;
            }
        }
        return false;
    }

    // Appends one segment (a value, line or name component without its delimiter).
    void AppendSegment(const std::vector<Piece>& segment, std::string& out) {
        Code g0 = Code::Ascii;
        Code g1 = sets_.katakanaFirst ? Code::Katakana : sets_.koreanFirst ? Code::Korean : Code::Ascii;
        // The G1 set the segment uses first is designated at its start.
        for (const Piece& p : segment) {
            if (IsG1(p.code)) {
                if (p.code != g1) {
                    out += G1Escape(p.code);
                    g1 = p.code;
                }
                break;
            }
        }
        for (const Piece& p : segment) {
            switch (p.code) {
                case Code::Ascii:
                    if (g0 != Code::Ascii) out += ReturnEscape();
                    g0 = Code::Ascii;
                    out += p.bytes[0];
                    break;
                case Code::Jis0208:
                case Code::Jis0212:
                    if (g0 != p.code) out += p.code == Code::Jis0208 ? kEscJis0208 : kEscJis0212;
                    g0 = p.code;
                    out.append(p.bytes, 2);
                    break;
                case Code::Katakana:
                case Code::Korean:
                case Code::Chinese:
                    if (g1 != p.code) out += G1Escape(p.code);
                    g1 = p.code;
                    out.append(p.bytes, p.code == Code::Katakana ? 1 : 2);
                    break;
            }
        }
        if (g0 != Code::Ascii) out += ReturnEscape();
    }

private:
    // The sets written as 8-bit bytes of G1.
    static bool IsG1(Code code) { return code == Code::Katakana || code == Code::Korean || code == Code::Chinese; }
    static const char* G1Escape(Code code) {
        return code == Code::Korean ? kEscKorean : code == Code::Chinese ? kEscChinese : kEscKatakana;
    }
    // GB 2312 assigns rows 1 to 9 and 16 to 87 (lead bytes A1 to A9 and B0 to F7).
    static bool InGb2312(char lead) {
        const auto b = static_cast<uint8_t>(lead);
        return (b >= 0xA1 && b <= 0xA9) || (b >= 0xB0 && b <= 0xF7);
    }
    static bool InGraphicRange(char c) {
        const auto b = static_cast<uint8_t>(c);
        return b >= 0xA1 && b <= 0xFE;
    }
    // KS X 1001 leaves rows 41 and 94 (lead bytes C9 and FE) to the user.
    static bool InKsX1001(char lead) {
        const auto b = static_cast<uint8_t>(lead);
        return b != 0xC9 && b != 0xFE;
    }
    static bool InJisSet(Code code, char first, char second) {
        const auto row = static_cast<uint8_t>(first);
        const auto cell = static_cast<uint8_t>(second);
        return code == Code::Jis0208 ? InJisX0208(row, cell) : InJisX0212(row, cell);
    }
    const char* ReturnEscape() const { return sets_.katakanaFirst ? kEscRoman : kEscAscii; }

    const Sets& sets_;
    ConverterPtr japanese_;
    ConverterPtr korean_;
    ConverterPtr chinese_;
};

}  // namespace

bool DcmEncodeIso2022Text(std::string_view utf8, std::string_view specificCharacterSet, bool personName,
                          std::string& out) {
    out.clear();
    const Sets sets = ParseSets(specificCharacterSet);
    Encoder encoder(sets);
    std::vector<Piece> segment;
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto length = static_cast<int32_t>(utf8.size());
    if (static_cast<size_t>(length) != utf8.size()) return false;
    for (int32_t i = 0; i < length;) {
        UChar32 cp = 0;
        U8_NEXT(s, i, length, cp);
        if (cp < 0 || cp == 0x1B) return false;
        const bool delimiter = cp < 0x20 || cp == 0x7F || cp == '\\' || (personName && (cp == '^' || cp == '='));
        if (delimiter) {
            encoder.AppendSegment(segment, out);
            segment.clear();
            out += static_cast<char>(cp);
            continue;
        }
        Piece piece{};
        if (!encoder.Classify(cp, piece)) return false;
        segment.push_back(piece);
    }
    encoder.AppendSegment(segment, out);
    return true;
}
