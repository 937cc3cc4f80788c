/*
 * Turns the bytes of one text value into another coding through ICU and keeps the result,
 * zero-terminated, until the next conversion or source. DcmCharsetToConverterName maps a character
 * set term to a converter name, which callers can hand to the converter as its source charset.
 * Convert first rewrites input that ICU would not read as wanted (escaped 7-bit text, Japanese
 * katakana, Korean designations), then opens both converters and runs one of three ICU paths,
 * depending on which side is UTF-16. The getters read only what the last successful Convert left,
 * so its return value has to be checked first.
 */
#include "core/CCharsetConverter.h"

#include "core/DcmCodePage.h"

#include <unicode/ucnv.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Unused term slots are null. The row order is a priority: a value such as "ISO 2022 IR 100\ISO
// 2022 IR 87" gives "JIS", because that row stands before the one for IR 100.
struct TermRow {
    const char* terms[3];
    const char* converter;
};

// ICU has no "iso-ir-166" (Thai) and no "cp65001"; TIS-620 stands for the former.
constexpr TermRow kTerms[] = {
    {{"ISO 2022 IR 87", "ISO 2022 IR 13", "ISO_IR 13"}, "JIS"},
    {{"ISO 2022 IR 149", nullptr, nullptr}, "iso-ir-149"},
    {{"GB18030", nullptr, nullptr}, "gb18030"},
    {{"GBK", nullptr, nullptr}, "GBK"},
    {{"ISO_IR 192", nullptr, nullptr}, "utf8"},
    {{"ISO_IR 100", "ISO 2022 IR 100", nullptr}, "iso-ir-100"},
    {{"ISO_IR 101", "ISO 2022 IR 101", nullptr}, "iso-ir-101"},
    {{"ISO_IR 109", "ISO 2022 IR 109", nullptr}, "iso-ir-109"},
    {{"ISO_IR 110", "ISO 2022 IR 110", nullptr}, "iso-ir-110"},
    {{"ISO_IR 144", "ISO 2022 IR 144", nullptr}, "iso-ir-144"},
    {{"ISO_IR 127", "ISO 2022 IR 127", nullptr}, "iso-ir-127"},
    {{"ISO_IR 126", "ISO 2022 IR 126", nullptr}, "iso-ir-126"},
    {{"ISO_IR 138", "ISO 2022 IR 138", nullptr}, "iso-ir-138"},
    {{"ISO_IR 148", "ISO 2022 IR 148", nullptr}, "iso-ir-148"},
    {{"ISO_IR 166", "ISO 2022 IR 166", nullptr}, "TIS-620"},
};

// The casts to unsigned char are needed because std::tolower is undefined for negative char
// values.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// DICOM pads values to an even length, so "GBK " or a term with a trailing zero byte must still
// match its table row.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\0')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
    return s;
}

bool StartsWithAsc(const std::string& name) {
    return name.size() >= 3 && EqualsNoCase(std::string_view(name).substr(0, 3), "asc");
}

// Lets unique_ptr close the ICU handle, so each return path of Convert releases both converters.
struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// Gives null when ICU does not know the name; Convert turns that into its 0 result.
ConverterPtr Open(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    // An empty name opens ICU's default converter.
    UConverter* c = ucnv_open(name.empty() ? nullptr : name.c_str(), &status);
    if (U_FAILURE(status)) {
        if (c != nullptr) ucnv_close(c);
        return nullptr;
    }
    return ConverterPtr(c);
}

// The Korean coding ICU opens for "iso-ir-149" reads the KS X 1001 byte pairs but not the
// ISO 2022 designation (ESC $ ) C) that precedes them in a value; such sequences are
// dropped before conversion.
bool NeedsDesignationsRemoved(const std::string& charset) { return EqualsNoCase(charset, "iso-ir-149"); }

// For example 1B 24 29 43 B0 A1 becomes B0 A1. An ESC that does not start a complete sequence is
// copied like an ordinary byte, so damaged input loses nothing here.
std::string WithoutEscapeSequences(const uint8_t* bytes, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length;) {
        if (bytes[i] == 0x1B) {
            // ESC, intermediate bytes 20-2F, one final byte 30-7E.
            size_t j = i + 1;
            while (j < length && bytes[j] >= 0x20 && bytes[j] <= 0x2F) ++j;
            // At least one intermediate byte is required, so ESC followed directly by a letter is
            // not taken for a designation.
            if (j > i + 1 && j < length && bytes[j] >= 0x30 && bytes[j] <= 0x7E) {
                i = j + 1;
                continue;
            }
        }
        out += static_cast<char>(bytes[i++]);
    }
    return out;
}

