#include "deidentify/engine/identity/RecordedIdentity.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unorm2.h>
#include <unicode/uspoof.h>
#include <unicode/uscript.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/CCharsetConverter.h"
#include "core/DcmTextCoding.h"
#include "core/LazyLibrary.h"
#include "core/TextFormat.h"
#include "deidentify/engine/identity/DateForms.h"

namespace {

// ---- reading a value ----

std::string_view TrimTerm(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\0')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> Terms(std::string_view value) {
    std::vector<std::string_view> terms;
    for (size_t pos = 0;;) {
        const size_t next = value.find('\\', pos);
        terms.push_back(TrimTerm(value.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos)));
        if (next == std::string_view::npos) break;
        pos = next + 1;
    }
    return terms;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// The set of the bytes above 7F a term designates ("" for none): single-byte sets, GB2312 and
// KS X 1001 as their EUC byte pairs.
std::string UpperSetOfTerm(std::string_view term) {
    if (EqualNoCase(term, "ISO 2022 IR 58")) return "gb2312";
    if (EqualNoCase(term, "ISO 2022 IR 149")) return "iso-ir-149";
    const std::string converter = DcmCharsetToConverterName(term);
    if (converter.rfind("iso-ir-", 0) == 0 || converter == "TIS-620") return converter;
    return {};
}

// Whether the core knows the term (or it names the default repertoire).
bool KnownTerm(std::string_view term) {
    if (term.empty() || EqualNoCase(term, "ISO_IR 6") || EqualNoCase(term, "ISO 2022 IR 6") ||
        EqualNoCase(term, "ISO 2022 IR 58")) {
        return true;
    }
    return DcmCharsetToConverterName(term)[0] != '\0';
}

// The single-byte set an ESC - F sequence designates to G1, by its final byte.
std::string SetOfFinal(char final) {
    switch (final) {
        case 'A': return "iso-ir-100";
        case 'B': return "iso-ir-101";
        case 'C': return "iso-ir-109";
        case 'D': return "iso-ir-110";
        case 'F': return "iso-ir-126";
        case 'G': return "iso-ir-127";
        case 'H': return "iso-ir-138";
        case 'L': return "iso-ir-144";
        case 'M': return "iso-ir-148";
        case 'T': return "TIS-620";
        default: return {};
    }
}

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// Bytes of one set as UTF-8 (ICU's substitution character where a byte has no character).
std::string DecodeWith(const std::string& converter, std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> conv(ucnv_open(converter.c_str(), &status));
    std::string out;
    if (U_FAILURE(status)) {
        for (char c : bytes) DcmAppendUtf8(out, static_cast<uint8_t>(c));
        return out;
    }
    std::u16string wide(bytes.size() * 2 + 4, u'\0');
    const int32_t n = ucnv_toUChars(conv.get(), reinterpret_cast<UChar*>(wide.data()), static_cast<int32_t>(wide.size()),
                                    bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status)) return out;
    for (int32_t i = 0; i < n;) {
        UChar32 cp = 0;
        U16_NEXT(wide.data(), i, n, cp);
        DcmAppendUtf8(out, static_cast<uint32_t>(cp));
    }
    return out;
}

// A value with ISO 2022 code extensions of sets the core reads without them.
std::string DecodeExtended(std::string_view bytes, const std::string& initialUpper, bool personName) {
    std::string out;
    std::string upper = initialUpper;
    for (size_t i = 0; i < bytes.size();) {
        const char c = bytes[i];
        if (c == '\x1B') {
            size_t end = i + 1;
            while (end < bytes.size() && bytes[end] >= 0x20 && bytes[end] <= 0x2F) ++end;
            if (end < bytes.size() && end > i + 1 && bytes[end] >= 0x30 && bytes[end] <= 0x7E) {
                const std::string_view seq = bytes.substr(i, end + 1 - i);
                if (seq.size() == 3 && seq[1] == '-') upper = SetOfFinal(seq[2]);
                if (seq == "\x1B$)A") upper = "gb2312";
                if (seq == "\x1B$)C") upper = "iso-ir-149";
                i = end + 1;
                continue;
            }
        }
        if (c == '\\' || c == '\r' || c == '\n' || c == '\f' || (personName && (c == '^' || c == '='))) {
            upper = initialUpper;
        }
        if (static_cast<uint8_t>(c) < 0x80) {
            out += c;
            ++i;
            continue;
        }
        size_t end = i;
        while (end < bytes.size() && static_cast<uint8_t>(bytes[end]) >= 0x80) ++end;
        out += DecodeWith(upper.empty() ? std::string("iso-ir-100") : upper, bytes.substr(i, end - i));
        i = end;
    }
    return out;
}

