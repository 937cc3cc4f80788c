/*
 * Rewrites the text of date, date-time and age values and cuts person names to initials, keeping
 * no state between calls. A date value is split at its backslashes, each component is changed
 * according to its kind and length, and the parts are joined again, so the number of values stays
 * the same. Kind 'A' means a date; the shift and the first-of-January rewrite take any other kind
 * as a date-time that may be cut short or carry a fraction and a zone offset. A date component
 * that cannot be handled is kept as it stands, while nullopt means there is no result for the
 * value as a whole.
 */
#include "deidentify/engine/passes/DateActions.h"

#include <cerrno>
#include <cstdint>
#include <vector>

#include "core/TextFormat.h"

namespace {

// Components of a "\"-separated value, each trimmed; empty ones kept.
std::vector<std::string> SplitComponents(std::string_view value) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        const size_t end = value.find('\\', start);
        out.push_back(Trimmed(value.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start)));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

std::string JoinComponents(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) out += '\\';
        out += parts[i];
    }
    return out;
}

bool IsLeap(int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int32_t DaysInMonth(int32_t y, int32_t m) {
    static const int32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// The month is tested before DaysInMonth runs, because that indexes its table with m - 1 and would
// read outside it for month 0 or 13.
bool IsValidDate(int32_t y, int32_t m, int32_t d) {
    return y >= 1899 && y <= 9999 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // Years are counted from March, so the leap day falls last and one formula gives the days
    // before each month. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4
    // * 146097 + 135080 is 719468, which the final subtraction brings to day 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // The leap days are taken out before the division by 365, so the last day of a leap year does
    // not spill into the next year.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    y = yoe + era * 400 + (m <= 2);
}

// The date shifted, as "%Y%m%d"; nothing when the result leaves the years 100 to 9999.
std::optional<std::string> ShiftDate(int32_t y, int32_t m, int32_t d, int32_t days) {
    int64_t ny = 0, nm = 0, nd = 0;
    CivilFromDays(DaysFromCivil(y, m, d) + days, ny, nm, nd);
    // OffsetComponent copies year, month and day out of the result by position, so the year must
    // fit in four digits.
    if (ny < 100 || ny > 9999) return std::nullopt;
    return FormatText("%04d%02d%02d", static_cast<int>(ny), static_cast<int>(nm), static_cast<int>(nd));
}

int32_t Digits(std::string_view text) { return ReadLenientInt(text); }

// The part before the first "+" or "-".
std::string_view BeforeOffset(std::string_view c) {
    const size_t k = c.find_first_of("+-");
    return k == std::string_view::npos ? c : c.substr(0, k);
}

std::string OffsetComponent(const std::string& c, char kind, int32_t days) {
    if (kind == 'A') {
        int32_t y = 0, m = 0, d = 0;
        if (c.size() == 8) {
            y = Digits(c.substr(0, 4)), m = Digits(c.substr(4, 2)), d = Digits(c.substr(6, 2));
        } else if (c.size() == 10) {
            // Ten characters are read as a date with one separator after the year and one after
            // the month. The shifted text has none: "2024.02.28" moved by 2 days becomes
            // "20240301".
            y = Digits(c.substr(0, 4)), m = Digits(c.substr(5, 2)), d = Digits(c.substr(8, 2));
        } else {
            return c;
        }
        if (!IsValidDate(y, m, d)) return c;
        return ShiftDate(y, m, d, days).value_or(c);
    }
    const std::string_view l = BeforeOffset(c);
    if (l.empty()) return c;
    const size_t dot = l.find('.');
    const std::string_view g = dot == std::string_view::npos ? l : l.substr(0, dot);
    // Absent parts count as 1899, January or the 1st, so a short value still makes a valid date to
    // shift; only the parts present are written back. "202403" moved by 40 days goes from
    // 2024-03-01 to 2024-04-10 and becomes "202404".
    const int32_t y = g.size() >= 4 ? Digits(c.substr(0, 4)) : 1899;
    const int32_t m = g.size() >= 6 ? Digits(c.substr(4, 2)) : 1;
    const int32_t d = g.size() >= 8 ? Digits(c.substr(6, 2)) : 1;
    if (!IsValidDate(y, m, d)) return c;
    const std::optional<std::string> s = ShiftDate(y, m, d, days);
    if (!s) return c;
    // Starting from the whole component keeps the time, fraction and zone offset that follow the
    // date.
    std::string out = c;
    if (g.size() >= 4) out.replace(0, 4, s->substr(0, 4));
    if (g.size() >= 6) out.replace(4, 2, s->substr(4, 2));
    if (g.size() >= 8) out.replace(6, 2, s->substr(6, 2));
    return out;
}

std::string JanFirstComponent(const std::string& c, char kind) {
    std::string out = c;
    if (kind == 'A') {
        if (c.size() == 8) {
            out.replace(4, 4, "0101");
        } else if (c.size() == 10) {
            out.replace(5, 2, "01");
            out.replace(8, 2, "01");
        }
        return out;
    }
    const std::string_view e = BeforeOffset(c);
    if (e.empty()) return c;
    const size_t dot = e.find('.');
    const size_t f = dot == std::string_view::npos ? e.size() : dot;
    // Each test asks for both characters of the pair it overwrites, so a short value is not
    // lengthened. "20240517143015.12+0200" becomes "20240101000000.000000+0200": the fraction
    // turns into six zeros whatever its length, and the offset stays because e ends before it.
    if (f > 5) out.replace(4, 2, "01");
    if (f > 7) out.replace(6, 2, "01");
    if (f > 9) out.replace(8, 2, "00");
    if (f > 11) out.replace(10, 2, "00");
    if (f > 13) out.replace(12, 2, "00");
    if (dot != std::string_view::npos && dot + 1 < e.size()) {
        out.replace(dot, e.size() - dot, ".000000");
    }
    return out;
}

}  // namespace

// Reads as far as the digits go: "12a" is 12, and text without a leading number is 0, which
// IsValidDate refuses as a month or day and OffsetDate as a shift.
int32_t ReadLenientInt(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        n = n * 10 + (text[i++] - '0');
        // Holding n at one above INT32_MAX keeps a long run of digits from overflowing, and still
        // lets a negative number reach INT32_MIN.
        if (n > 2147483648LL) n = 2147483648LL;
    }
    if (negative) n = -n;
    if (n > INT32_MAX) n = INT32_MAX;
    return static_cast<int32_t>(n);
}

