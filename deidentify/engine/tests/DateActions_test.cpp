/*
 * Checks the functions that compute replacement values: initials, rounded ages, shifted dates,
 * first of January, the current time as text, and the day shift drawn for a patient. Each takes
 * text or bytes and returns a value, so no file or engine is needed. The patient shift joins two
 * parts: a run key derives bytes from a label and a patient text, and those bytes are turned into
 * a number of days.
 */
#include "deidentify/engine/passes/DateActions.h"
#include "deidentify/engine/run/RunKey.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace {

// An empty optional means no value was computed, which differs from a value returned unchanged: an
// invalid date comes back as it was, an offset of zero days gives nullopt.
struct Row {
    const char* name;
    std::optional<std::string> got;
    std::optional<std::string> want;
};

TEST(DateActions, ComputedValues) {
    // Halves round up: 45 by tens gives 50, 44 gives 40. The result keeps the age's own unit and
    // three digits: 999 days is nearest to three years, which is over 999 days, so it stays 999D.
    // Shifting drops the dots of a date, while the first of January keeps them.
    const Row rows[] = {
        {"initials three parts", MakeInitials("Doe^John^Q"), "D^J^Q"},
        {"initials empty part", MakeInitials("Doe^^Jr"), "D^^J"},
        {"initials ideographic part dropped", MakeInitials("Doe^John=ABC^DEF"), "D^J"},
        {"initials no caret", MakeInitials("Madonna"), "M"},
        {"initials blanks only", MakeInitials("   "), std::nullopt},
        {"age up", RoundAge("045Y", "010Y"), "050Y"},
        {"age down", RoundAge("044Y", "010Y"), "040Y"},
        {"age months by year", RoundAge("018M", "001Y"), "012M"},
        {"age capped", RoundAge("999D", "001Y"), "999D"},
        {"age short step", RoundAge("045Y", "10Y"), std::nullopt},
        {"age bad unit", RoundAge("045X", "010Y"), std::nullopt},
        {"age zero step", RoundAge("045Y", "000Y"), std::nullopt},
        {"offset back over year", OffsetDate("20070105", 'A', "-10"), "20061226"},
        {"offset dotted to plain", OffsetDate("2007.01.05", 'A', "+5"), "20070110"},
        {"offset invalid date kept", OffsetDate("20070230", 'A', "3"), "20070230"},
        {"offset two dates", OffsetDate("20070105\\20080228", 'A', "1"), "20070106\\20080229"},
        {"offset trailing separator", OffsetDate("20070105\\", 'A', "1"), "20070106\\"},
        {"offset zero days", OffsetDate("20070105", 'A', "0"), std::nullopt},
        {"offset DT keeps time and offset", OffsetDate("20070315120000.5+0100", 'T', "1"), "20070316120000.5+0100"},
        {"jan first plain", ToJanFirst("20070315", 'A'), "20070101"},
        {"jan first dotted pair", ToJanFirst("2007.03.15\\2008.11.30", 'A'), "2007.01.01\\2008.01.01"},
        {"jan first DT", ToJanFirst("20070315123456.789+0100", 'T'), "20070101000000.000000+0100"},
        {"jan first DT year and offset", ToJanFirst("2007+0100", 'T'), "2007+0100"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.got, row.want);
    }
}

TEST(DateActions, PatientShiftIsAskedByOneWordAndDrawnWithinItsBounds) {
    // Case and outer blanks are ignored, but a blank inside the word is not.
    for (const char* yes : {"PATIENT", "patient", " Patient "}) EXPECT_TRUE(IsPatientShift(yes)) << yes;
    for (const char* no : {"", "-1461", "PATIENTS", "PAT IENT", "0"}) EXPECT_FALSE(IsPatientShift(no)) << no;
    // Shifts of 200 patients under one key: within the bounds, spread, and the same again.
    const RunKey key = *RunKey::FromText("a key");
    std::set<int32_t> seen;
    for (int i = 0; i < 200; ++i) {
        const int32_t days = PatientShiftFrom(key.Derive("date shift", "patient " + std::to_string(i)));
        EXPECT_GE(days, kMinPatientShift);
        EXPECT_LE(days, kMaxPatientShift);
        // Deriving again must give the same days, or the dates of one patient would move by
        // different amounts and the intervals between them would be lost.
        EXPECT_EQ(PatientShiftFrom(key.Derive("date shift", "patient " + std::to_string(i))), days);
        seen.insert(days);
    }
    // The key is a fixed text, so this count does not vary between runs; 100 leaves ample room for
    // patients who share a shift.
    EXPECT_GT(seen.size(), 100u);  // 200 patients of 3650 shifts
    // Bytes whose every word lies above the last whole span still give a shift within the bounds.
    std::array<uint8_t, 32> high{};
    high.fill(0xFF);
    // The date check that ends this test pins the lower bound at 3650 days back: ten years from
    // 18990101 hold 3652 days, and 18890103 is two short of that.
    EXPECT_GE(PatientShiftFrom(high), kMinPatientShift);
    EXPECT_LE(PatientShiftFrom(high), kMaxPatientShift);
    // The farthest shift keeps the earliest date a date action takes a valid date.
    EXPECT_EQ(OffsetDate("18990101", 'A', std::to_string(kMinPatientShift)), "18890103");
}

TEST(DateActions, NowHasTheVRsLayout) {
    std::tm t{};
    // Years count from 1900 and months from zero, so this is March 2007.
    t.tm_year = 107;
    t.tm_mon = 2;
    t.tm_mday = 15;
    t.tm_hour = 9;
    t.tm_min = 8;
    t.tm_sec = 7;
    // Lets the library decide on daylight saving time.
    t.tm_isdst = -1;
    // mktime reads the fields as local time, so the texts below hold in any time zone only while
    // the function formats local time too.
    const std::time_t when = std::mktime(&t);
    EXPECT_EQ(DateTimeNowText('A', when), "20070315");
    EXPECT_EQ(DateTimeNowText('T', when), "20070315090807");
    EXPECT_EQ(DateTimeNowText('M', when), "090807");
}

}  // namespace
