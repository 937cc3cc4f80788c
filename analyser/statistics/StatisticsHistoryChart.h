// What the statistics history dialog shows, as plain code: the history files of a folder, the
// rates a history file offers, and the chart points of one rate (bars over time, joined by the
// bar rule). The dialog only puts these into its combo boxes and its chart.
//
//   for (const HistoryFileEntry& f : ListHistoryFiles(folder)) combo.add(f.display);
//   HistoryRates rates = ReadHistoryRates(document);
//   HistoryChart chart = ChartHistoryRate(document, rates.rates[0]);
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "xml/XmlDocument.h"

namespace statistics {

struct HistoryFileEntry {
    std::string name;     // "0102030405.xml"
    std::string display;  // "01/02 03:04:05"
};

// The history files of a folder: names of 14 characters, ".xml" after ten decimal digits;
// sample reports and other files are left out. Sorted by name.
std::vector<HistoryFileEntry> ListHistoryFiles(const std::filesystem::path& folder);

struct HistoryRate {
    std::string text;   // the combo box entry, e.g. "Out->C-STORE->Image(s)/sec"
    std::string xpath;  // the nodes the rate draws
};

struct HistoryRates {
    std::string filterAddress;
    std::string filterPort;  // empty for any port ("0" in the file)
    std::string caption;     // "Statistics History for %s:%s"
    std::vector<HistoryRate> rates;
};

// The rates a loaded history document offers: the three byte rates (each only when it selects
// something), then one per statistics item of a class or category, in document order, each
// selection once. No rates without a root or with an empty FilterIP.
HistoryRates ReadHistoryRates(const xml::Document& history);

struct ChartPoint {
    double x = 0;  // local date and time as an OLE automation date (days since 1899-12-30)
    double y = 0;
};

struct HistoryChart {
    std::vector<ChartPoint> points;
    std::string yLabel;   // "<label>(s)/sec", "KB/sec" or "/sec"
    std::string caption;  // with the first and last point's time; empty without points
};

// The chart of one rate; no points when SumInterval is empty.
HistoryChart ChartHistoryRate(const xml::Document& history, const HistoryRates& rates, const HistoryRate& rate);

// Adds a bar of height h from a (OLE date) lasting seconds to the series, by the bar rule;
// gapDays is the summing interval in days (two zero points fill a gap of more than twice it).
void AddHistoryBar(std::vector<ChartPoint>& series, double a, double h, double seconds, double gapDays);

// Seconds since 1970 (UTC) as the local time's OLE automation date.
double OleDateFromEpoch(uint64_t seconds);
// "%Y/%m/%d %H:%M:%S" of an OLE automation date.
std::string FormatOleDate(double date);

// The longest decimal number at the start of text (sign, digits, fraction); 0 when none.
double ReadLeadingNumber(std::string_view text);

}  // namespace statistics
