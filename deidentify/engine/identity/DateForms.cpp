/*
 * Finds dates written out in a normalised text and rewrites a replacement date in the same style.
 * ForEachWrittenDate anchors on a run of exactly four digits, tries the day and month on either
 * side of it, and hands over the readings that are real calendar dates. PiecesOf then turns an
 * eight-digit replacement into year, month and day texts that follow the original's digit widths,
 * month name list and letter case. The two meet in monthName, an index into the flat list of
 * MonthNames(), which is built from the name table row by row; the tables are built once, on first
 * use.
 */
#include "deidentify/engine/identity/DateForms.h"

#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <array>
#include <cstdio>

#include "core/DcmTextCoding.h"
#include "deidentify/engine/identity/RecordedIdentity.h"

namespace {

// The months' names a date is written with, a language and form a row, in lower case.
constexpr size_t kMonths = 12;
// Column m of a row becomes month m + 1, so the names must run from January to December, and the
// row's number becomes the language of its names. A literal is split where a hex escape is
// followed by a letter that is itself a hex digit: in "d\xC3\xA9" "cembre" the c would otherwise
// be read as part of the escape.
const std::vector<std::array<const char*, kMonths>>& NameRows() {
    static const std::vector<std::array<const char*, kMonths>> rows = {
    {// English (january february ...)
     "january", "february", "march", "april", "may", "june", "july", "august", "september", "october", "november", "december"},
    {// English, short (jan feb ...)
     "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"},
    {// German (januar februar ...)
     "januar", "februar", "m\xC3\xA4rz", "april", "mai", "juni", "juli", "august", "september", "oktober", "november", "dezember"},
    {// German, short (jan feb ...)
     "jan", "feb", "m\xC3\xA4r", "apr", "mai", "jun", "jul", "aug", "sep", "okt", "nov", "dez"},
    {// French (janvier février ...)
     "janvier", "f\xC3\xA9vrier", "mars", "avril", "mai", "juin", "juillet", "ao\xC3\xBBt", "septembre", "octobre", "novembre", "d\xC3\xA9" "cembre"},
    {// French, short (janv févr ...)
     "janv", "f\xC3\xA9vr", "mars", "avr", "mai", "juin", "juil", "ao\xC3\xBBt", "sept", "oct", "nov", "d\xC3\xA9" "c"},
    {// Spanish (enero febrero ...)
     "enero", "febrero", "marzo", "abril", "mayo", "junio", "julio", "agosto", "septiembre", "octubre", "noviembre", "diciembre"},
    {// Italian (gennaio febbraio ...)
     "gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto", "settembre", "ottobre", "novembre", "dicembre"},
    {// Portuguese (janeiro fevereiro ...)
     "janeiro", "fevereiro", "mar\xC3\xA7o", "abril", "maio", "junho", "julho", "agosto", "setembro", "outubro", "novembro", "dezembro"},
    {// Dutch (januari februari ...)
     "januari", "februari", "maart", "april", "mei", "juni", "juli", "augustus", "september", "oktober", "november", "december"},
    {// Turkish (ocak şubat ...)
     "ocak", "\xC5\x9Fubat", "mart", "nisan", "may\xC4\xB1s", "haziran", "temmuz", "a\xC4\x9Fustos", "eyl\xC3\xBCl", "ekim", "kas\xC4\xB1m", "aral\xC4\xB1k"},
    {// Polish (stycznia lutego ...)
     "stycznia", "lutego", "marca", "kwietnia", "maja", "czerwca", "lipca", "sierpnia", "wrze\xC5\x9Bnia", "pa\xC5\xBA" "dziernika", "listopada", "grudnia"},
    {// Czech (ledna února ...)
     "ledna", "\xC3\xBAnora", "b\xC5\x99" "ezna", "dubna", "kv\xC4\x9Btna", "\xC4\x8D" "ervna", "\xC4\x8D" "ervence", "srpna", "z\xC3\xA1\xC5\x99\xC3\xAD", "\xC5\x99\xC3\xADjna", "listopadu", "prosince"},
    {// Russian (января февраля ...)
     "\xD1\x8F\xD0\xBD\xD0\xB2\xD0\xB0\xD1\x80\xD1\x8F", "\xD1\x84\xD0\xB5\xD0\xB2\xD1\x80\xD0\xB0\xD0\xBB\xD1\x8F", "\xD0\xBC\xD0\xB0\xD1\x80\xD1\x82\xD0\xB0", "\xD0\xB0\xD0\xBF\xD1\x80\xD0\xB5\xD0\xBB\xD1\x8F", "\xD0\xBC\xD0\xB0\xD1\x8F", "\xD0\xB8\xD1\x8E\xD0\xBD\xD1\x8F", "\xD0\xB8\xD1\x8E\xD0\xBB\xD1\x8F", "\xD0\xB0\xD0\xB2\xD0\xB3\xD1\x83\xD1\x81\xD1\x82\xD0\xB0", "\xD1\x81\xD0\xB5\xD0\xBD\xD1\x82\xD1\x8F\xD0\xB1\xD1\x80\xD1\x8F", "\xD0\xBE\xD0\xBA\xD1\x82\xD1\x8F\xD0\xB1\xD1\x80\xD1\x8F", "\xD0\xBD\xD0\xBE\xD1\x8F\xD0\xB1\xD1\x80\xD1\x8F", "\xD0\xB4\xD0\xB5\xD0\xBA\xD0\xB0\xD0\xB1\xD1\x80\xD1\x8F"},
    {// Russian, nominative (январь февраль ...)
     "\xD1\x8F\xD0\xBD\xD0\xB2\xD0\xB0\xD1\x80\xD1\x8C", "\xD1\x84\xD0\xB5\xD0\xB2\xD1\x80\xD0\xB0\xD0\xBB\xD1\x8C", "\xD0\xBC\xD0\xB0\xD1\x80\xD1\x82", "\xD0\xB0\xD0\xBF\xD1\x80\xD0\xB5\xD0\xBB\xD1\x8C", "\xD0\xBC\xD0\xB0\xD0\xB9", "\xD0\xB8\xD1\x8E\xD0\xBD\xD1\x8C", "\xD0\xB8\xD1\x8E\xD0\xBB\xD1\x8C", "\xD0\xB0\xD0\xB2\xD0\xB3\xD1\x83\xD1\x81\xD1\x82", "\xD1\x81\xD0\xB5\xD0\xBD\xD1\x82\xD1\x8F\xD0\xB1\xD1\x80\xD1\x8C", "\xD0\xBE\xD0\xBA\xD1\x82\xD1\x8F\xD0\xB1\xD1\x80\xD1\x8C", "\xD0\xBD\xD0\xBE\xD1\x8F\xD0\xB1\xD1\x80\xD1\x8C", "\xD0\xB4\xD0\xB5\xD0\xBA\xD0\xB0\xD0\xB1\xD1\x80\xD1\x8C"},
    {// Greek (ιανουαρίου φεβρουαρίου ...)
     "\xCE\xB9\xCE\xB1\xCE\xBD\xCE\xBF\xCF\x85\xCE\xB1\xCF\x81\xCE\xAF\xCE\xBF\xCF\x85", "\xCF\x86\xCE\xB5\xCE\xB2\xCF\x81\xCE\xBF\xCF\x85\xCE\xB1\xCF\x81\xCE\xAF\xCE\xBF\xCF\x85", "\xCE\xBC\xCE\xB1\xCF\x81\xCF\x84\xCE\xAF\xCE\xBF\xCF\x85", "\xCE\xB1\xCF\x80\xCF\x81\xCE\xB9\xCE\xBB\xCE\xAF\xCE\xBF\xCF\x85", "\xCE\xBC\xCE\xB1\xCE\x90\xCE\xBF\xCF\x85", "\xCE\xB9\xCE\xBF\xCF\x85\xCE\xBD\xCE\xAF\xCE\xBF\xCF\x85", "\xCE\xB9\xCE\xBF\xCF\x85\xCE\xBB\xCE\xAF\xCE\xBF\xCF\x85", "\xCE\xB1\xCF\x85\xCE\xB3\xCE\xBF\xCF\x8D\xCF\x83\xCF\x84\xCE\xBF\xCF\x85", "\xCF\x83\xCE\xB5\xCF\x80\xCF\x84\xCE\xB5\xCE\xBC\xCE\xB2\xCF\x81\xCE\xAF\xCE\xBF\xCF\x85", "\xCE\xBF\xCE\xBA\xCF\x84\xCF\x89\xCE\xB2\xCF\x81\xCE\xAF\xCE\xBF\xCF\x85", "\xCE\xBD\xCE\xBF\xCE\xB5\xCE\xBC\xCE\xB2\xCF\x81\xCE\xAF\xCE\xBF\xCF\x85", "\xCE\xB4\xCE\xB5\xCE\xBA\xCE\xB5\xCE\xBC\xCE\xB2\xCF\x81\xCE\xAF\xCE\xBF\xCF\x85"},
    {// Greek, nominative (ιανουάριος φεβρουάριος ...)
     "\xCE\xB9\xCE\xB1\xCE\xBD\xCE\xBF\xCF\x85\xCE\xAC\xCF\x81\xCE\xB9\xCE\xBF\xCF\x82", "\xCF\x86\xCE\xB5\xCE\xB2\xCF\x81\xCE\xBF\xCF\x85\xCE\xAC\xCF\x81\xCE\xB9\xCE\xBF\xCF\x82", "\xCE\xBC\xCE\xAC\xCF\x81\xCF\x84\xCE\xB9\xCE\xBF\xCF\x82", "\xCE\xB1\xCF\x80\xCF\x81\xCE\xAF\xCE\xBB\xCE\xB9\xCE\xBF\xCF\x82", "\xCE\xBC\xCE\xAC\xCE\xB9\xCE\xBF\xCF\x82", "\xCE\xB9\xCE\xBF\xCF\x8D\xCE\xBD\xCE\xB9\xCE\xBF\xCF\x82", "\xCE\xB9\xCE\xBF\xCF\x8D\xCE\xBB\xCE\xB9\xCE\xBF\xCF\x82", "\xCE\xB1\xCF\x8D\xCE\xB3\xCE\xBF\xCF\x85\xCF\x83\xCF\x84\xCE\xBF\xCF\x82", "\xCF\x83\xCE\xB5\xCF\x80\xCF\x84\xCE\xAD\xCE\xBC\xCE\xB2\xCF\x81\xCE\xB9\xCE\xBF\xCF\x82", "\xCE\xBF\xCE\xBA\xCF\x84\xCF\x8E\xCE\xB2\xCF\x81\xCE\xB9\xCE\xBF\xCF\x82", "\xCE\xBD\xCE\xBF\xCE\xAD\xCE\xBC\xCE\xB2\xCF\x81\xCE\xB9\xCE\xBF\xCF\x82", "\xCE\xB4\xCE\xB5\xCE\xBA\xCE\xAD\xCE\xBC\xCE\xB2\xCF\x81\xCE\xB9\xCE\xBF\xCF\x82"},
    {// Arabic (يناير فبراير ...)
     "\xD9\x8A\xD9\x86\xD8\xA7\xD9\x8A\xD8\xB1", "\xD9\x81\xD8\xA8\xD8\xB1\xD8\xA7\xD9\x8A\xD8\xB1", "\xD9\x85\xD8\xA7\xD8\xB1\xD8\xB3", "\xD8\xA3\xD8\xA8\xD8\xB1\xD9\x8A\xD9\x84", "\xD9\x85\xD8\xA7\xD9\x8A\xD9\x88", "\xD9\x8A\xD9\x88\xD9\x86\xD9\x8A\xD9\x88", "\xD9\x8A\xD9\x88\xD9\x84\xD9\x8A\xD9\x88", "\xD8\xA3\xD8\xBA\xD8\xB3\xD8\xB7\xD8\xB3", "\xD8\xB3\xD8\xA8\xD8\xAA\xD9\x85\xD8\xA8\xD8\xB1", "\xD8\xA3\xD9\x83\xD8\xAA\xD9\x88\xD8\xA8\xD8\xB1", "\xD9\x86\xD9\x88\xD9\x81\xD9\x85\xD8\xA8\xD8\xB1", "\xD8\xAF\xD9\x8A\xD8\xB3\xD9\x85\xD8\xA8\xD8\xB1"},
    {// Arabic, Levant (كانون الثاني شباط ...)
     "\xD9\x83\xD8\xA7\xD9\x86\xD9\x88\xD9\x86 \xD8\xA7\xD9\x84\xD8\xAB\xD8\xA7\xD9\x86\xD9\x8A", "\xD8\xB4\xD8\xA8\xD8\xA7\xD8\xB7", "\xD8\xA2\xD8\xB0\xD8\xA7\xD8\xB1", "\xD9\x86\xD9\x8A\xD8\xB3\xD8\xA7\xD9\x86", "\xD8\xA3\xD9\x8A\xD8\xA7\xD8\xB1", "\xD8\xAD\xD8\xB2\xD9\x8A\xD8\xB1\xD8\xA7\xD9\x86", "\xD8\xAA\xD9\x85\xD9\x88\xD8\xB2", "\xD8\xA2\xD8\xA8", "\xD8\xA3\xD9\x8A\xD9\x84\xD9\x88\xD9\x84", "\xD8\xAA\xD8\xB4\xD8\xB1\xD9\x8A\xD9\x86 \xD8\xA7\xD9\x84\xD8\xA3\xD9\x88\xD9\x84", "\xD8\xAA\xD8\xB4\xD8\xB1\xD9\x8A\xD9\x86 \xD8\xA7\xD9\x84\xD8\xAB\xD8\xA7\xD9\x86\xD9\x8A", "\xD9\x83\xD8\xA7\xD9\x86\xD9\x88\xD9\x86 \xD8\xA7\xD9\x84\xD8\xA3\xD9\x88\xD9\x84"},
    {// Hebrew (ינואר פברואר ...)
     "\xD7\x99\xD7\xA0\xD7\x95\xD7\x90\xD7\xA8", "\xD7\xA4\xD7\x91\xD7\xA8\xD7\x95\xD7\x90\xD7\xA8", "\xD7\x9E\xD7\xA8\xD7\xA5", "\xD7\x90\xD7\xA4\xD7\xA8\xD7\x99\xD7\x9C", "\xD7\x9E\xD7\x90\xD7\x99", "\xD7\x99\xD7\x95\xD7\xA0\xD7\x99", "\xD7\x99\xD7\x95\xD7\x9C\xD7\x99", "\xD7\x90\xD7\x95\xD7\x92\xD7\x95\xD7\xA1\xD7\x98", "\xD7\xA1\xD7\xA4\xD7\x98\xD7\x9E\xD7\x91\xD7\xA8", "\xD7\x90\xD7\x95\xD7\xA7\xD7\x98\xD7\x95\xD7\x91\xD7\xA8", "\xD7\xA0\xD7\x95\xD7\x91\xD7\x9E\xD7\x91\xD7\xA8", "\xD7\x93\xD7\xA6\xD7\x9E\xD7\x91\xD7\xA8"},
    {// Hungarian (január február ...)
     "janu\xC3\xA1r", "febru\xC3\xA1r", "m\xC3\xA1rcius", "\xC3\xA1prilis", "m\xC3\xA1jus", "j\xC3\xBAnius", "j\xC3\xBAlius", "augusztus", "szeptember", "okt\xC3\xB3" "ber", "november", "december"},
    };
    return rows;
}

// A month's name as the key has it.
struct KeyedName {
    std::string key;
    int32_t index;  // in MonthNames()
};

// Built once from MonthNames() in the same order. The names go through NormaliseIdentityText so
// that they can be compared byte for byte with a key; a key normalised in another way would miss
// names.
const std::vector<KeyedName>& KeyedNames() {
    static const std::vector<KeyedName> keyed = [] {
        std::vector<KeyedName> all;
        const std::vector<MonthName>& names = MonthNames();
        for (size_t i = 0; i < names.size(); ++i) {
            all.push_back(KeyedName{NormaliseIdentityText(names[i].text), static_cast<int32_t>(i)});
        }
        return all;
    }();
    return keyed;
}

bool Digit(char c) { return c >= '0' && c <= '9'; }
// Capitals are not counted, since the keys are expected in lower case. Bytes of non-ASCII letters
// are not counted either, so such a letter next to a date does not stop it from being a word of
// its own.
bool AsciiAlnum(char c) { return Digit(c) || (c >= 'a' && c <= 'z'); }

// Expects nothing but digits from start up to, not including, end: the characters are not checked
// here. An empty range gives 0, and the spans passed in this code are at most four digits, far
// from overflow.
int32_t Number(std::string_view key, size_t start, size_t end) {
    int32_t value = 0;
    for (size_t i = start; i < end; ++i) value = value * 10 + (key[i] - '0');
    return value;
}

// Gives YYYYMMDD, with zeros filled in: 1931, 4, 5 becomes "19310405". Impossible dates are
// formatted too; IsCalendarDate sorts them out afterwards.
std::string DateText(int32_t year, int32_t month, int32_t day) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", static_cast<int>(year), static_cast<int>(month), static_cast<int>(day));
    return text;
}

