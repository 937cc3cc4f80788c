/*
 * Maps locale codeset names to code page numbers and those numbers to converter names, both
 * through one table. The code page in force is an atomic override when that is nonzero, else a
 * value worked out once from the environment and kept. Zero stands for "no answer", which lets
 * each source fall through to the next.
 */
#include "core/DcmCodePage.h"

#include <atomic>
#include <cctype>
#include <clocale>
#include <cstdlib>
#include <langinfo.h>
#include <locale.h>

namespace {

struct CodesetRow {
    const char* codeset;      // normalised: upper case, no '-' or '_'
    int32_t codePage;
    const char* converter;    // name for code pages without a "cp" name, else null
};

// Names must be in the form Normalise produces, or they never match. Several names may share a
// number, as GB2312 and GBK share 936.
constexpr CodesetRow kCodesets[] = {
    {"UTF8", kDcmCodePageUtf8, "UTF-8"},
    {"ANSIX3.41968", kDcmCodePageAscii, "US-ASCII"},
    {"ASCII", kDcmCodePageAscii, "US-ASCII"},
    {"USASCII", kDcmCodePageAscii, "US-ASCII"},
    {"ISO88591", 28591, "ISO-8859-1"},
    {"ISO88592", 28592, "ISO-8859-2"},
    {"ISO88593", 28593, "ISO-8859-3"},
    {"ISO88594", 28594, "ISO-8859-4"},
    {"ISO88595", 28595, "ISO-8859-5"},
    {"ISO88596", 28596, "ISO-8859-6"},
    {"ISO88597", 28597, "ISO-8859-7"},
    {"ISO88598", 28598, "ISO-8859-8"},
    {"ISO88599", 28599, "ISO-8859-9"},
    {"ISO885913", 28603, "ISO-8859-13"},
    {"ISO885915", 28605, "ISO-8859-15"},
    {"KOI8R", 20866, "KOI8-R"},
    {"KOI8U", 21866, "KOI8-U"},
    {"EUCJP", 20932, "EUC-JP"},
    {"EUCKR", 51949, "EUC-KR"},
    {"GB18030", 54936, "GB18030"},
    {"GB2312", 936, nullptr},
    {"GBK", 936, nullptr},
    {"BIG5", 950, nullptr},
    {"BIG5HKSCS", 950, nullptr},
    {"SHIFTJIS", 932, nullptr},
    {"SJIS", 932, nullptr},
    {"TIS620", 874, nullptr},
    {"CP1250", 1250, nullptr},
    {"CP1251", 1251, nullptr},
    {"CP1252", 1252, nullptr},
    {"CP1255", 1255, nullptr},
    {"CP1256", 1256, nullptr},
};

std::string Normalise(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '-' || c == '_') continue;
        // The cast is needed because toupper is undefined for negative values other than EOF,
        // which a plain char above 0x7F may hold.
        out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

int32_t LocaleCodePage() {
    // The environment's locale, read without changing the process's global locale.
    locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    if (loc == static_cast<locale_t>(0)) loc = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(0));
    int32_t codePage = 0;
    if (loc != static_cast<locale_t>(0)) {
        const char* codeset = nl_langinfo_l(CODESET, loc);
        // The lookup must finish before freelocale, since the codeset text may belong to loc.
        if (codeset != nullptr) codePage = DcmCodePageOfCodeset(codeset);
        freelocale(loc);
    }
    return codePage != 0 ? codePage : kDcmCodePageUtf8;
}

int32_t EnvironmentCodePage() {
    const char* text = std::getenv("DCM_CODEPAGE");
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    // Trailing text ("932x") is refused; a number too large for long long comes back as LLONG_MAX
    // and fails the range check.
    if (*end != '\0' || value <= 0 || value > 65535) return 0;
    return static_cast<int32_t>(value);
}

std::atomic<int32_t> g_override{0};

}  // namespace

int32_t DcmCodePageOfCodeset(std::string_view codeset) {
    const std::string key = Normalise(codeset);
    for (const CodesetRow& row : kCodesets) {
        if (key == row.codeset) return row.codePage;
    }
    return 0;
}

int32_t DcmGetKBCodePage() {
    const int32_t forced = g_override.load();
    if (forced != 0) return forced;
    // Concurrent first callers wait for a single initialisation; later changes to the environment
    // are not seen.
    static const int32_t fromEnvironment = [] {
        const int32_t env = EnvironmentCodePage();
        return env != 0 ? env : LocaleCodePage();
    }();
    return fromEnvironment;
}

// A negative number is stored as 0, so it also removes the override.
void DcmSetSystemCodePage(int32_t codePage) { g_override.store(codePage > 0 ? codePage : 0); }

std::string DcmCodePageConverterName(int32_t codePage) {
    for (const CodesetRow& row : kCodesets) {
        // 28591 gives "ISO-8859-1"; 936 has only rows with a null converter, so it falls through
        // to "cp936".
        if (row.codePage == codePage && row.converter != nullptr) return row.converter;
    }
    return "cp" + std::to_string(codePage);
}