// ICU's Japanese ISO 2022 decoder reads JIS X 0201 katakana only as the 7-bit set ESC ( I, not
// as 8-bit bytes of G1 ("ISO 2022 IR 13" first, "ISO_IR 13", or after ESC ) I): such bytes
// become ESC ( I runs, after which the G0 set in force before is designated again. In a
// Japanese value the bytes A1 to DF can be nothing else: the double-byte sets are 7-bit. JIS X
// 0201 Roman (ESC ( J) is read as ASCII: its 05/12 is the value delimiter as everywhere else.
bool IsJapanese(const std::string& charset) { return EqualsNoCase(charset, "JIS"); }

// With the initial state, B1 B2 becomes ESC ( I 31 32 ESC ( B. Two states are tracked along the
// value: the G0 designation to return to after a katakana run, and whether G1 currently holds
// katakana.
std::string KatakanaAsSevenBit(const uint8_t* data, size_t length) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), length);
    std::string out;
    out.reserve(length + 8);
    // ASCII is in force until the value designates something else.
    std::string g0 = "\x1B(B";
    // Starts true because a value may use 8-bit katakana without any designation before it.
    bool g1Katakana = true;
    for (size_t i = 0; i < bytes.size();) {
        if (bytes[i] == '\x1B') {
            // ESC, intermediate bytes 20-2F, one final byte 30-7E.
            size_t end = i + 1;
            while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] <= 0x2F) ++end;
            // The check end > i + 1 also guarantees that seq has three bytes or more, so seq[1]
            // and seq[2] below exist.
            if (end < bytes.size() && end > i + 1 && bytes[end] >= 0x30 && bytes[end] <= 0x7E) {
                const std::string_view seq = bytes.substr(i, end + 1 - i);
                i = end + 1;
                if (seq == "\x1B)I") {
                    g1Katakana = true;  // handled here, unknown to ICU
                    continue;
                }
                // ESC ( x and ESC $ x designate G0, as does ESC $ ( D; only ESC $ ) x goes to G1.
                // The sequence is remembered so that a later katakana run can restore it, for
                // example ESC $ B.
                if (seq[1] == '(' || (seq[1] == '$' && seq[2] != ')')) {
                    g0 = seq == "\x1B(J" ? std::string("\x1B(B") : std::string(seq);
                    out.append(g0);
                    continue;
                }
                if (seq[1] == ')' || seq[1] == '-' || (seq[1] == '$' && seq[2] == ')')) g1Katakana = false;
                out.append(seq);
                continue;
            }
        }
        const auto b = static_cast<uint8_t>(bytes[i]);
        if (g1Katakana && b >= 0xA1 && b <= 0xDF) {
            out += "\x1B(I";
            while (i < bytes.size() && static_cast<uint8_t>(bytes[i]) >= 0xA1 && static_cast<uint8_t>(bytes[i]) <= 0xDF) {
                // Clearing the top bit maps the G1 byte to its 7-bit place, B1 to 31. The whole
                // run shares one pair of escape sequences.
                out += static_cast<char>(static_cast<uint8_t>(bytes[i++]) & 0x7F);
            }
            // Without this the text after the run would still be read as katakana.
            out += g0;
            continue;
        }
        out += bytes[i++];
    }
    return out;
}

}  // namespace

