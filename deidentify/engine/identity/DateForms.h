// The forms people and systems write a date in, found in the matching key of a text (see
// RecordedIdentity.h) around each year of four digits: ISO 8601 with and without separators
// ("1931-04-05"), day-month-year and month-day-year with ".", "/" or "-" ("05.04.1931",
// "4/5/1931"), the month's name or its abbreviation in the languages of the character sets the
// suite reads, before or after the day ("5 April 1931", "April 5th, 1931", "5. April 1931",
// "5 de abril de 1931", "5 апреля 1931") and the year-month-day forms of Chinese, Japanese and
// Korean ("1931年4月5日", "1931년 4월 5일"). The key of a date is its DA form (YYYYMMDD); a date
// of the same digits read both ways (4/5 as the 4th of May and as the 5th of April) is offered
// both ways.
//
//   ForEachWrittenDate(key, gap, [](const WrittenDate& d) { ... d.date ... });
//   DatePieces now = PiecesOf(d, originalPieces, "19310101");   // the same form, another date
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Where a date stands in a key text: the whole form and its year, month and day, each as
// [start, end) byte offsets of the key.
struct WrittenDate {
    size_t start = 0;
    size_t end = 0;
    std::string date;  // YYYYMMDD
    size_t yearStart = 0, yearEnd = 0;
    size_t monthStart = 0, monthEnd = 0;
    size_t dayStart = 0, dayEnd = 0;
    int32_t monthName = -1;  // the index of the name in MonthNames(), -1 for digits
};

// A month's name as a language writes it in a date (its display form and month 1-12).
struct MonthName {
    std::string text;  // UTF-8 as written ("April", "апреля", "avr.")
    int32_t language;  // names of one language and one form share a number
    int32_t month;
};
const std::vector<MonthName>& MonthNames();

// Whether text is a calendar date in DA form (YYYYMMDD, a day of its month).
bool IsCalendarDate(std::string_view text);

// Calls found for every date form that stands in a key around one of its years of four digits.
// gap[i] tells that separators were left out before byte i of the key.
void ForEachWrittenDate(std::string_view key, const std::vector<bool>& gap,
                        const std::function<void(const WrittenDate&)>& found);

// The pieces of the original text a written date was found in: its year, month and day as
// they were written.
struct DatePieces {
    std::string year;
    std::string month;
    std::string day;
};

// The pieces of a replacement date (a calendar date, YYYYMMDD) written as the original wrote
// its own: as many digits (at least), the month's name in the same language, form and case.
DatePieces PiecesOf(const WrittenDate& date, const DatePieces& original, std::string_view replacement);