// The digits (one or two) that end at end of key, or none: their start.
std::optional<size_t> DigitsBefore(std::string_view key, size_t end) {
    // The walk takes up to three digits, one more than allowed, so that a longer run is recognised
    // and refused instead of being cut: before the end of "123" there is no day "23".
    size_t start = end;
    while (start > 0 && end - start < 3 && Digit(key[start - 1])) --start;
    if (start == end || end - start > 2) return std::nullopt;
    return start;
}

// The digits (one or two) that begin at start of key: their end.
std::optional<size_t> DigitsAfter(std::string_view key, size_t start) {
    // Mirrors DigitsBefore: a third digit is read only to refuse the run. A start at the end of
    // the key gives none.
    size_t end = start;
    while (end < key.size() && end - start < 3 && Digit(key[end])) ++end;
    if (end == start || end - start > 2) return std::nullopt;
    return end;
}

// The longest month's name of the key that ends at end: its index in MonthNames() and start.
std::optional<std::pair<int32_t, size_t>> NameBefore(std::string_view key, size_t end) {
    // Every name is tried, and only a strictly longer one replaces the best so far. Names with
    // equal keys, such as "april" in several rows, therefore resolve to the earliest row, which
    // makes the order of the table part of the result.
    std::optional<std::pair<int32_t, size_t>> best;
    size_t longest = 0;
    for (const KeyedName& name : KeyedNames()) {
        const size_t size = name.key.size();
        // The size test against end comes before the subtraction, which would wrap around for a
        // name longer than the text before end. An empty key never matches, as longest starts at
        // 0.
        if (size <= longest || size > end || key.compare(end - size, size, name.key) != 0) continue;
        longest = size;
        best = std::make_pair(name.index, end - size);
    }
    return best;
}