// The result points to a string literal, so it stays valid for the whole run and must not be
// freed.
const char* DcmCharsetToConverterName(std::string_view term) {
    // Asked for every text value: the last answer of the thread is kept with its value.
    constexpr size_t kKeptTerm = 64;
    // The term is copied because the caller's text may be gone by the next call. Being per thread,
    // the cache needs no lock.
    thread_local char lastTerm[kKeptTerm];
    thread_local size_t lastLength = 0;
    thread_local const char* lastName = nullptr;
    // The null check matters on the first call: an empty term would otherwise equal the still
    // empty cache and return null.
    if (lastName != nullptr && term == std::string_view(lastTerm, lastLength)) return lastName;
    const char* name = "";
    bool found = false;
    // The terms of a (possibly multi-valued) value.
    for (const TermRow& row : kTerms) {
        for (const char* rowTerm : row.terms) {
            if (rowTerm == nullptr) continue;
            // Walks the backslash-separated parts. For "\ISO 2022 IR 87" the first part is empty
            // and matches nothing, then pos is 1 and the second part matches.
            for (size_t pos = 0; !found;) {
                const size_t next = term.find('\\', pos);
                found = EqualsNoCase(Trim(term.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos)),
                                     rowTerm);
                if (next == std::string_view::npos) break;
                pos = next + 1;
            }
            if (found) break;
        }
        if (found) {
            name = row.converter;
            break;
        }
    }
    // A longer value is answered but not kept; the earlier cached pair stays intact and still
    // belongs together.
    if (term.size() <= kKeptTerm) {
        std::copy(term.begin(), term.end(), lastTerm);
        lastLength = term.size();
        lastName = name;
    }
    return name;
}

// A null source counts as length 0, so no loop or copy ever reads through it.
CCharsetConverter::CCharsetConverter(const void* source, uint32_t length, std::string charset)
    : source_(static_cast<const uint8_t*>(source)), sourceLength_(source ? length : 0), charset_(std::move(charset)) {}

void CCharsetConverter::SetSource(const void* source, uint32_t length, std::string charset) {
    FreeOutput();
    escaped_.clear();
    source_ = static_cast<const uint8_t*>(source);
    sourceLength_ = source ? length : 0;
    charset_ = std::move(charset);
}

// Clearing the vector alone would keep its capacity; shrink_to_fit asks for the memory back after
// a large value.
void CCharsetConverter::FreeOutput() {
    output_.clear();
    output_.shrink_to_fit();
    outputLength_ = 0;
    zeros_ = 0;
    hasOutput_ = false;
}

// The code page is asked for at each call, not remembered from construction.
int CCharsetConverter::ConvertToSystemCodePage() { return Convert(DcmCodePageConverterName(DcmGetKBCodePage())); }