std::optional<std::string> MakeInitials(std::string_view value) {
    const std::string u = Trimmed(value);
    if (u.empty()) return std::nullopt;
    // Only the first group of the first value is used, and its carets stay: "Doe^Rhea^^=X" gives
    // "D^R^^".
    const size_t cut = u.find_first_of("=\\");
    const std::string t = cut == std::string::npos ? u : u.substr(0, cut);
    std::string out;
    bool keep = true;
    for (char c : t) {
        if (c == '^') {
            out += c;
            keep = true;
        } else if (keep) {
            out += c;
            keep = false;
        }
    }
    return out;
}

namespace {

bool AgeUnitDays(char unit, int32_t& days) {
    switch (unit) {
        case 'Y': days = 365; return true;
        case 'M': days = 30; return true;
        case 'W': days = 7; return true;
        case 'D': days = 1; return true;
        default: return false;
    }
}

}  // namespace

std::optional<std::string> RoundAge(std::string_view value, std::string_view step) {
    if (value.size() != 4 || step.size() != 4) return std::nullopt;
    const int64_t n = ReadLenientInt(value.substr(0, 3));
    if (n < 0) return std::nullopt;
    int32_t unit = 0;
    if (!AgeUnitDays(value[3], unit)) return std::nullopt;
    int32_t stepUnit = 0;
    if (!AgeUnitDays(step[3], stepUnit)) return std::nullopt;
    const int64_t s = static_cast<int64_t>(ReadLenientInt(step.substr(0, 3))) * stepUnit;
    if (s <= 0) return std::nullopt;
    const int64_t days = n * unit;
    // Rounds to the nearest multiple of the step, in days. "047Y" with step "005Y" is 17155 days
    // against 1825; (17155 + 912) / 1825 is 9, so 16425 days, written "045Y". The two units may
    // differ, as the result returns to the value's own.
    const int64_t r = ((days + s / 2) / s) * s;
    int64_t result = r / unit;
    // Three digits are the most the four-character age can hold.
    if (result > 999) result = 999;
    return FormatText("%03d%c", static_cast<int>(result), value[3]);
}

std::optional<std::string> OffsetDate(std::string_view value, char kind, std::string_view daysText) {
    const int32_t days = ReadLenientInt(daysText);
    if (Trimmed(daysText).empty() || days == 0) return std::nullopt;
    const std::string u = Trimmed(value);
    if (u.empty()) return std::nullopt;
    std::vector<std::string> parts = SplitComponents(u);
    for (std::string& c : parts) c = OffsetComponent(c, kind, days);
    return JoinComponents(parts);
}

bool IsPatientShift(std::string_view days) {
    const std::string t = Trimmed(days);
    if (t.size() != kPatientShiftValue.size()) return false;
    for (size_t i = 0; i < t.size(); ++i) {
        // Only the text is folded to upper case, so kPatientShiftValue must itself be in upper
        // case to match.
        const char c = t[i] >= 'a' && t[i] <= 'z' ? static_cast<char>(t[i] - 'a' + 'A') : t[i];
        if (c != kPatientShiftValue[i]) return false;
    }
    return true;
}

int32_t PatientShiftFrom(const std::array<uint8_t, 32>& derived) {
    constexpr uint32_t span = static_cast<uint32_t>(kMaxPatientShift - kMinPatientShift + 1);
    // Words above the largest multiple of span are passed over, so every shift is as likely; that
    // all eight are is about as likely as guessing the key.
    constexpr uint32_t limit = UINT32_MAX - UINT32_MAX % span;
    uint32_t r = 0;
    for (size_t word = 0; word < derived.size() / 4; ++word) {
        // Building each word byte by byte gives the same shift from the same bytes on machines of
        // either byte order.
        r = (uint32_t{derived[4 * word]} << 24) | (uint32_t{derived[4 * word + 1]} << 16) |
            (uint32_t{derived[4 * word + 2]} << 8) | uint32_t{derived[4 * word + 3]};
        if (r < limit) break;
    }
    return kMinPatientShift + static_cast<int32_t>(r % span);
}

std::optional<std::string> ToJanFirst(std::string_view value, char kind) {
    const std::string u = Trimmed(value);
    if (u.empty()) return std::nullopt;
    std::vector<std::string> parts = SplitComponents(u);
    for (std::string& c : parts) c = JanFirstComponent(c, kind);
    return JoinComponents(parts);
}

std::string DateTimeNowText(char kind, std::time_t now) {
    std::tm local{};
    localtime_r(&now, &local);
    char text[32] = {};
    // Any kind other than 'A' and 'T' gives the time alone; all three are in the machine's local
    // time.
    const char* format = kind == 'A' ? "%Y%m%d" : kind == 'T' ? "%Y%m%d%H%M%S" : "%H%M%S";
    std::strftime(text, sizeof text, format, &local);
    return text;
}