// Takes a word that joins the parts of a date ("de", a suffix of the day) ending at end.
size_t SkipBefore(std::string_view key, size_t end, const std::vector<std::string_view>& words) {
    // Takes off one word at most, the first of the list that fits, and returns end unchanged when
    // none does. To pass two joiners the calls have to be nested.
    for (std::string_view word : words) {
        if (word.size() <= end && key.compare(end - word.size(), word.size(), word) == 0) return end - word.size();
    }
    return end;
}

// Written after a day's number ("1st", "1er", "5.") and between a month and the year ("de").
const std::vector<std::string_view> kDaySuffixes = {"st", "nd", "rd", "th", "er", "o", "."};

}  // namespace

const std::vector<MonthName>& MonthNames() {
    // Flattens the table so that a single number names both the row and the month: the entry for
    // row r and column m is at r * 12 + m. Row 1, column 3 is entry 15: "apr", month 4.
    static const std::vector<MonthName> names = [] {
        std::vector<MonthName> all;
        const auto& rows = NameRows();
        for (size_t row = 0; row < rows.size(); ++row) {
            for (size_t m = 0; m < kMonths; ++m) {
                all.push_back(MonthName{rows[row][m], static_cast<int32_t>(row), static_cast<int32_t>(m + 1)});
            }
        }
        return all;
    }();
    return names;
}