// The old output is dropped first, so a failed conversion never leaves the previous text to be
// read. The source is untouched, and the same object can convert again to another target.
int CCharsetConverter::Convert(const std::string& target) {
    FreeOutput();

    // The bytes and the coding to convert from.
    const uint8_t* input = source_;
    size_t inputLength = sourceLength_;
    std::string from = charset_;
    std::string stripped;
    if (StartsWithAsc(charset_)) {
        escaped_.clear();
        // One byte grows to at most four characters, a backslash and three octal digits.
        escaped_.reserve(size_t{sourceLength_} * 4 + 1);
        for (uint32_t i = 0; i < sourceLength_; ++i) {
            const uint8_t b = source_[i];
            if (b >= 0x20 && b <= 0x7E) {
                escaped_ += static_cast<char>(b);
            } else {
                char octal[8];
                // There is no zero padding: 0A becomes \12 and FF becomes \377.
                std::snprintf(octal, sizeof octal, "\\%o", b);
                escaped_ += octal;
            }
        }
        input = reinterpret_cast<const uint8_t*>(escaped_.data());
        inputLength = escaped_.size();
        // The escaped text is plain ASCII by now, so it is read in the system code page.
        from = DcmCodePageConverterName(DcmGetKBCodePage());
    } else if (IsJapanese(charset_) && inputLength > 0) {
        stripped = KatakanaAsSevenBit(source_, inputLength);
        input = reinterpret_cast<const uint8_t*>(stripped.data());
        inputLength = stripped.size();
    } else if (NeedsDesignationsRemoved(charset_) && inputLength > 0) {
        stripped = WithoutEscapeSequences(source_, inputLength);
        input = reinterpret_cast<const uint8_t*>(stripped.data());
        inputLength = stripped.size();
    }

    ConverterPtr source = Open(from);
    ConverterPtr sink = Open(target);
    if (!source || !sink) return 0;

    // ICU reports this type for the converter without a fixed byte order; the LE and BE variants
    // have types of their own. Such text is handled directly as UChar units in machine order,
    // which also keeps ICU from writing a byte order mark.
    const bool sourceIsUtf16 = ucnv_getType(source.get()) == UCNV_UTF16;
    const bool targetIsUtf16 = ucnv_getType(sink.get()) == UCNV_UTF16;
    zeros_ = targetIsUtf16 ? 2 : 1;

    if (sourceIsUtf16 && targetIsUtf16) {
        // An odd last byte is dropped: 5 bytes give 2 units and an output length of 6 with the
        // terminator.
        const size_t units = inputLength / 2;
        output_.assign(units + 1, u'\0');
        if (units > 0) std::memcpy(output_.data(), input, units * 2);
        outputLength_ = static_cast<uint32_t>(units * 2 + 2);
        hasOutput_ = true;
        return 1;
    }

    // The source as UTF-16 units when it already is UTF-16 (copied for alignment).
    std::vector<UChar> units;
    if (sourceIsUtf16) {
        units.resize(inputLength / 2);
        if (!units.empty()) std::memcpy(units.data(), input, units.size() * 2);
    }

    const char* in = reinterpret_cast<const char*>(input);
    // A first guess, not a limit: 10 input bytes give capacity 22, and an overflow raises it to 60
    // for the next round.
    size_t capacity = inputLength * 2 + 2;
    for (;;) {
        // One unit more than the capacity needs, so rounding down an odd byte count cannot leave
        // the buffer short.
        output_.assign(capacity / 2 + 1, u'\0');
        char* outStart = reinterpret_cast<char*>(output_.data());
        const size_t room = capacity - zeros_;  // keep space for the terminator
        UErrorCode status = U_ZERO_ERROR;
        size_t written = 0;
        if (sourceIsUtf16) {
            // Each round starts again at the beginning of the input, so the state left by an
            // overflowed attempt has to be cleared. The convertEx path does this through its reset
            // argument.
            ucnv_resetFromUnicode(sink.get());
            char* out = outStart;
            const UChar* src = units.data();
            ucnv_fromUnicode(sink.get(), &out, outStart + room, &src, units.data() + units.size(), nullptr, true,
                             &status);
            written = static_cast<size_t>(out - outStart);
        } else if (targetIsUtf16) {
            ucnv_resetToUnicode(source.get());
            UChar* out = reinterpret_cast<UChar*>(output_.data());
            const char* src = in;
            // room / 2 because ICU counts this buffer in UTF-16 units, while room and written are
            // in bytes.
            ucnv_toUnicode(source.get(), &out, out + room / 2, &src, in + inputLength, nullptr, true, &status);
            written = static_cast<size_t>(out - reinterpret_cast<UChar*>(output_.data())) * 2;
        } else {
            char* out = outStart;
            const char* src = in;
            ucnv_convertEx(sink.get(), source.get(), &out, outStart + room, &src, in + inputLength, nullptr, nullptr,
                           nullptr, nullptr, true, true, &status);
            written = static_cast<size_t>(out - outStart);
        }
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            capacity = capacity * 2 + 16;
            continue;
        }
        if (U_FAILURE(status)) {
            FreeOutput();
            return 0;
        }
        // The space was held back in room, so the terminator fits even when the text fills the
        // rest exactly.
        std::memset(outStart + written, 0, zeros_);
        outputLength_ = static_cast<uint32_t>(written + zeros_);
        hasOutput_ = true;
        return 1;
    }
}

// The pointer refers to the internal buffer and ends with the next Convert or SetSource.
const char* CCharsetConverter::GetOutput() const {
    return hasOutput_ ? reinterpret_cast<const char*>(output_.data()) : nullptr;
}

std::u16string CCharsetConverter::GetOutputU16() const {
    if (!hasOutput_ || outputLength_ < zeros_) return {};
    // Length 6 with 2 terminating bytes gives 2 units. The division assumes a UTF-16 target.
    return std::u16string(output_.data(), (outputLength_ - zeros_) / 2);
}

std::string CCharsetConverter::GetOutputBytes() const {
    if (!hasOutput_ || outputLength_ < zeros_) return {};
    // Built from the length, not from the terminator, so zero bytes inside the text survive.
    return std::string(reinterpret_cast<const char*>(output_.data()), outputLength_ - zeros_);
}