bool ValidUtf8WithHighBytes(std::string_view bytes) {
    bool high = false;
    for (size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<uint8_t>(bytes[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        high = true;
        size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        if (n == 0 || i + n > bytes.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<uint8_t>(bytes[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return high;
}

}  // namespace

// ---- normalising ----

// The matching key of a text and, for each of its bytes, the original code point it came from
// (its first byte, From, and one past its last or past the marks and ignorable characters that
// follow it, To), and where separators were left out: before a byte with gap set. The positions
// take a few bytes per byte of the key: From as its growth over the byte before (one byte) with
// the whole position every kCheckpoint bytes, To as its distance from From (one byte); the rare
// growths and distances of 255 bytes or more are kept whole on the side. A key made without the
// positions (Normalise's Want::Key, Want::Gaps) has none of them.
struct MatchingKey {
    std::string text;
    std::vector<bool> gap;
    // Normalise stopped because the key had grown past the most bytes it was asked for.
    bool cut = false;

    uint32_t From(size_t k) const {
        uint32_t at = checkpoints_[k / kCheckpoint];
        for (size_t i = k / kCheckpoint * kCheckpoint + 1; i <= k; ++i) {
            at = fromGrowth_[i] == kWhole ? Whole(fromWhole_, i) : at + fromGrowth_[i];
        }
        return at;
    }
    uint32_t To(size_t k) const { return toDistance_[k] == kWhole ? Whole(toWhole_, k) : From(k) + toDistance_[k]; }
    // Whether byte k of the key is the first of an original code point's (or the end).
    bool StartsCodePoint(size_t k) const { return k == 0 || k >= fromGrowth_.size() || fromGrowth_[k] != 0; }

    void Reserve(size_t bytes, bool gaps, bool positions) {
        text.reserve(bytes);
        if (gaps) gap.reserve(bytes);
        if (!positions) return;
        fromGrowth_.reserve(bytes);
        toDistance_.reserve(bytes);
        checkpoints_.reserve(bytes / kCheckpoint + 1);
    }
    // The positions of the key's next byte (pushed to text by the caller).
    void PushPositions(uint32_t from, uint32_t to) {
        const auto k = static_cast<uint32_t>(fromGrowth_.size());
        if (k % kCheckpoint == 0) checkpoints_.push_back(from);
        const uint32_t growth = k == 0 ? 0 : from - lastFrom_;
        if (growth >= kWhole) fromWhole_.emplace_back(k, from);
        fromGrowth_.push_back(static_cast<uint8_t>(std::min(growth, kWhole)));
        lastFrom_ = from;
        toDistance_.push_back(0);
        SetLastTo(to);
    }
    bool HasPositions() const { return !fromGrowth_.empty(); }
    uint32_t LastTo() const { return lastTo_; }
    // Sets the To of the key's last byte (moved on by a mark on its character).
    void SetLastTo(uint32_t to) {
        const auto k = static_cast<uint32_t>(fromGrowth_.size() - 1);
        const uint32_t distance = to - lastFrom_;
        if (!toWhole_.empty() && toWhole_.back().first == k) toWhole_.pop_back();
        if (distance >= kWhole) toWhole_.emplace_back(k, to);
        toDistance_.back() = static_cast<uint8_t>(std::min(distance, kWhole));
        lastTo_ = to;
    }

private:
    static constexpr size_t kCheckpoint = 32;
    static constexpr uint32_t kWhole = 255;
    static uint32_t Whole(const std::vector<std::pair<uint32_t, uint32_t>>& whole, size_t k) {
        const std::pair<uint32_t, uint32_t> at{static_cast<uint32_t>(k), 0};
        return std::lower_bound(whole.begin(), whole.end(), at)->second;
    }
    std::vector<uint8_t> fromGrowth_;
    std::vector<uint8_t> toDistance_;
    std::vector<uint32_t> checkpoints_;
    std::vector<std::pair<uint32_t, uint32_t>> fromWhole_;
    std::vector<std::pair<uint32_t, uint32_t>> toWhole_;
    uint32_t lastFrom_ = 0;
    uint32_t lastTo_ = 0;
};

namespace {

bool WithoutBlanks(uint32_t cp);

const UNormalizer2* Nfkd() {
    static const UNormalizer2* normalizer = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UNormalizer2* n = unorm2_getNFKDInstance(&status);
        return U_FAILURE(status) ? nullptr : n;
    }();
    return normalizer;
}

std::u16string NfkdOf(const std::u16string& in) {
    const UNormalizer2* n = Nfkd();
    if (n == nullptr) return in;
    std::u16string out(in.size() * 4 + 8, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len = unorm2_normalize(n, reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()),
                                         reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &status);
    if (U_FAILURE(status)) return in;
    out.resize(static_cast<size_t>(len));
    return out;
}

std::u16string FoldOf(const std::u16string& in) {
    std::u16string out(in.size() * 3 + 8, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len = u_strFoldCase(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                      reinterpret_cast<const UChar*>(in.data()), static_cast<int32_t>(in.size()),
                                      U_FOLD_CASE_DEFAULT, &status);
    if (U_FAILURE(status)) return in;
    out.resize(static_cast<size_t>(len));
    return out;
}

// The code point of the well-formed sequence at text[i] and its length, or length 0.
size_t NextUtf8(std::string_view text, size_t i, uint32_t& c) { return DcmNextUtf8(text, i, c); }

// The last code point of text before end (a byte where it is no UTF-8), or nothing at 0.
bool PreviousUtf8(std::string_view text, size_t end, uint32_t& c, size_t& start) {
    if (end == 0) return false;
    size_t s = end - 1;
    while (s > 0 && end - s < 4 && (static_cast<uint8_t>(text[s]) & 0xC0) == 0x80) --s;
    if (NextUtf8(text, s, c) == end - s) {
        start = s;
        return true;
    }
    c = static_cast<uint8_t>(text[end - 1]);
    start = end - 1;
    return true;
}

// Characters that look like an apostrophe without being a quotation mark to Unicode: the
// modifier letters, the prime, the grave and acute accents standing alone.
bool ApostropheLike(uint32_t cp) {
    switch (cp) {
        case 0x0060: case 0x00B4: case 0x02B9: case 0x02BB: case 0x02BC: case 0x02BD: case 0x02CA: case 0x02CB:
        case 0x055A: case 0x2032: case 0x2035: case 0xA78B: case 0xA78C:
            return true;
        default:
            return false;
    }
}

// One code point of a decomposed, folded text as the key has it: nothing for a default-ignorable
// or format character (soft hyphen, zero-width space, joiners, directional marks) or the Arabic
// tatweel, one apostrophe for every quotation mark and look-alike, one hyphen for every dash, one
// blank for every space and line or paragraph separator (separators all, see IsSeparator); the
// code point itself otherwise (a mark, which Normalise leaves out, included).
std::optional<uint32_t> SkeletonOf(uint32_t cp) {
    const auto c = static_cast<UChar32>(cp);
    if (u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || u_charType(c) == U_FORMAT_CHAR || cp == 0x0640) {
        return std::nullopt;
    }
    if (u_hasBinaryProperty(c, UCHAR_DASH)) return '-';
    if (u_hasBinaryProperty(c, UCHAR_QUOTATION_MARK) || ApostropheLike(cp)) return '\'';
    const int8_t type = u_charType(c);
    if (type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR || cp == 0x85) return ' ';
    return cp;
}

// What the key leaves out between the characters it keeps: blanks, line ends and tabs, hyphens
// and apostrophes (the folded forms of every space, dash and quotation mark).
bool IsSeparator(uint32_t cp) {
    return cp == ' ' || cp == '-' || cp == '\'' || cp == '\t' || cp == '\n' || cp == '\v' || cp == '\f' || cp == '\r';
}

// Non-spacing marks (accents, harakat, niqqud, the voicing marks of kana): the key leaves them
// out, so that a text is found with its marks or without them, in any order.
bool IsNonSpacingMark(uint32_t cp) { return cp >= 0x0300 && u_charType(static_cast<UChar32>(cp)) == U_NON_SPACING_MARK; }

// ICU's confusable skeletons live in its i18n library, which only letters of scripts with blanks
// (Cyrillic, Greek, ...) need: it is loaded when the first such letter is met, not with the
// program (a run of Latin names never loads it). uspoof_* are ICU's versioned names.
#define VESHMAR_ICU_NAME_(name) #name
#define VESHMAR_ICU_NAME(name) VESHMAR_ICU_NAME_(name)
const core::LazyLibrary& IcuI18n() {
    static const core::LazyLibrary library(
        ICU_I18N_LIBRARY_NAME,
        {VESHMAR_ICU_NAME(uspoof_open), VESHMAR_ICU_NAME(uspoof_getSkeleton), VESHMAR_ICU_NAME(uspoof_close)});
    return library;
}
#undef VESHMAR_ICU_NAME
#undef VESHMAR_ICU_NAME_

struct SpoofCloser {
    void operator()(USpoofChecker* c) const { IcuI18n().Function<decltype(&uspoof_close)>(2)(c); }
};

// The confusable skeleton of one letter (a Cyrillic or Greek look-alike is the Latin letter it
// looks like): ICU's, folded and decomposed again; the letter itself where ICU has none. Without
// ICU's i18n library there is no matching key for the letter: LibraryMissing, naming it.
std::u16string ConfusableOf(const std::u16string& letter) {
    if (!IcuI18n().Loaded()) throw core::LibraryMissing(IcuI18n().Error());
    static const std::unique_ptr<USpoofChecker, SpoofCloser> checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<USpoofChecker, SpoofCloser> opened(IcuI18n().Function<decltype(&uspoof_open)>(0)(&status));
        if (U_FAILURE(status)) opened.reset();
        return opened;
    }();
    if (!checker) return letter;
    std::u16string out(letter.size() * 8 + 8, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len = IcuI18n().Function<decltype(&uspoof_getSkeleton)>(1)(
        checker.get(), 0, reinterpret_cast<const UChar*>(letter.data()), static_cast<int32_t>(letter.size()),
        reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()), &status);
    if (U_FAILURE(status)) return letter;
    out.resize(static_cast<size_t>(len));
    return NfkdOf(FoldOf(out));
}

void AppendUtf16(std::u16string& out, uint32_t cp) {
    if (cp > 0xFFFF) {
        out += static_cast<char16_t>(U16_LEAD(cp));
        out += static_cast<char16_t>(U16_TRAIL(cp));
    } else {
        out += static_cast<char16_t>(cp);
    }
}

// One code point decomposed, folded, decomposed again, a letter of a script with blanks between
// words (not Latin) as its confusable skeleton, and reduced by SkeletonOf; remembered per
// thread, as long texts repeat few characters. Latin letters and digits keep their own: "rn" and
// "m", "0" and "O" stay apart.
const std::u16string& NormalisedCodePoint(uint32_t cp) {
    constexpr size_t kMostRemembered = 1u << 16;
    thread_local std::unordered_map<uint32_t, std::u16string> remembered;
    if (const auto found = remembered.find(cp); found != remembered.end()) return found->second;
    if (remembered.size() >= kMostRemembered) remembered.clear();
    std::u16string one;
    AppendUtf16(one, cp);
    const std::u16string folded = NfkdOf(FoldOf(NfkdOf(one)));
    std::u16string skeleton;
    const auto reduce = [&](uint32_t c) {
        if (const std::optional<uint32_t> kept = SkeletonOf(c)) AppendUtf16(skeleton, *kept);
    };
    for (int32_t k = 0; k < static_cast<int32_t>(folded.size());) {
        UChar32 c = 0;
        U16_NEXT(folded.data(), k, static_cast<int32_t>(folded.size()), c);
        const auto code = static_cast<uint32_t>(c);
        const std::optional<uint32_t> plain = SkeletonOf(code);
        const bool letter = code >= 0x80 && u_isalpha(c) != 0 && plain && *plain == code && !WithoutBlanks(code);
        if (!letter) {
            reduce(code);
            continue;
        }
        std::u16string single;
        AppendUtf16(single, code);
        const std::u16string looks = ConfusableOf(single);
        // A letter stays a letter: one that looks like a digit or punctuation (the Hebrew yod
        // like an apostrophe) keeps its own.
        bool letters = !looks.empty();
        for (int32_t m = 0; m < static_cast<int32_t>(looks.size()) && letters;) {
            UChar32 d = 0;
            U16_NEXT(looks.data(), m, static_cast<int32_t>(looks.size()), d);
            letters = u_isalpha(d) != 0 || u_charType(d) == U_NON_SPACING_MARK;
        }
        if (!letters) {
            reduce(code);
            continue;
        }
        for (int32_t m = 0; m < static_cast<int32_t>(looks.size());) {
            UChar32 d = 0;
            U16_NEXT(looks.data(), m, static_cast<int32_t>(looks.size()), d);
            reduce(static_cast<uint32_t>(d));
        }
    }
    return remembered.emplace(cp, std::move(skeleton)).first->second;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether text holds a percent-encoded byte at i ("%2E").
bool PercentAt(std::string_view text, size_t i) {
    return text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0;
}

bool HoldsPercentEncoding(std::string_view text) {
    for (size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', i + 1)) {
        if (PercentAt(text, i)) return true;
    }
    return false;
}

// The replacement for a place that was percent-encoded: every byte but the unreserved ones of a
// URL encoded again.
std::string PercentEncoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        const auto b = static_cast<uint8_t>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
            b == '_' || b == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

// What Normalise makes besides the key: where separators were left out (gap), and the positions
// in the original text too.
enum class Want : uint8_t { Key, Gaps, Positions };

// The matching key of a text, the one every pass compares recorded identities and the texts it
// searches by: percent-encoded bytes decoded, again while any are left ("%252E"); then each code
// point in compatibility decomposition, folded and reduced (NormalisedCodePoint); marks left out
// (whatever their order, so canonically equal texts have one key), and separators (blanks, line
// ends, hyphens, apostrophes) too, but between two digits, where they stay as they are. Where a
// separator was left out, the next byte's gap is set: a word ends there.
MatchingKey Normalise(std::string_view text, Want want = Want::Positions, size_t most = SIZE_MAX) {
    // Decoded bytes, each with the range of the text it stands for (only when anything was
    // encoded; else each byte stands for itself).
    std::string decodedBytes;
    std::vector<uint32_t> decodedFrom, decodedTo;
    const bool decoded = HoldsPercentEncoding(text);
    if (decoded) {
        std::string_view round = text;
        std::string next;
        std::vector<uint32_t> nextFrom, nextTo;
        // Each round decodes what the last one gave; a text is no longer encoded more times than
        // it has bytes.
        for (bool first = true; first || HoldsPercentEncoding(round); first = false) {
            next.clear();
            nextFrom.clear();
            nextTo.clear();
            for (size_t i = 0; i < round.size();) {
                const size_t width = PercentAt(round, i) ? 3 : 1;
                next += width == 3 ? static_cast<char>(HexValue(round[i + 1]) * 16 + HexValue(round[i + 2])) : round[i];
                nextFrom.push_back(first ? static_cast<uint32_t>(i) : decodedFrom[i]);
                nextTo.push_back(first ? static_cast<uint32_t>(i + width) : decodedTo[i + width - 1]);
                i += width;
            }
            decodedBytes.swap(next);
            decodedFrom.swap(nextFrom);
            decodedTo.swap(nextTo);
            round = decodedBytes;
        }
    }
    const std::string_view source = decoded ? std::string_view(decodedBytes) : text;
    const auto sourceBegin = [&](size_t i) { return decoded ? decodedFrom[i] : static_cast<uint32_t>(i); };
    const auto sourceEnd = [&](size_t i) { return decoded ? decodedTo[i - 1] : static_cast<uint32_t>(i); };
    MatchingKey n;
    const bool gaps = want != Want::Key;
    const bool positions = want == Want::Positions;
    n.Reserve(std::min(source.size(), most), gaps, positions);
    // Separators met since the last character kept: written out between two digits, else
    // a gap.
    struct Pending {
        uint32_t cp;
        uint32_t begin;
        uint32_t end;
    };
    std::vector<Pending> pending;
    bool lastDigit = false;
    const auto append = [&](uint32_t cp, uint32_t begin, uint32_t end, bool gap) {
        const size_t before = n.text.size();
        DcmAppendUtf8(n.text, cp);
        for (size_t k = before; k < n.text.size(); ++k) {
            if (positions) n.PushPositions(begin, end);
            if (gaps) n.gap.push_back(gap && k == before);
        }
    };
    const auto put = [&](uint32_t cp, uint32_t begin, uint32_t end) {
        if (cp == 0x0131) cp = 'i';  // dotless i
        if (IsSeparator(cp)) {
            pending.push_back(Pending{cp, begin, end});
            return;
        }
        if (IsNonSpacingMark(cp)) {
            // A mark goes with the character it stands on: a match of that character takes it.
            if (positions && pending.empty() && n.HasPositions()) n.SetLastTo(std::max(n.LastTo(), end));
            return;
        }
        const bool digit = cp >= '0' && cp <= '9';
        bool gap = false;
        if (!pending.empty()) {
            if (lastDigit && digit) {
                for (const Pending& p : pending) append(p.cp, p.begin, p.end, false);
            } else {
                gap = true;
            }
            pending.clear();
        }
        append(cp, begin, end, gap);
        lastDigit = digit;
    };
    for (size_t i = 0; i < source.size();) {
        if (n.text.size() > most) {
            n.cut = true;
            break;
        }
        uint32_t cp = 0;
        const size_t len = NextUtf8(source, i, cp);
        if (len == 0) {
            // A byte that is no UTF-8 stays as it is.
            const bool gap = !pending.empty();
            pending.clear();
            n.text += source[i];
            if (positions) n.PushPositions(sourceBegin(i), sourceEnd(i + 1));
            if (gaps) n.gap.push_back(gap);
            lastDigit = false;
            ++i;
            continue;
        }
        if (cp < 0x80) {
            if (cp >= 'A' && cp <= 'Z') cp = cp - 'A' + 'a';
            if (cp == '"' || cp == '`') cp = '\'';
            put(cp, sourceBegin(i), sourceEnd(i + len));
            i += len;
            continue;
        }
        const std::u16string& done = NormalisedCodePoint(cp);
        for (size_t k = 0; k < done.size();) {
            UChar32 out = 0;
            int32_t at = static_cast<int32_t>(k);
            U16_NEXT(done.data(), at, static_cast<int32_t>(done.size()), out);
            put(static_cast<uint32_t>(out), sourceBegin(i), sourceEnd(i + len));
            k = static_cast<size_t>(at);
        }
        i += len;
    }
    if (n.text.size() > most) n.cut = true;
    return n;
}

// Whether separators were left out inside the key's bytes [start, end).
bool SpansGap(const MatchingKey& n, size_t start, size_t end) {
    for (size_t k = start + 1; k < end; ++k) {
        if (n.gap[k]) return true;
    }
    return false;
}

std::string Trim(std::string_view s) { return Trimmed(s); }

// The text without the blanks at its ends, as Trimmed cuts them.
std::string_view TrimmedView(std::string_view s) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::vector<std::string> Split(std::string_view text, char separator) {
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        const size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}


bool IsMark(uint32_t cp) {
    const int8_t type = u_charType(static_cast<UChar32>(cp));
    return type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK || type == U_ENCLOSING_MARK;
}

bool IsWordChar(uint32_t cp) { return u_isalnum(static_cast<UChar32>(cp)) != 0 || IsMark(cp); }

// Scripts written without blanks between words (Thai, Lao, Khmer, Myanmar) or between the parts
// of a name (Chinese, Japanese, Korean): a name in them stands wherever it is found.
bool WithoutBlanks(uint32_t cp) {
    if ((cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0xFF66 && cp <= 0xFF9F)) return true;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(cp), &status);
    if (U_FAILURE(status)) return false;
    switch (script) {
        case USCRIPT_HAN: case USCRIPT_HIRAGANA: case USCRIPT_KATAKANA: case USCRIPT_HANGUL: case USCRIPT_THAI:
        case USCRIPT_LAO: case USCRIPT_KHMER: case USCRIPT_MYANMAR:
            return true;
        default:
            return false;
    }
}

// Conjoining Hangul vowels and final consonants: a syllable written in jamo goes on with them.
bool HangulVowelJamo(uint32_t cp) { return (cp >= 0x1161 && cp <= 0x11A7) || (cp >= 0xD7B0 && cp <= 0xD7C6); }
bool HangulFinalJamo(uint32_t cp) { return (cp >= 0x11A8 && cp <= 0x11FF) || (cp >= 0xD7CB && cp <= 0xD7FB); }

// Whether the character after a match goes on with the match's last character (a mark on it,
// the final consonant of its Hangul syllable): the match would cut a character in two.
bool GoesOnWith(uint32_t last, uint32_t after) {
    const bool leading = last >= 0x1100 && last <= 0x115F;
    return IsMark(after) || (leading && HangulVowelJamo(after)) || (HangulVowelJamo(last) && HangulFinalJamo(after));
}

// Prefixes of family names that are no name of their own ("van Zqxberg" is also "Mrs Zqxberg").
bool IsParticle(std::string_view word) {
    static constexpr std::string_view kParticles[] = {
        "a",   "ab",  "abu", "af",  "al",   "ap",  "as",  "auf", "av",  "ben", "bin", "bint", "d",   "da",
        "dal", "dalla", "das", "de", "degli", "dei", "del", "della", "dem", "den", "der", "des", "di", "do",
        "dos", "du",  "e",   "el",  "ibn",  "im",  "l",   "la",  "las", "le",  "les", "lo",  "los", "mac",
        "mc",  "o",   "op",  "san", "santa", "st", "ten", "ter", "um",  "van", "vande", "vander", "vom", "von",
        "y",   "zu",  "zum", "zur",
    };
    for (std::string_view particle : kParticles) {
        if (particle == word) return true;
    }
    return false;
}

// Words common in lower case that are also names (Will, Ward, Rose ...): such a name part in
// lower case is replaced only beside another part of its name.
bool IsCommonWord(std::string_view word) {
    static constexpr std::string_view kWords[] = {
        "about", "after", "again", "all", "also", "am", "an", "and", "any", "april", "are", "art", "as", "at",
        "august", "baker", "bank", "be", "bell", "bells", "best", "bill", "bird", "black", "bliss", "bloom", "blue",
        "bond", "born", "bow", "brand", "bright", "brook", "brown", "bush", "but", "by", "call", "can", "care",
        "carpenter", "case", "chance", "chase", "cherry", "church", "clay", "cliff", "close", "cook", "cooper",
        "cross", "crown", "dale", "dawn", "day", "dean", "dear", "did", "do", "does", "doll", "done", "down",
        "drew", "duke", "each", "early", "east", "eve", "faith", "fall", "far", "field", "fish", "fisher", "for",
        "ford", "forest", "fort", "fox", "frank", "free", "from", "gay", "gene", "german", "get", "glad", "glen",
        "gold", "good", "grace", "grant", "gray", "green", "grey", "guy", "had", "hale", "hall", "hand", "happy",
        "hardy", "has", "have", "he", "head", "heart", "her", "here", "hill", "him", "his", "holly", "hope",
        "house", "how", "hunt", "hunter", "if", "in", "into", "is", "it", "its", "ivy", "jack", "jay", "jewel",
        "joy", "june", "just", "key", "kind", "king", "knight", "lake", "lamb", "land", "lane", "law", "lee",
        "left", "light", "like", "lily", "little", "long", "lord", "love", "low", "lucky", "major", "march",
        "mark", "marsh", "mason", "may", "me", "mercy", "might", "miles", "mill", "miller", "more", "moss",
        "most", "much", "must", "my", "nash", "new", "newman", "nice", "night", "no", "noble", "north", "not",
        "now", "oak", "of", "off", "old", "on", "one", "only", "or", "our", "out", "over", "page", "park",
        "parker", "patience", "peace", "pearl", "penny", "pine", "pool", "pope", "post", "power", "price",
        "prince", "rain", "ray", "read", "reed", "rich", "ring", "river", "rock", "rose", "row", "ruby", "rush",
        "sage", "said", "salt", "same", "see", "she", "short", "should", "shy", "small", "smith", "snow", "so",
        "some", "south", "spring", "stone", "storm", "street", "strong", "summer", "sun", "swan", "sweet",
        "than", "that", "the", "their", "them", "then", "there", "they", "this", "to", "took", "tower", "trust",
        "turner", "under", "up", "upon", "us", "vale", "very", "violet", "walker", "wall", "ward", "was", "water",
        "way", "we", "well", "were", "west", "what", "when", "which", "white", "who", "why", "will", "win",
        "winter", "wise", "with", "wolf", "wood", "woods", "would", "wren", "yes", "you", "young", "your",
    };
    for (std::string_view common : kWords) {
        if (common == word) return true;
    }
    return false;
}

// Whether a piece of text has no upper-case or title-case letter.
bool InLowerCase(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        const size_t len = DcmNextUtf8(text, i, cp);
        if (len == 0) {
            ++i;
            continue;
        }
        if (u_isupper(static_cast<UChar32>(cp)) != 0 || u_istitle(static_cast<UChar32>(cp)) != 0) return false;
        i += len;
    }
    return true;
}

bool IsDigit(uint32_t cp) { return cp >= '0' && cp <= '9'; }

// The characters (marks not counted), letters and CJK characters of a normalised key.
struct KeyShape {
    size_t codePoints = 0;
    size_t letters = 0;
    size_t cjk = 0;
};

KeyShape ShapeOf(std::string_view key) {
    KeyShape shape;
    uint32_t previous = 0;
    for (size_t i = 0; i < key.size();) {
        uint32_t cp = 0;
        size_t len = NextUtf8(key, i, cp);
        if (len == 0) len = 1, cp = static_cast<uint8_t>(key[i]);
        // The vowel and final consonant of a decomposed Hangul syllable are of its character.
        const bool ofSyllable = (HangulVowelJamo(cp) || HangulFinalJamo(cp)) && previous >= 0x1100 && previous <= 0x11FF;
        previous = cp;
        if (ofSyllable) {
            i += len;
            continue;
        }
        if (!IsMark(cp)) ++shape.codePoints;
        if (u_isalpha(static_cast<UChar32>(cp)) != 0) ++shape.letters;
        if (WithoutBlanks(cp) && !IsMark(cp)) ++shape.cjk;
        i += len;
    }
    return shape;
}

// The words of a key: the pieces between the separators its text had (and between the blanks
// and hyphens that stay between digits).
std::vector<std::string> Words(const MatchingKey& n) {
    std::vector<std::string> words;
    std::string word;
    for (size_t i = 0; i < n.text.size(); ++i) {
        const char c = n.text[i];
        if (n.gap[i] && !word.empty()) words.push_back(std::move(word)), word.clear();
        if (c == ' ' || c == '-') {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty()) words.push_back(std::move(word));
    return words;
}

const UNormalizer2* Nfd() {
    static const UNormalizer2* normalizer = [] {
        UErrorCode status = U_ZERO_ERROR;
        const UNormalizer2* n = unorm2_getNFDInstance(&status);
        return U_FAILURE(status) ? nullptr : n;
    }();
    return normalizer;
}

// The text with its a, o and u with a diaeresis ("ä", "Ö", also written decomposed) spelt "ae",
// "Oe"...; empty when it has none.
std::string UmlautsSpelt(std::string_view utf8) {
    if (utf8.find("\xCC\x88") == std::string_view::npos && utf8.find('\xC3') == std::string_view::npos) return {};
    std::u16string wide;
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = 0;
        const size_t len = NextUtf8(utf8, i, cp);
        if (len == 0) return {};
        AppendUtf16(wide, cp);
        i += len;
    }
    const UNormalizer2* nfd = Nfd();
    if (nfd == nullptr) return {};
    std::u16string decomposed(wide.size() * 4 + 8, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len = unorm2_normalize(nfd, reinterpret_cast<const UChar*>(wide.data()), static_cast<int32_t>(wide.size()),
                                         reinterpret_cast<UChar*>(decomposed.data()),
                                         static_cast<int32_t>(decomposed.size()), &status);
    if (U_FAILURE(status)) return {};
    decomposed.resize(static_cast<size_t>(len));
    std::string out;
    bool spelt = false;
    for (int32_t k = 0; k < len;) {
        UChar32 c = 0;
        U16_NEXT(decomposed.data(), k, len, c);
        const uint32_t previous = out.empty() ? 0 : static_cast<uint8_t>(out.back());
        if (c == 0x0308 && (previous == 'a' || previous == 'o' || previous == 'u' || previous == 'A' ||
                            previous == 'O' || previous == 'U')) {
            out += 'e';
            spelt = true;
            continue;
        }
        DcmAppendUtf8(out, static_cast<uint32_t>(c));
    }
    return spelt ? out : std::string();
}

// A replacement date written in the form of the date found in text: the span of text it
// stands for, with its year, month and day written anew (DateForms.h).
std::string DateWrittenAs(std::string_view text, const MatchingKey& n, const WrittenDate& date,
                          std::string_view replacement) {
    const auto piece = [&](size_t start, size_t end) {
        return std::string(text.substr(n.From(start), n.To(end - 1) - n.From(start)));
    };
    const DatePieces was{piece(date.yearStart, date.yearEnd), piece(date.monthStart, date.monthEnd),
                         piece(date.dayStart, date.dayEnd)};
    const DatePieces now = PiecesOf(date, was, replacement);
    struct Place {
        size_t start;
        size_t end;
        const std::string* with;
    };
    std::array<Place, 3> places = {Place{n.From(date.yearStart), n.To(date.yearEnd - 1), &now.year},
                                   Place{n.From(date.monthStart), n.To(date.monthEnd - 1), &now.month},
                                   Place{n.From(date.dayStart), n.To(date.dayEnd - 1), &now.day}};
    std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) { return a.start < b.start; });
    const size_t from = n.From(date.start);
    const size_t to = n.To(date.end - 1);
    std::string out;
    size_t at = from;
    for (const Place& place : places) {
        if (place.start < at || place.end > to) return std::string(replacement);  // pieces do not overlap
        out.append(text.substr(at, place.start - at));
        out += *place.with;
        at = place.end;
    }
    out.append(text.substr(at, to - at));
    return out;
}

// The UUID a UID under 2.25 stands for, in its hyphenated form; empty for any other UID.
std::string UuidOfUid(std::string_view uid) {
    uid = std::string_view(uid).substr(0, uid.find_last_not_of(std::string_view(" \0", 2)) + 1);
    if (uid.rfind("2.25.", 0) != 0 || uid.size() <= 5 || uid.size() > 5 + 39) return {};
    const std::string_view digits = uid.substr(5);
    if (digits.size() > 1 && digits[0] == '0') return {};
    unsigned __int128 value = 0;
    const unsigned __int128 most = ~static_cast<unsigned __int128>(0);
    for (char c : digits) {
        if (c < '0' || c > '9') return {};
        const auto digit = static_cast<unsigned>(c - '0');
        if (value > (most - digit) / 10) return {};
        value = value * 10 + digit;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex(32, '0');
    for (size_t i = 32; i-- > 0;) {
        hex[i] = kHex[static_cast<unsigned>(value & 0xF)];
        value >>= 4;
    }
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

// How a key was written where it was recorded: separators inside or not.
RecordedIdentities::Written WrittenOf(const MatchingKey& n) {
    return SpansGap(n, 0, n.text.size()) ? RecordedIdentities::Written::Separated : RecordedIdentities::Written::Whole;
}

// Values shorter than this are not looked for inside longer texts (a letter or two would be
// found in nearly every text); values without a letter (numbers, dates) need a little more.
constexpr size_t kLeastCheckedLength = 3;
constexpr size_t kLeastNumberLength = 4;
// The most bytes of blanks and punctuation between two parts of a name that stand beside each
// other ("Will Ward", "ward, will").
constexpr size_t kMostBetweenParts = 3;

// Whether a normalised key is digits with single dots between them ("1.2.840.10008", "123456"):
// such a key is found in a text by its form (RecordedIdentities::ForEachFormMatch).
bool HasNumberForm(std::string_view key) {
    if (key.empty() || key.front() == '.' || key.back() == '.') return false;
    for (size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        if (c == '.' ? key[i + 1] == '.' : (c < '0' || c > '9')) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> ReadIdentityText(std::string_view bytes, std::string_view specificCharacterSet, bool personName,
                                          std::string* unknownTerm) {
    const std::vector<std::string_view> terms = Terms(specificCharacterSet);
    for (std::string_view term : terms) {
        if (!KnownTerm(term)) {
            if (unknownTerm != nullptr && unknownTerm->empty()) *unknownTerm = std::string(term);
        }
    }
    const std::string converter = DcmCharsetToConverterName(specificCharacterSet);
    const bool japaneseOrKorean = converter == "JIS" || converter == "iso-ir-149";
    bool extended = false;
    for (std::string_view term : terms) extended = extended || EqualNoCase(term, "ISO 2022 IR 58");
    const bool hasEscape = bytes.find('\x1B') != std::string_view::npos;
    std::vector<std::string> readings;
    std::string declared;
    if ((hasEscape || extended) && !japaneseOrKorean) {
        declared = DecodeExtended(bytes, terms.empty() ? std::string() : UpperSetOfTerm(terms.front()), personName);
    } else if (!DcmDecodeText(bytes, specificCharacterSet, declared)) {
        declared.assign(bytes);
    }
    const bool multiByte = converter == "utf8" || converter == "gb18030" || converter == "GBK" || japaneseOrKorean;
    const bool utf8Too = !multiByte && ValidUtf8WithHighBytes(bytes) && bytes != std::string_view(declared);
    readings.push_back(std::move(declared));
    if (utf8Too) readings.emplace_back(bytes);
    return readings;
}

std::string NormaliseIdentityText(std::string_view utf8) {
    // Key: an ASCII text holding no separator, nothing read as one ('"' and '`' are read as '\'')
    // and no '%' (no percent-encoding) has a key of its bytes with the capitals made small, as
    // Normalise makes it byte by byte: no byte of it is a mark, a separator, a dotless i or
    // anything decoded (control bytes go the long way too). Most replacements and identifiers are
    // such texts.
    std::string key(utf8);
    for (char& c : key) {
        switch (c) {
            case ' ': case '-': case '\'': case '"': case '`': case '\t': case '\n': case '\v': case '\f': case '\r':
            case '%':
                return Normalise(utf8, Want::Key).text;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x80) {
                    return Normalise(utf8, Want::Key).text;
                }
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return key;
}

std::string IdentityKeyOf(std::string_view utf8) {
    const std::string text = CanonicalName(Trim(utf8));
    std::u16string wide;
    bool ascii = true;
    for (size_t i = 0; i < text.size();) {
        uint32_t cp = 0;
        const size_t len = NextUtf8(text, i, cp);
        if (len == 0) return text;  // no UTF-8: the bytes are the key
        ascii = ascii && cp < 0x80;
        if (cp > 0xFFFF) {
            wide += static_cast<char16_t>(U16_LEAD(cp));
            wide += static_cast<char16_t>(U16_TRAIL(cp));
        } else {
            wide += static_cast<char16_t>(cp);
        }
        i += len;
    }
    if (ascii) return text;
    const std::u16string decomposed = NfkdOf(wide);
    std::string key;
    for (int32_t k = 0; k < static_cast<int32_t>(decomposed.size());) {
        UChar32 c = 0;
        U16_NEXT(decomposed.data(), k, static_cast<int32_t>(decomposed.size()), c);
        DcmAppendUtf8(key, static_cast<uint32_t>(c));
    }
    return key;
}

std::string CanonicalName(std::string_view name) {
    // Components trimmed and joined again; the empty ones at a group's end are the "^" it ends
    // with, the empty groups at the end the "=" the name ends with.
    std::string value;
    value.reserve(name.size());
    for (size_t start = 0;;) {
        const size_t end = name.find('=', start);
        const std::string_view group = name.substr(start, end == std::string_view::npos ? end : end - start);
        if (start != 0) value += '=';
        const size_t groupStart = value.size();
        for (size_t from = 0;;) {
            const size_t to = group.find('^', from);
            if (from != 0) value += '^';
            value += TrimmedView(group.substr(from, to == std::string_view::npos ? to : to - from));
            if (to == std::string_view::npos) break;
            from = to + 1;
        }
        while (value.size() > groupStart && value.back() == '^') value.pop_back();
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    while (!value.empty() && value.back() == '=') value.pop_back();
    return value;
}

// The texts are read at every match, the entries at every lookup; companions and components only
// for the parts of names, which few runs hold many of.
RecordedIdentities::RecordedIdentities(size_t budgetBytes)
    : texts_(budgetBytes * 2),
      entries_(Entry{}, budgetBytes),
      pairs_(uint64_t{0}, budgetBytes / 2),
      components_(Stored{}, budgetBytes / 2) {}

void RecordedIdentities::Clear() {
    entries_.clear();
    byKey_.Clear();
    texts_.Clear();
    pairs_.clear();
    byPair_.Clear();
    recent_.Release();
    recentWithReplacement_ = 0;
    recordingLooked_ = false;
    components_.clear();
    byComponent_.Clear();
    longestKey_ = 0;
    byForm_ = false;
    dates_ = false;
    inText_ = SubstringSet();
    checked_ = SubstringSet();
}

size_t RecordedIdentities::Add(std::string_view key, std::string_view replacement, std::string_view replacementKey,
                               bool inText, bool checked, bool part, Written written) {
    if (key.empty()) return kNoEntry;
    // A text replaced by itself is nothing to look for.
    if (replacementKey == key) {
        passedOver_ = true;
        return kNoEntry;
    }
    size_t index = Find(key);
    if (index == kNoEntry) {
        // Numbered by int32_t in the automaton and by uint32_t in the index: past that nothing
        // more is recorded.
        // Key and replacement in one piece of the store, each at most 4 GiB (no value of a
        // file is longer).
        if (entries_.size() >= static_cast<size_t>(INT32_MAX) || key.size() > UINT32_MAX ||
            replacement.size() > UINT32_MAX) {
            passedOver_ = true;
            return kNoEntry;
        }
        index = entries_.size();
        longestKey_ = std::max(longestKey_, key.size());
        Entry entry;
        entry.stored = Store(key, replacement);
        entries_.push_back(entry);
        byKey_.Insert(static_cast<uint32_t>(index), key);
    }
    const Entry& known = At(index);
    if (!part && !known.value) entries_[index].value = true;
    if (written != Written::Joined && !known.spaced) entries_[index].spaced = true;
    if (written == Written::Separated && !known.separated) entries_[index].separated = true;
    if (inText && !known.inText) {
        entries_[index].inText = true;
        if (HasNumberForm(key)) {
            byForm_ = true;
        } else {
            inText_.Add(key, static_cast<int32_t>(index));
        }
    }
    if (checked && !known.checked) {
        entries_[index].checked = true;
        checked_.Add(key, static_cast<int32_t>(index));
    }
    return index;
}

RecordedIdentities::Stored RecordedIdentities::Store(std::string_view key, std::string_view replacement) {
    stored_.assign(key);
    stored_ += replacement;
    return Stored{texts_.Store(stored_), static_cast<uint32_t>(key.size()), static_cast<uint32_t>(replacement.size())};
}

bool RecordedIdentities::HasPair(uint64_t pair) const {
    const std::string_view bytes(reinterpret_cast<const char*>(&pair), sizeof pair);
    return byPair_.Find(bytes, [&](uint32_t id) {
        return std::string_view(reinterpret_cast<const char*>(&pairs_[id]), sizeof(uint64_t));
    }) != TextIndex::kNone;
}

void RecordedIdentities::AddComponentAt(std::string_view placeKey, std::string_view replacement) {
    const auto textOf = [&](uint32_t id) { return KeyOf(std::as_const(components_)[id]); };
    if (byComponent_.Find(placeKey, textOf) != TextIndex::kNone) return;
    if (components_.size() >= TextIndex::kNone || placeKey.size() > UINT32_MAX || replacement.size() > UINT32_MAX) return;
    const auto id = static_cast<uint32_t>(components_.size());
    components_.push_back(Store(placeKey, replacement));
    byComponent_.Insert(id, placeKey);
}

// ---- planning a recording ----

namespace {

// A plan is a string of steps, each a letter and its fields: texts and numbers as a length or
// value in 7-bit groups (the high bit set where more follow), then the bytes.
constexpr char kPlanAdd = 'a';            // key, flags, [guard], part of the replacement
constexpr char kPlanComponentAt = 'c';    // "g c key", part of the replacement
constexpr char kPlanName = 'n';           // a name's parts begin
constexpr char kPlanNameEnd = 'q';        // a name's parts end: its guarded parts know the others
constexpr char kPlanDate = 'f';           // a date recorded as a value before: marked as a date

// The flags of an added key.
constexpr uint8_t kInText = 1;
constexpr uint8_t kChecked = 2;
constexpr uint8_t kPart = 4;
constexpr uint8_t kOfName = 8;   // one of the name's parts (for its guarded parts)
constexpr uint8_t kDate = 16;    // a date, found in its written forms too
constexpr uint8_t kGuarded = 32; // a part of a name with its guard (a byte follows)
constexpr int kWrittenShift = 6;

// The guard of a part of a name, as a byte of the plan.
constexpr uint8_t kNoGuard = 0;
constexpr uint8_t kLowerCaseWordGuard = 1;
constexpr uint8_t kLoneGuard = 2;

// The part of the replacement a key is recorded with: the whole, or its value (at "\\"), the
// value's group (at "="), the group's component (at "^", trimmed; empty where it has none),
// and then the text as a canonical name or, of a UID under 2.25, as its UUID.
struct ReplacementPart {
    static constexpr uint32_t kWhole = UINT32_MAX;
    uint32_t value = kWhole;
    uint32_t group = kWhole;
    uint32_t component = kWhole;
    uint8_t form = 0;
    static constexpr uint8_t kAsIs = 0, kCanonical = 1, kUuid = 2;
    bool operator==(const ReplacementPart&) const = default;
};

class PlanWriter {
public:
    void Number(uint64_t n) {
        while (n >= 0x80) {
            out.push_back(static_cast<char>((n & 0x7F) | 0x80));
            n >>= 7;
        }
        out.push_back(static_cast<char>(n));
    }
    void Text(std::string_view text) {
        Number(text.size());
        out.append(text);
    }
    void Part(const ReplacementPart& part) {
        for (const uint32_t n : {part.value, part.group, part.component}) Number(n == ReplacementPart::kWhole ? 0 : n + uint64_t{1});
        out.push_back(static_cast<char>(part.form));
    }
    std::string out;
};

// Reads a plan; a plan cut short or with a number or text past its end is damaged (Damaged),
// its reads giving zeros and empty texts.
class PlanReader {
public:
    explicit PlanReader(std::string_view plan) : plan_(plan) {}
    bool Done() const { return damaged_ || at_ >= plan_.size(); }
    bool Damaged() const { return damaged_; }
    char Step() { return static_cast<char>(Byte()); }
    uint8_t Byte() {
        if (at_ >= plan_.size()) {
            damaged_ = true;
            return 0;
        }
        return static_cast<uint8_t>(plan_[at_++]);
    }
    uint64_t Number() {
        uint64_t n = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            const uint8_t b = Byte();
            n |= uint64_t{b & 0x7Fu} << shift;
            if ((b & 0x80) == 0) return n;
        }
        damaged_ = true;
        return 0;
    }
    std::string_view Text() {
        const uint64_t size = Number();
        if (damaged_ || size > plan_.size() - at_) {
            damaged_ = true;
            return {};
        }
        const std::string_view text = plan_.substr(at_, static_cast<size_t>(size));
        at_ += static_cast<size_t>(size);
        return text;
    }
    ReplacementPart Part() {
        ReplacementPart part;
        for (uint32_t* n : {&part.value, &part.group, &part.component}) {
            const uint64_t read = Number();
            *n = read == 0 ? ReplacementPart::kWhole : static_cast<uint32_t>(read - 1);
        }
        part.form = Byte();
        return part;
    }

private:
    std::string_view plan_;
    size_t at_ = 0;
    bool damaged_ = false;
};

// The part of a replacement (its parts cut at separator) that stands for part index of the
// original: the same part when the replacement has it, else its only part (one pseudonym for
// every value), else nothing.
std::string_view PartAt(std::string_view text, char separator, size_t index) {
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) {
        const size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            // Fewer parts than index + 1: the only part, else nothing.
            return i == 0 ? text : std::string_view();
        }
        start = end + 1;
    }
    const size_t end = text.find(separator, start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// Whether a plan reads whole: each step one Plan writes, each with its fields.
bool PlanIsWhole(std::string_view plan) {
    PlanReader in(plan);
    while (!in.Done()) {
        switch (in.Step()) {
            case kPlanAdd:
                (void)in.Text();
                if ((in.Byte() & kGuarded) != 0) (void)in.Byte();
                (void)in.Part();
                break;
            case kPlanComponentAt:
                (void)in.Text();
                (void)in.Part();
                break;
            case kPlanName:
            case kPlanNameEnd:
                break;
            case kPlanDate:
                (void)in.Text();
                break;
            default:
                return false;
        }
    }
    return !in.Damaged();
}

// The part of replacement that part names.
void PartOfReplacement(std::string_view replacement, const ReplacementPart& part, std::string& text) {
    std::string_view piece = replacement;
    if (part.value != ReplacementPart::kWhole) piece = PartAt(piece, '\\', part.value);
    if (part.group != ReplacementPart::kWhole) piece = PartAt(piece, '=', part.group);
    if (part.component != ReplacementPart::kWhole) {
        // The component where the group has it, else nothing (not the only one).
        const std::string_view component = PartAt(piece, '^', part.component);
        const bool has = part.component == 0 || piece.find('^') != std::string_view::npos;
        piece = has ? TrimmedView(component) : std::string_view();
    }
    text.assign(piece);
    if (part.form == ReplacementPart::kCanonical) text = CanonicalName(text);
    if (part.form == ReplacementPart::kUuid) {
        if (std::string uuid = UuidOfUid(text); !uuid.empty()) text = std::move(uuid);
    }
}

// The steps of recording texts, read from the originals alone: what RecordedIdentities::Replay
// puts into the set.
class Planner {
public:
    void Utf8(std::string_view originalUtf8, IdentityKind kind) {
        OneSpelling(originalUtf8, kind);
        // German writes "ü" as "ue" where it has no umlauts: a name with them is looked for so too.
        if (const std::string spelt = UmlautsSpelt(originalUtf8); !spelt.empty()) OneSpelling(spelt, kind);
    }
    std::string Take() { return std::move(plan_.out); }

private:
    void Add(std::string_view key, const ReplacementPart& part, uint8_t flags, RecordedIdentities::Written written,
             uint8_t guard = kNoGuard) {
        plan_.out.push_back(kPlanAdd);
        plan_.Text(key);
        plan_.out.push_back(static_cast<char>(flags | static_cast<uint8_t>(written) << kWrittenShift));
        if ((flags & kGuarded) != 0) plan_.out.push_back(static_cast<char>(guard));
        plan_.Part(part);
    }
    void ComponentAt(std::string_view placeKey, const ReplacementPart& part) {
        plan_.out.push_back(kPlanComponentAt);
        plan_.Text(placeKey);
        plan_.Part(part);
    }
    // A value of the original (or the whole of it).
    void Value(const std::string& value, const ReplacementPart& part, IdentityKind kind, uint8_t extra = 0) {
        const MatchingKey n = Normalise(CanonicalName(Trim(value)), Want::Gaps);
        const KeyShape shape = ShapeOf(n.text);
        const bool inText =
            kind == IdentityKind::Uid ||
            (shape.codePoints >= kLeastCheckedLength && (shape.letters > 0 || shape.codePoints >= kLeastNumberLength));
        // A UID that is the start of a longer one (a series UID under its study's) is another UID.
        const bool checked = kind != IdentityKind::Uid && shape.codePoints >= kLeastCheckedLength;
        Add(n.text, part, static_cast<uint8_t>((inText ? kInText : 0) | (checked ? kChecked : 0) | extra), WrittenOf(n));
    }
    // A part of a name, with the guard its key gives it.
    void NamePart(std::string_view key, const ReplacementPart& part, RecordedIdentities::Written written) {
        const KeyShape shape = ShapeOf(key);
        const uint8_t guard = IsCommonWord(key)                          ? kLowerCaseWordGuard
                              : shape.codePoints == 1 && shape.cjk == 1 ? kLoneGuard
                                                                         : kNoGuard;
        Add(key, part, kInText | kPart | kOfName | kGuarded, written, guard);
    }
    // A component and its words.
    void Component(size_t group, size_t component, const std::string& text, const ReplacementPart& part) {
        const MatchingKey n = Normalise(Trim(text), Want::Gaps);
        const std::string& key = n.text;
        if (key.empty()) return;
        const KeyShape shape = ShapeOf(key);
        if (shape.letters < 2 && shape.cjk < 1) return;  // an initial is no name of its own
        const std::string place = std::to_string(group) + " " + std::to_string(component) + " ";
        ComponentAt(place + key, part);
        NamePart(key, part, WrittenOf(n));
        // Each word of a component of several ("van Zqxberg", "Al-Zqxrashid", "Mary Ann") stands
        // for the name on its own, but the particles.
        const std::vector<std::string> words = Words(n);
        if (words.size() < 2) return;
        for (const std::string& word : words) {
            const KeyShape wordShape = ShapeOf(word);
            if (IsParticle(word) || (wordShape.letters < 2 && wordShape.cjk < 1)) continue;
            ComponentAt(place + word, part);
            NamePart(word, part, RecordedIdentities::Written::Whole);
        }
    }
    void Name(const std::string& value, const ReplacementPart& of) {
        const std::string name = CanonicalName(value);
        if (name.empty()) return;
        const auto checkedIf = [](std::string_view key) {
            return ShapeOf(key).codePoints >= kLeastCheckedLength ? kChecked : uint8_t{0};
        };
        const MatchingKey n = Normalise(name, Want::Gaps);
        plan_.out.push_back(kPlanName);
        Add(n.text, of, kInText | checkedIf(n.text), WrittenOf(n));
        const std::vector<std::string> groups = Split(name, '=');
        for (size_t g = 0; g < groups.size(); ++g) {
            ReplacementPart ofGroup = of;
            ofGroup.group = static_cast<uint32_t>(g);
            if (groups.size() > 1) {
                const MatchingKey group = Normalise(CanonicalName(groups[g]), Want::Gaps);
                Add(group.text, ofGroup, kInText | checkedIf(group.text), WrittenOf(group));
            }
            const std::vector<std::string> components = Split(groups[g], '^');
            for (size_t c = 0; c < components.size(); ++c) {
                ReplacementPart ofComponent = ofGroup;
                ofComponent.component = static_cast<uint32_t>(c);
                Component(g, c, components[c], ofComponent);
            }
            // The family, given and middle names written together with no separator, in the order
            // of the name and with the given names first ("박서준" for "박^서준", "TaroYamada").
            std::vector<std::string> written;
            for (size_t c = 0; c < components.size() && c < 3; ++c) {
                if (std::string part = NormaliseIdentityText(Trim(components[c])); !part.empty()) written.push_back(part);
            }
            if (written.size() < 2) continue;
            std::string inOrder;
            for (const std::string& part : written) inOrder += part;
            std::string givenFirst;
            for (size_t i = 1; i < written.size(); ++i) givenFirst += written[i];
            givenFirst += written.front();
            ReplacementPart whole = ofGroup;
            whole.form = ReplacementPart::kCanonical;
            for (const std::string& joined : {inOrder, givenFirst}) {
                Add(joined, whole, kInText | checkedIf(joined) | kPart | kOfName, RecordedIdentities::Written::Joined);
            }
        }
        // A guarded part knows the other parts of its name, beside which it counts.
        plan_.out.push_back(kPlanNameEnd);
    }
    void OneSpelling(std::string_view originalUtf8, IdentityKind kind) {
        const std::string original = Trim(originalUtf8);
        if (original.empty()) return;
        const std::vector<std::string> values = Split(original, '\\');
        const auto ofValue = [](size_t i) {
            ReplacementPart part;
            part.value = static_cast<uint32_t>(i);
            return part;
        };
        if (kind == IdentityKind::PersonName) {
            if (values.size() > 1) Value(original, {}, kind);
            for (size_t i = 0; i < values.size(); ++i) Name(values[i], ofValue(i));
            return;
        }
        Value(original, {}, kind);
        if (kind == IdentityKind::Uid) {
            // A UID under 2.25 is a UUID, which a text may write as such ("urn:uuid:...").
            if (const std::string uuid = UuidOfUid(original); !uuid.empty()) {
                ReplacementPart asUuid;
                asUuid.form = ReplacementPart::kUuid;
                Add(Normalise(uuid, Want::Key).text, asUuid, kInText, RecordedIdentities::Written::Whole);
            }
            return;
        }
        if (kind == IdentityKind::Date) {
            // Each date is looked for in every form it is written in (DateForms.h).
            for (size_t i = 0; i < values.size(); ++i) {
                const std::string date = Trim(values[i]);
                if (!IsCalendarDate(date)) continue;
                if (values.size() > 1) {
                    Value(date, ofValue(i), kind, kDate);
                } else {
                    plan_.out.push_back(kPlanDate);
                    plan_.Text(date);
                }
            }
            return;
        }
        if (kind != IdentityKind::Texts) {
            if (original.find('^') != std::string::npos) Name(original, {});
            return;
        }
        for (size_t i = 0; i < values.size(); ++i) {
            if (values.size() > 1 && !Trim(values[i]).empty()) Value(values[i], ofValue(i), kind);
            // A text of name components is taken for the name it looks like.
            if (values[i].find('^') != std::string::npos) Name(values[i], ofValue(i));
        }
    }

    PlanWriter plan_;
};

}  // namespace

std::string RecordedIdentities::Plan(std::string_view originalBytes, std::string_view specificCharacterSet,
                                     IdentityKind kind) {
    Planner planner;
    for (const std::string& reading :
         ReadIdentityText(originalBytes, specificCharacterSet, kind == IdentityKind::PersonName)) {
        planner.Utf8(reading, kind);
    }
    return planner.Take();
}

void RecordedIdentities::Replay(std::string_view plan, std::string_view replacementUtf8) {
    // The parts of the replacement in hand, each made once: its text and its own key.
    size_t made = 0;
    const auto partOf = [&](const ReplacementPart& part) -> MadePart& {
        const std::array<uint32_t, 4> id{part.value, part.group, part.component, part.form};
        for (size_t i = 0; i < made; ++i) {
            if (made_[i].part == id) return made_[i];
        }
        if (made == made_.size()) made_.emplace_back();
        MadePart& m = made_[made++];
        m.part = id;
        PartOfReplacement(replacementUtf8, part, m.text);
        m.keyMade = false;
        return m;
    };
    const auto markDate = [&](size_t index) {
        if (index == kNoEntry || At(index).date) return;
        entries_[index].date = true;
        dates_ = true;
    };
    parts_.clear();  // the entries of the name's parts
    PlanReader in(plan);
    while (!in.Done()) {
        const char step = in.Step();
        if (step == kPlanAdd) {
            const std::string_view key = in.Text();
            const uint8_t flags = in.Byte();
            const uint8_t guard = (flags & kGuarded) != 0 ? in.Byte() : kNoGuard;
            MadePart& with = partOf(in.Part());
            if (!key.empty() && !with.keyMade) {
                with.key = NormaliseIdentityText(CanonicalName(with.text));
                with.keyMade = true;
            }
            const auto written = static_cast<Written>(flags >> kWrittenShift);
            const size_t index = Add(key, with.text, with.key, (flags & kInText) != 0, (flags & kChecked) != 0,
                                     (flags & kPart) != 0, written);
            if ((flags & kGuarded) != 0 && index != kNoEntry) {
                const Guard is = guard == kLowerCaseWordGuard ? Guard::LowerCaseWord
                                 : guard == kLoneGuard        ? Guard::Lone
                                                              : Guard::None;
                if (At(index).guard != is) entries_[index].guard = is;
            }
            if ((flags & kOfName) != 0) parts_.push_back(index);
            if ((flags & kDate) != 0) markDate(index);
        } else if (step == kPlanComponentAt) {
            const std::string_view placeKey = in.Text();
            AddComponentAt(placeKey, partOf(in.Part()).text);
        } else if (step == kPlanName) {
            parts_.clear();
        } else if (step == kPlanNameEnd) {
            for (const size_t part : parts_) {
                if (part == kNoEntry || At(part).guard == Guard::None) continue;
                for (const size_t other : parts_) {
                    if (other == kNoEntry || other == part) continue;
                    const uint64_t pair = PairOf(part, other);
                    if (HasPair(pair) || pairs_.size() >= TextIndex::kNone) continue;
                    byPair_.Insert(static_cast<uint32_t>(pairs_.size()),
                                   std::string_view(reinterpret_cast<const char*>(&pair), sizeof pair));
                    pairs_.push_back(pair);
                    if (!At(part).companions) entries_[part].companions = true;
                }
            }
        } else if (step == kPlanDate) {
            markDate(Find(in.Text()));
        } else {
            return;  // not a plan of Plan's
        }
    }
}

void RecordedIdentities::RecordUtf8(std::string_view originalUtf8, std::string_view replacementUtf8, IdentityKind kind) {
    Planner planner;
    planner.Utf8(originalUtf8, kind);
    Replay(planner.Take(), replacementUtf8);
}

void RecordedIdentities::KeyOfRecording(std::string_view originalBytes, std::string_view specificCharacterSet,
                                        IdentityKind kind) {
    // The kind, then the set and the bytes each after its size (8 bytes), so that no two
    // recordings share a key and none is the start of another's with its replacement.
    recording_.clear();
    recording_ += static_cast<char>(kind);
    for (const std::string_view part : {specificCharacterSet, originalBytes}) {
        const uint64_t size = part.size();
        recording_.append(reinterpret_cast<const char*>(&size), sizeof size);
        recording_ += part;
    }
}

bool RecordedIdentities::Repeat(std::string_view originalBytes, std::string_view specificCharacterSet,
                                IdentityKind kind) {
    KeyOfRecording(originalBytes, specificCharacterSet, kind);
    recordingHash_ = RecentTexts::Hash(recording_);
    recordingLooked_ = !recent_.Holds(recording_, recordingHash_);
    return !recordingLooked_;
}

bool RecordedIdentities::RecordingIs(std::string_view originalBytes, std::string_view specificCharacterSet,
                                     IdentityKind kind) const {
    // The layout of KeyOfRecording, compared in place.
    constexpr size_t kSize = sizeof(uint64_t);
    if (recording_.size() != 1 + kSize + specificCharacterSet.size() + kSize + originalBytes.size() ||
        recording_[0] != static_cast<char>(kind)) {
        return false;
    }
    const std::string_view key(recording_);
    const size_t setAt = 1 + kSize;
    const size_t originalAt = setAt + specificCharacterSet.size() + kSize;
    return key.substr(setAt, specificCharacterSet.size()) == specificCharacterSet &&
           key.substr(originalAt) == originalBytes;
}

void RecordedIdentities::RecordOnce(std::string_view originalBytes, std::string_view specificCharacterSet,
                                    std::string_view replacementUtf8, IdentityKind kind, const std::string_view* plan) {
    // A study's UIDs and its patient's name stand in each of its files: a repeat is not read,
    // normalised and split again. Its KEY: what a recording adds is keyed by the original (its
    // bytes, set and kind) alone, and the first replacement stays; only where it passed over an
    // entry for its replacement (the text replaced by itself) can a later replacement of the same
    // original add something. So an original recorded without passing over anything is a repeat
    // whatever its replacement (each file's new UID for the same study UID), and one that passed
    // over something is a repeat only with the same replacement.
    // Repeat has just looked this original up, and not found it, where its callers ask it first
    // (the element pass, the merge's recorder): its key and hash are in hand.
    const bool looked = recordingLooked_ && RecordingIs(originalBytes, specificCharacterSet, kind);
    recordingLooked_ = false;
    if (!looked && Repeat(originalBytes, specificCharacterSet, kind)) return;
    recordingLooked_ = false;
    const size_t originalOnly = recording_.size();
    // A key with its replacement is longer than its sizes say, so it is never a key by the
    // original alone: with none of them held, none is looked for.
    if (recentWithReplacement_ != 0) {
        recording_ += ':';
        recording_ += replacementUtf8;
        if (recent_.Holds(recording_, RecentTexts::Hash(recording_))) return;
        recording_.resize(originalOnly);
    }
    passedOver_ = false;
    // A plan from a run file that does not read whole is made again here.
    if (plan != nullptr && PlanIsWhole(*plan)) {
        Replay(*plan, replacementUtf8);
    } else {
        Replay(Plan(originalBytes, specificCharacterSet, kind), replacementUtf8);
    }
    // (Replay does not touch recording_.)
    if (recent_.Size() >= kMostRecent) {
        recent_.Clear();
        recentWithReplacement_ = 0;
    }
    if (passedOver_) {
        recording_ += ':';
        recording_ += replacementUtf8;
        recent_.Insert(recording_, RecentTexts::Hash(recording_));
        ++recentWithReplacement_;
    } else {
        recent_.Insert(recording_, recordingHash_);
    }
}

void RecordedIdentities::Record(std::string_view originalBytes, std::string_view specificCharacterSet,
                                std::string_view replacementUtf8, IdentityKind kind) {
    RecordOnce(originalBytes, specificCharacterSet, replacementUtf8, kind, nullptr);
}

void RecordedIdentities::RecordPlanned(std::string_view originalBytes, std::string_view specificCharacterSet,
                                       std::string_view replacementUtf8, IdentityKind kind, std::string_view plan) {
    RecordOnce(originalBytes, specificCharacterSet, replacementUtf8, kind, &plan);
}

size_t RecordedIdentities::Find(std::string_view key) const {
    const uint32_t found = byKey_.Find(key, [&](uint32_t id) { return KeyOf(At(id).stored); });
    return found == TextIndex::kNone ? kNoEntry : found;
}

std::optional<std::string_view> RecordedIdentities::WholeValue(std::string_view text) const {
    const std::string_view trimmed = TrimmedView(text);
    if (trimmed.empty()) return std::nullopt;
    const std::string canonical = CanonicalName(trimmed);
    for (const std::string_view value : {std::string_view(canonical), trimmed}) {
        // A key longer than every recorded one is none of them: its making stops there.
        const MatchingKey key = Normalise(value, Want::Key, longestKey_);
        if (key.cut) continue;
        if (const size_t found = Find(key.text); found != kNoEntry) return ReplacementOf(At(found).stored);
    }
    return std::nullopt;
}

template <typename Consider>
void RecordedIdentities::ForEachFormMatch(std::string_view text, const Consider& consider) const {
    if (!byForm_) return;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // Only a key that begins and ends a piece of a run of digits and dots between two dots
    // together (or the run's ends, a single dot there aside) can stand there as a whole token:
    // before a digit of such a key may stand neither a digit nor "digit.", nor after it.
    for (size_t i = 0; i < text.size();) {
        if (!isDigit(text[i]) && text[i] != '.') {
            ++i;
            continue;
        }
        size_t runEnd = i;
        while (runEnd < text.size() && (isDigit(text[runEnd]) || text[runEnd] == '.')) ++runEnd;
        for (size_t at = i; at < runEnd;) {
            while (at < runEnd && text[at] == '.') ++at;
            const size_t start = at;
            while (at < runEnd && !(text[at] == '.' && (at + 1 == runEnd || text[at + 1] == '.'))) ++at;
            if (at == start) continue;
            if (const size_t found = Find(text.substr(start, at - start)); found != kNoEntry && At(found).inText) {
                consider(at, static_cast<int32_t>(found));
            }
        }
        i = runEnd;
    }
}

std::optional<std::string_view> RecordedIdentities::Component(size_t group, size_t component,
                                                              std::string_view text) const {
    const std::string key = NormaliseIdentityText(Trim(text));
    if (key.empty()) return std::nullopt;
    const std::string placeKey = std::to_string(group) + " " + std::to_string(component) + " " + key;
    const uint32_t found = byComponent_.Find(placeKey, [&](uint32_t id) { return KeyOf(components_[id]); });
    if (found == TextIndex::kNone) return std::nullopt;
    return ReplacementOf(components_[found]);
}

bool RecordedIdentities::ReplaceWithin(std::string& text) {
    if (entries_.empty() || text.empty()) return false;
    std::optional<std::string> replaced = Replaced(text, Normalise(text));
    if (!replaced) return false;
    text = std::move(*replaced);
    return true;
}

std::optional<std::string> RecordedIdentities::Replaced(std::string_view text, const MatchingKey& n) {
    struct Hit {
        size_t start;
        size_t end;
        int32_t id;
        int32_t date = -1;  // a date written in another form than its own: its index in dates
    };
    std::vector<WrittenDate> dates;
    std::vector<Hit> hits;
    const auto startsCodePoint = [&](size_t at) { return n.StartsCodePoint(at); };
    const auto consider = [&](size_t end, int32_t id) {
        const Entry& entry = At(static_cast<size_t>(id));
        const std::string_view key = KeyOf(entry.stored);
        const size_t start = end - key.size();
        // Whole code points of the text only.
        if (!startsCodePoint(start) || !startsCodePoint(end)) return;
        // Parts of a name joined are a word of their own: with separators between them they
        // are the parts.
        if (!entry.spaced && SpansGap(n, start, end)) return;
        uint32_t first = 0, last = 0;
        size_t lastStart = 0;
        NextUtf8(key, 0, first);
        PreviousUtf8(key, key.size(), last, lastStart);
        // Before: no letter or digit of a spaced script goes on the word; no "1." goes on a UID.
        // Where separators were left out a word ends.
        uint32_t before = 0;
        size_t beforeStart = 0;
        if (!n.gap[start] && PreviousUtf8(n.text, start, before, beforeStart)) {
            if (IsWordChar(first) && IsWordChar(before) && !WithoutBlanks(first) && !WithoutBlanks(before)) return;
            uint32_t beyond = 0;
            size_t beyondStart = 0;
            if (before == '.' && IsDigit(first) && PreviousUtf8(n.text, beforeStart, beyond, beyondStart) && IsDigit(beyond)) {
                return;
            }
        }
        uint32_t after = 0;
        if (end < n.text.size() && NextUtf8(n.text, end, after) == 0) after = static_cast<uint8_t>(n.text[end]);
        if (end < n.text.size() && !n.gap[end]) {
            if (IsWordChar(last) && IsWordChar(after) && !WithoutBlanks(last) && !WithoutBlanks(after)) return;
            // In the scripts without blanks a name is a substring, but never half a character.
            if (GoesOnWith(last, after)) return;
            uint32_t beyond = 0;
            if (after == '.' && IsDigit(last) && end + 1 < n.text.size() && NextUtf8(n.text, end + 1, beyond) != 0 &&
                IsDigit(beyond)) {
                return;
            }
        }
        hits.push_back(Hit{start, end, id});
    };
    inText_.ForEachMatch(n.text, consider);
    ForEachFormMatch(n.text, consider);
    if (dates_) {
        ForEachWrittenDate(n.text, n.gap, [&](const WrittenDate& written) {
            const size_t found = Find(written.date);
            if (found == kNoEntry || !At(found).date || !At(found).inText) return;
            if (!startsCodePoint(written.start) || !startsCodePoint(written.end)) return;
            hits.push_back(Hit{written.start, written.end, static_cast<int32_t>(found), static_cast<int32_t>(dates.size())});
            dates.push_back(written);
        });
    }
    if (hits.empty()) return std::nullopt;
    std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
        return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    // A part of a name that is also a common word where it stands in lower case, or a lone
    // character of a script without blanks, counts only beside another part of the same name.
    const auto original = [&](const Hit& hit) {
        const size_t from = n.From(hit.start);
        return std::string_view(text).substr(from, n.To(hit.end - 1) - from);
    };
    const auto guarded = [&](const Hit& hit) {
        const Entry& entry = At(static_cast<size_t>(hit.id));
        if (entry.value || entry.guard == Guard::None) return false;
        return entry.guard == Guard::Lone || InLowerCase(original(hit));
    };
    const auto between = [&](size_t from, size_t to) {
        if (to < from || to - from > kMostBetweenParts) return false;
        for (size_t i = from; i < to; ++i) {
            const char c = n.text[i];
            if (c != ' ' && c != ',' && c != '.' && c != '-' && c != '\'' && c != '^' && c != '_' && c != '+' &&
                c != '\t' && c != '\r' && c != '\n') {
                return false;
            }
        }
        return true;
    };
    // Whether b is another part of a name a (a guarded part) belongs to.
    const auto sameName = [&](const Hit& a, const Hit& b) {
        return At(static_cast<size_t>(a.id)).companions &&
               HasPair(PairOf(static_cast<size_t>(a.id), static_cast<size_t>(b.id)));
    };
    const auto beside = [&](size_t i) {
        const Hit& hit = hits[i];
        for (size_t j = i + 1; j < hits.size() && hits[j].start <= hit.end + kMostBetweenParts; ++j) {
            if (hits[j].start >= hit.end && between(hit.end, hits[j].start) && sameName(hit, hits[j])) return true;
        }
        for (size_t j = i; j-- > 0 && hits[j].start + longestKey_ + kMostBetweenParts >= hit.start;) {
            if (hits[j].end <= hit.start && between(hits[j].end, hit.start) && sameName(hit, hits[j])) return true;
        }
        return false;
    };
    std::vector<bool> kept(hits.size(), true);
    for (size_t i = 0; i < hits.size(); ++i) {
        if (guarded(hits[i])) kept[i] = beside(i);
    }
    std::string out;
    out.reserve(text.size());
    size_t copied = 0;      // original bytes written so far
    size_t covered = 0;     // normalised bytes taken by a replacement
    bool changed = false;
    for (size_t i = 0; i < hits.size(); ++i) {
        const Hit& hit = hits[i];
        if (!kept[i] || hit.start < covered) continue;
        const size_t from = n.From(hit.start);
        const size_t to = n.To(hit.end - 1);
        out.append(text, copied, from - copied);
        std::string_view replacement = ReplacementOf(At(static_cast<size_t>(hit.id)).stored);
        std::string dateForm;
        if (hit.date >= 0 && IsCalendarDate(replacement)) {
            // The new date written as the text wrote the one it replaces.
            dateForm = DateWrittenAs(text, n, dates[static_cast<size_t>(hit.date)], replacement);
            replacement = dateForm;
        }
        // A place written percent-encoded (a URL's query) gets its replacement encoded again.
        out += HoldsPercentEncoding(std::string_view(text).substr(from, to - from)) ? PercentEncoded(replacement)
                                                                                    : replacement;
        copied = to;
        covered = hit.end;
        changed = true;
    }
    out.append(text, copied, std::string::npos);
    if (!changed || out == text) return std::nullopt;
    return out;
}

std::optional<std::string> RecordedIdentities::Clean(std::string_view text) {
    if (entries_.empty() || TrimmedView(text).empty()) return std::nullopt;
    if (const std::optional<std::string_view> whole = WholeValue(text)) {
        if (*whole == text) return std::nullopt;
        return std::string(*whole);
    }
    return Replaced(text, Normalise(text));
}

bool RecordedIdentities::Holds(std::string_view text) {
    if (checked_.Empty() || text.empty()) return false;
    return HoldsIn(Normalise(text, Want::Gaps));
}

RecordedIdentities::Cleaned RecordedIdentities::CleanAndCheck(std::string_view text) {
    Cleaned cleaned;
    if (!entries_.empty() && !TrimmedView(text).empty()) {
        if (const std::optional<std::string_view> whole = WholeValue(text)) {
            if (*whole != text) cleaned.text = std::string(*whole);
        } else {
            // One key of the text for both: its replacements and, where it stays as it is, what
            // still stands in it.
            const MatchingKey n = Normalise(text);
            cleaned.text = Replaced(text, n);
            if (!cleaned.text) {
                cleaned.holds = !checked_.Empty() && HoldsIn(n);
                return cleaned;
            }
        }
    }
    cleaned.holds = Holds(cleaned.text ? std::string_view(*cleaned.text) : text);
    return cleaned;
}

bool RecordedIdentities::HoldsIn(const MatchingKey& n) {
    if (!checked_.FoundIn(n.text)) return false;
    // Across separators the text has where the value had none ("his mith" for "Smith"), only a
    // value written with separators counts.
    bool holds = false;
    checked_.ForEachMatch(n.text, [&](size_t end, int32_t id) {
        if (holds) return;
        const Entry& entry = At(static_cast<size_t>(id));
        const size_t start = end - KeyOf(entry.stored).size();
        holds = !SpansGap(n, start, end) || (entry.spaced && entry.separated);
    });
    return holds;
}

void RecordedIdentities::Prepare() {
    // The latest values are a shortcut for recording one again (which changes nothing anyway):
    // copies do without them.
    recent_.Release();
    recentWithReplacement_ = 0;
    recordingLooked_ = false;
    const auto unbuilt = [](const SubstringSet& set) { return !set.Empty() && !set.Built(); };
    if (!unbuilt(checked_)) {
        if (unbuilt(inText_)) inText_.Build();
        return;
    }
    if (!unbuilt(inText_)) {
        checked_.Build();
        return;
    }
    // The two sets share nothing: one is built on a thread of its own meanwhile.
    std::exception_ptr failed;
    std::thread other([this, &failed] {
        try {
            checked_.Build();
        } catch (...) {
            failed = std::current_exception();
        }
    });
    try {
        inText_.Build();
    } catch (...) {
        other.join();
        throw;
    }
    other.join();
    if (failed) std::rethrow_exception(failed);
}

void RecordedIdentities::Presort() {
    inText_.Presort();
    checked_.Presort();
}

void RecordedIdentities::Spill() {
    texts_.Trim();
    entries_.Trim();
    pairs_.Trim();
    components_.Trim();
    byKey_.Spill();
    byPair_.Spill();
    byComponent_.Spill();
    inText_.Spill();
    checked_.Spill();
}

bool RecordedIdentities::Spilled() const {
    return texts_.Pages().Spilled() || entries_.Store().Spilled() || pairs_.Store().Spilled() ||
           components_.Store().Spilled();
}