// Accepts exactly eight ASCII digits YYYYMMDD that name a day of the Gregorian calendar. The
// digits are checked before Number reads them, and the month before it indexes kDays.
bool IsCalendarDate(std::string_view text) {
    if (text.size() != 8) return false;
    for (char c : text) {
        if (!Digit(c)) return false;
    }
    const int32_t year = Number(text, 0, 4), month = Number(text, 4, 6), day = Number(text, 6, 8);
    if (month < 1 || month > 12 || day < 1) return false;
    static constexpr int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Century years are leap years only when divisible by 400: "20000229" passes, while "19000229"
    // fails, because 29 is more than the 28 days February then has.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Positions are byte offsets into key, and ends are exclusive. gap needs an entry for each byte of
// key; a true gap[i] separates key[i - 1] from key[i] as a blank would, so digits or letters that
// touch in the key can still be different words. The callback runs during the scan, in order of
// the years' positions, and may get overlapping spans or two readings of one span.
void ForEachWrittenDate(std::string_view key, const std::vector<bool>& gap,
                        const std::function<void(const WrittenDate&)>& found) {
    // A form begins and ends a word: no letter or digit goes on it, nor a decimal after it.
    const auto startsWord = [&](size_t at) { return at == 0 || gap[at] || !AsciiAlnum(key[at - 1]); };
    // A full stop ends the date unless a digit follows it directly: "5.4.1931." is accepted,
    // "5.4.1931.7" is not. With a gap after the stop the digit belongs to the next word and the
    // date stands.
    const auto endsWord = [&](size_t at) {
        if (at >= key.size() || gap[at]) return true;
        if (AsciiAlnum(key[at])) return false;
        return !(key[at] == '.' && at + 1 < key.size() && !gap[at + 1] && Digit(key[at + 1]));
    };
    // The common gate for the forms below, except the one with year, month and day characters. d
    // is a copy, so a caller can change its own and offer a second reading; date is filled in here
    // and nowhere earlier.
    const auto offer = [&](WrittenDate d, int32_t year, int32_t month, int32_t day) {
        d.date = DateText(year, month, day);
        if (IsCalendarDate(d.date) && startsWord(d.start) && endsWord(d.end)) found(d);
    };
    // Written as i + 4 <= size because size - 4 would wrap around for a key shorter than four
    // bytes.
    for (size_t i = 0; i + 4 <= key.size(); ++i) {
        // Only the first digit of a run may start a year, and the next test wants the run to end
        // after four. A compact "19310405" is a run of eight and gives no year at all.
        if (!Digit(key[i]) || (i > 0 && Digit(key[i - 1]))) continue;
        if (!Digit(key[i + 1]) || !Digit(key[i + 2]) || !Digit(key[i + 3]) || (i + 4 < key.size() && Digit(key[i + 4]))) {
            continue;
        }
        const size_t ys = i, ye = i + 4;
        const int32_t year = Number(key, ys, ye);
        // The year's span is the same for all forms around this year, so each form starts from a
        // copy of base and adds the rest.
        WrittenDate base;
        base.yearStart = ys;
        base.yearEnd = ye;
        // Year first: 1931-04-05, 1931/4/5, 1931.04.05, 1931年4月5日, 1931년 4월 5일.
        if (ye < key.size() && (key[ye] == '-' || key[ye] == '/' || key[ye] == '.')) {
            // The same separator must stand in both places: "1931-04/05" is not taken. For
            // "1931-04-05" the year ends at 4, the month is 5 to 7 and the day 8 to 10.
            const char sep = key[ye];
            const auto monthEnd = DigitsAfter(key, ye + 1);
            if (monthEnd && *monthEnd < key.size() && key[*monthEnd] == sep) {
                if (const auto dayEnd = DigitsAfter(key, *monthEnd + 1)) {
                    WrittenDate d = base;
                    d.start = ys;
                    d.end = *dayEnd;
                    d.monthStart = ye + 1, d.monthEnd = *monthEnd;
                    d.dayStart = *monthEnd + 1, d.dayEnd = *dayEnd;
                    offer(d, year, Number(key, d.monthStart, d.monthEnd), Number(key, d.dayStart, d.dayEnd));
                }
            }
        }
        // The markers are UTF-8, three bytes each, so offsets move by their size and not by one.
        // In "1931年4月5日" the year is 0 to 4, the month 7 to 8, the day 11 to 12, and the whole
        // ends at 15.
        for (const auto& [y, m, dd] : {std::array<std::string_view, 3>{"\xE5\xB9\xB4", "\xE6\x9C\x88", "\xE6\x97\xA5"},
                                      std::array<std::string_view, 3>{"\xEB\x85\x84", "\xEC\x9B\x94", "\xEC\x9D\xBC"}}) {
            // ye can equal the size of the key; compare then sees an empty text and reports a
            // difference, so no bounds test is needed first.
            if (key.compare(ye, y.size(), y) != 0) continue;
            const auto monthEnd = DigitsAfter(key, ye + y.size());
            if (!monthEnd || key.compare(*monthEnd, m.size(), m) != 0) continue;
            const auto dayEnd = DigitsAfter(key, *monthEnd + m.size());
            if (!dayEnd || key.compare(*dayEnd, dd.size(), dd) != 0) continue;
            WrittenDate d = base;
            d.start = ys;
            d.end = *dayEnd + dd.size();
            d.monthStart = ye + y.size(), d.monthEnd = *monthEnd;
            d.dayStart = *monthEnd + m.size(), d.dayEnd = *dayEnd;
            // The character after 日 may be anything: these scripts have no blanks.
            WrittenDate whole = d;
            // offer would also ask for the end of a word, so the date is built here and only the
            // calendar and the start of the word are tested.
            whole.date = DateText(year, Number(key, d.monthStart, d.monthEnd), Number(key, d.dayStart, d.dayEnd));
            if (IsCalendarDate(whole.date) && startsWord(d.start)) found(whole);
        }
        // Year last: numbers first (05.04.1931, 4/5/1931, 05-04-1931), both ways.
        if (ys > 0 && (key[ys - 1] == '-' || key[ys - 1] == '/' || key[ys - 1] == '.')) {
            const char sep = key[ys - 1];
            const auto secondStart = DigitsBefore(key, ys - 1);
            // The test for a start above 0 must come first, as the separator is read from the byte
            // before it.
            if (secondStart && *secondStart > 0 && key[*secondStart - 1] == sep) {
                if (const auto firstStart = DigitsBefore(key, *secondStart - 1)) {
                    // Traced for "05.04.1931": the year starts at 6, the second number is 3 to 5
                    // and the first 0 to 2, so first is 5 and second is 4. Day first gives
                    // 19310405, month first 19310504.
                    const int32_t first = Number(key, *firstStart, *secondStart - 1);
                    const int32_t second = Number(key, *secondStart, ys - 1);
                    WrittenDate d = base;
                    d.start = *firstStart;
                    d.end = ye;
                    // Day first, then month first.
                    d.dayStart = *firstStart, d.dayEnd = *secondStart - 1;
                    d.monthStart = *secondStart, d.monthEnd = ys - 1;
                    offer(d, year, second, first);
                    // The day and month spans change places for the other reading, so that a
                    // caller who replaces the pieces puts each where this reading has it.
                    std::swap(d.dayStart, d.monthStart);
                    std::swap(d.dayEnd, d.monthEnd);
                    // With equal numbers, as in "05.05.1931", both readings are the same date and
                    // one report is enough. A reading like month 25 is dropped by the calendar
                    // check in offer.
                    if (first != second) offer(d, year, first, second);
                }
            }
        }
        // Year last with the month's name: "5 April 1931", "5. April 1931", "5 de abril de
        // 1931", "April 5th, 1931", "5 באפריל 1931".
        size_t p = SkipBefore(key, ys, {",", "de", ".", " ", "\t", "\r", "\n"});
        // p is the year's start, less one joiner. For the key "5deabrilde1931" the year starts at
        // 10, p is 8, and "abril" is found from 3 to 8.
        if (const auto name = NameBefore(key, p)) {
            // The day before the name.
            const size_t q = SkipBefore(key, SkipBefore(key, name->second, {"de", "\xD7\x91"}), kDaySuffixes);
            // q lies before a joiner and then a suffix of the day, if they are there. In
            // "5deabrilde1931" it is 1, and the day is 0 to 1. Joiners and suffixes stay inside
            // the whole span but outside the three pieces.
            if (const auto dayStart = DigitsBefore(key, q)) {
                WrittenDate d = base;
                d.start = *dayStart;
                d.end = ye;
                d.dayStart = *dayStart, d.dayEnd = q;
                d.monthStart = name->second, d.monthEnd = p;
                d.monthName = name->first;
                offer(d, year, MonthNames()[static_cast<size_t>(name->first)].month, Number(key, *dayStart, q));
            }
        }
        // The day after the name.
        const size_t afterDay = SkipBefore(key, p, kDaySuffixes);
        // For the key "april5th,1931" p is 8, before the comma; without "th" the day ends at 6 and
        // starts at 5, and "april" must end exactly there. The form is tried whether or not the
        // one above matched.
        if (const auto dayStart = DigitsBefore(key, afterDay)) {
            if (const auto name = NameBefore(key, *dayStart)) {
                WrittenDate d = base;
                d.start = name->second;
                d.end = ye;
                d.dayStart = *dayStart, d.dayEnd = afterDay;
                d.monthStart = name->second, d.monthEnd = *dayStart;
                d.monthName = name->first;
                offer(d, year, MonthNames()[static_cast<size_t>(name->first)].month, Number(key, *dayStart, afterDay));
            }
        }
    }
}

namespace {

// UTF-8 to UTF-16, as ICU's case mapping works on UTF-16. Code points above 0xFFFF become a
// surrogate pair.
std::u16string Wide(std::string_view utf8) {
    std::u16string wide;
    for (size_t i = 0; i < utf8.size();) {
        uint32_t cp = 0;
        const size_t len = DcmNextUtf8(utf8, i, cp);
        if (len == 0) {
            // A byte that does not decode is kept as a unit of its own value, and the step of one
            // keeps the loop moving.
            cp = static_cast<uint8_t>(utf8[i]);
            i += 1;
        } else {
            i += len;
        }
        if (cp > 0xFFFF) {
            wide += static_cast<char16_t>(U16_LEAD(cp));
            wide += static_cast<char16_t>(U16_TRAIL(cp));
        } else {
            wide += static_cast<char16_t>(cp);
        }
    }
    return wide;
}

std::string Narrow(const std::u16string& wide) {
    std::string out;
    for (int32_t k = 0; k < static_cast<int32_t>(wide.size());) {
        UChar32 c = 0;
        // U16_NEXT moves k on by one or two units, which is why the loop has no step of its own.
        U16_NEXT(wide.data(), k, static_cast<int32_t>(wide.size()), c);
        DcmAppendUtf8(out, static_cast<uint32_t>(c));
    }
    return out;
}

std::u16string Upper(const std::u16string& text) {
    // Capitals can take more units than the small letters: the ΐ in the Greek "μαΐου" becomes
    // three. The buffer has room for that in every position, and is cut to the real length
    // afterwards.
    std::u16string out(text.size() * 3 + 8, u'\0');
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len = u_strToUpper(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                                     reinterpret_cast<const UChar*>(text.data()), static_cast<int32_t>(text.size()), "",
                                     &status);
    // On failure the text comes back unchanged, so the callers need no error path.
    if (U_FAILURE(status)) return text;
    out.resize(static_cast<size_t>(len));
    return out;
}

// The month's name in the case the original name was written in: all capitals, a capital first,
// else as the list has it (lower case).
std::string InCaseOf(std::string_view name, std::string_view original) {
    const std::u16string was = Wide(original);
    const std::u16string wide = Wide(name);
    if (was.empty() || wide.empty()) return std::string(name);
    const std::u16string upper = Upper(was);
    // One capital alone could be either style, so it falls through to the capital-first case.
    // Scripts without case, such as Arabic and Hebrew, equal their capitals and pass here too,
    // which leaves the name as it is.
    if (was == upper && was.size() > 1) return Narrow(Upper(wide));
    const size_t firstUnits = U16_IS_LEAD(was[0]) ? 2 : 1;
    // Only the first character is compared, a surrogate pair counting as one. "apr" differs from
    // "APR" there, so "dec" stays "dec"; "Apr" agrees and gives "Dec"; "APR" was already answered
    // with "DEC".
    if (was.compare(0, firstUnits, upper, 0, firstUnits) != 0) return std::string(name);
    const size_t nameUnits = U16_IS_LEAD(wide[0]) ? 2 : 1;
    std::u16string titled = wide;
    titled.replace(0, nameUnits, Upper(wide.substr(0, nameUnits)));
    return Narrow(titled);
}

// A number written with at least as many digits as the original had.
std::string Digits(int32_t value, size_t width) {
    std::string text = std::to_string(value);
    while (text.size() < width) text.insert(text.begin(), '0');
    return text;
}

}  // namespace

// replacement must be eight digits YYYYMMDD, as IsCalendarDate accepts; it is not checked here. Of
// date only monthName is used: the widths and the case come from the texts in original.
DatePieces PiecesOf(const WrittenDate& date, const DatePieces& original, std::string_view replacement) {
    const int32_t year = Number(replacement, 0, 4), month = Number(replacement, 4, 6), day = Number(replacement, 6, 8);
    // Counted in UTF-16 units and not in bytes, since one full-width digit takes three bytes in
    // UTF-8 and would otherwise pass for a two-digit number.
    const auto width = [](const std::string& piece) { return Wide(piece).size() >= 2 ? size_t{2} : size_t{1}; };
    DatePieces now;
    now.year = Digits(year, 4);
    now.day = Digits(day, width(original.day));
    // A monthName of 0 or more is an index into MonthNames(); a negative one means that the month
    // was written in digits.
    if (date.monthName >= 0) {
        const MonthName& was = MonthNames()[static_cast<size_t>(date.monthName)];
        for (const MonthName& name : MonthNames()) {
            // language is the row of the table, so the form is kept along with the language: "Apr"
            // found in the short English row, with month 12, becomes "Dec" and not "December". A
            // row holds each month once, so one entry fits.
            if (name.language == was.language && name.month == month) now.month = InCaseOf(name.text, original.month);
        }
    } else {
        now.month = Digits(month, width(original.month));
    }
    return now;
}
