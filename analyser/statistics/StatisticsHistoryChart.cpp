/*
 * Turns saved statistics XML into the points of a history chart. ReadHistoryRates finds which
 * rates a history holds and describes each by a text and an XPath; ChartHistoryRate runs a chosen
 * XPath over the history and passes start, height and duration of the usable nodes to
 * AddHistoryBar, which builds one line of points. Both rely on the same nesting: association,
 * PeerToPeer, ServiceClass, perhaps Category, StatisticsItems, Item, Value. The x values are days
 * since 1899-12-30 in local time, so durations in seconds are scaled by kSecond.
 */
#include "analyser/statistics/StatisticsHistoryChart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "analyser/statistics/StatisticsXml.h"
#include "xml/XmlNode.h"

namespace statistics {
namespace {

constexpr double kSecond = 1.0 / 86400.0;

bool IsElement(xml::Node n, std::string_view name) { return n && n.Type() == xml::NodeType::Element && n.Name() == name; }

// Climbs parent by parent and stops at a missing one. An end point that is not an element also
// gives a null node, so one test by the caller covers a tree that is too shallow.
xml::Node Ancestor(xml::Node n, int generations) {
    for (int i = 0; i < generations && n; ++i) n = n.Parent();
    return n && n.Type() == xml::NodeType::Element ? n : xml::Node();
}

std::string Lit(const std::string& text) { return xml::XPathLiteral(text); }

// The condition on a PeerToPeer for one end ("To" or "From") at the filter.
std::string EndCondition(const char* end, const HistoryRates& r) {
    std::string c = std::string(end) + "IP=" + Lit(r.filterAddress);
    // ReadHistoryRates empties a port of "0" before this is called, so leaving out the port test
    // means any port.
    if (!r.filterPort.empty()) c += std::string(" and ") + end + "Port=" + Lit(r.filterPort);
    return c;
}

// Makes the same test as EndCondition, but on a node in hand. The two must stay in step: an item's
// direction is chosen here, and its path is then built from the EndCondition text.
bool EndMatches(xml::Node p2p, const char* end, const HistoryRates& r) {
    if (ChildText(p2p, std::string(end) + "IP") != r.filterAddress) return false;
    return r.filterPort.empty() || ChildText(p2p, std::string(end) + "Port") == r.filterPort;
}

// The XPath is the identity of a rate. The same item usually recurs in association after
// association and yields the same path each time, so only its first text is kept.
void Offer(HistoryRates& r, std::string text, std::string xpath) {
    for (const HistoryRate& have : r.rates)
        if (have.xpath == xpath) return;
    r.rates.push_back({std::move(text), std::move(xpath)});
}

// Days from 1970-01-01 in the Gregorian calendar. Years are counted from March, which puts the
// leap day last, and grouped into eras of 400 years or 146097 days. For 1970-01-01 the year
// becomes 1969, era 4, year 369 of the era, day 306 of the year; that is 584388 + 135080 - 719468
// = 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

std::vector<HistoryFileEntry> ListHistoryFiles(const std::filesystem::path& folder) {
    std::vector<HistoryFileEntry> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const std::string name = it->path().filename().string();
        // Accepts ten digits followed by ".xml" and nothing else. The digits are shown in pairs,
        // so "0314092653.xml" becomes "03/14 09:26:53".
        if (name.size() != 14 || name.compare(10, 4, ".xml") != 0) continue;
        if (!std::all_of(name.begin(), name.begin() + 10, [](char c) { return c >= '0' && c <= '9'; })) continue;
        const std::string display = name.substr(0, 2) + "/" + name.substr(2, 2) + " " + name.substr(4, 2) + ":" +
                                    name.substr(6, 2) + ":" + name.substr(8, 2);
        out.push_back({name, display});
    }
    // Directory order is unspecified. The names all have the same number of digits, so text order
    // is also numeric order.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return out;
}

HistoryRates ReadHistoryRates(const xml::Document& history) {
    HistoryRates r;
    const xml::Node root = history.Root();
    if (!root) return r;
    r.filterAddress = ChildText(root, "FilterIP");
    r.filterPort = ChildText(root, "FilterPort");
    if (r.filterPort == "0") r.filterPort.clear();
    if (r.filterAddress.empty()) return r;
    r.caption = "Statistics History for " + r.filterAddress + ":" + r.filterPort;

    const std::string to = EndCondition("To", r);
    const std::string from = EndCondition("From", r);
    const std::vector<std::pair<std::string, std::string>> byteRates = {
        {"Byte(s)/sec", "//Association[PeerToPeer[" + to + "] or PeerToPeer[" + from + "]]"},
        {"In->Byte(s)/sec", "//PeerToPeer[" + to + "]/Bytes"},
        {"Out->Byte(s)/sec", "//PeerToPeer[" + from + "]/Bytes"}};
    // A byte rate is offered only when its path selects at least one node in this history.
    for (const auto& [text, xpath] : byteRates)
        if (!history.SelectNodes(xpath).empty()) Offer(r, text, xpath);

    for (xml::Node item : history.SelectNodes("//StatisticsItems/Item")) {
        const xml::Node list = item.Parent();
        // The owner of the item list is either a ServiceClass or a Category inside one; an item
        // under anything else is passed over. The third ancestor must exist too, because the
        // owner's parent is read next.
        const xml::Node owner = Ancestor(item, 2);
        if (!owner || !Ancestor(item, 3)) continue;
        xml::Node cls;
        std::string categoryCondition, categoryText;
        if (IsElement(owner, "ServiceClass")) {
            cls = owner;
        } else if (IsElement(owner, "Category")) {
            cls = owner.Parent();
            if (!IsElement(cls, "ServiceClass")) continue;
            for (xml::Node tags = owner.FirstChild(); tags; tags = tags.NextSibling()) {
                if (!IsElement(tags, "CategoryTags")) continue;
                for (xml::Node t = tags.FirstChild(); t; t = t.NextSibling()) {
                    if (!IsElement(t, "Item")) continue;
                    const std::string tag = ChildText(t, "Tag"), value = ChildText(t, "Value"), label = ChildText(t, "Label");
                    // A tag counts only when complete: Tag and Value go into the path, Label and
                    // Value into the text. Several tags are joined, so the text may read "A:1&B:2"
                    // while the path requires both.
                    if (tag.empty() || value.empty() || label.empty()) continue;
                    if (!categoryCondition.empty()) {
                        categoryCondition += " and ";
                        categoryText += "&";
                    }
                    categoryCondition += "CategoryTags/Item[Tag=" + Lit(tag) + " and Value=" + Lit(value) + "]";
                    categoryText += label + ":" + value;
                }
            }
        } else {
            continue;
        }
        (void)list;
        const xml::Node p2p = cls.Parent();
        if (!IsElement(p2p, "PeerToPeer")) continue;
        std::string word, condition;
        // The sending end is tested first, so a PeerToPeer with the filter at both ends is listed
        // as "Out".
        if (EndMatches(p2p, "From", r)) {
            word = "Out";
            condition = from;
        } else if (EndMatches(p2p, "To", r)) {
            word = "In";
            condition = to;
        } else {
            continue;
        }
        const std::string name = ChildText(cls, "Name");
        const std::string tag = ChildText(item, "Tag"), action = ChildText(item, "Action"), label = ChildText(item, "Label");
        if (name.empty() || tag.empty() || action.empty() || label.empty()) continue;
        // The path names the item by its Tag and Action rather than by its place, so it selects
        // the matching Value in every association of the history, not just in this one.
        const std::string itemPath = "/StatisticsItems/Item[Tag=" + Lit(tag) + " and Action=" + Lit(action) + "]/Value";
        const std::string classPath = "//PeerToPeer[" + condition + "]/ServiceClass[Name=" + Lit(name) + "]";
        if (IsElement(owner, "ServiceClass")) {
            Offer(r, word + "->" + name + "->" + label + "(s)/sec", classPath + itemPath);
        } else {
            const std::string category = categoryCondition.empty() ? "/Category" : "/Category[" + categoryCondition + "]";
            Offer(r, word + "->" + name + "->" + categoryText + "->" + label + "(s)/sec", classPath + category + itemPath);
        }
    }
    return r;
}

void AddHistoryBar(std::vector<ChartPoint>& series, double a, double h, double seconds, double gapDays) {
    const double e = a + seconds * kSecond;
    if (series.empty()) {
        series.push_back({a, h});
        series.push_back({e, h});
        return;
    }
    size_t c = 0;  // the inserted point, where step 3 starts
    for (size_t p = 0;; ++p) {
        const bool last = p + 1 == series.size();
        if (a >= series[p].x && last) {
            // After a pause of more than two intervals, the line is brought down to zero one
            // second after the old end and held there until one second before the new start.
            // Without these points, a sloping line would suggest traffic during the pause.
            if (a - series[p].x > 2 * gapDays) {
                const double px = series[p].x;
                series.push_back({px + kSecond, 0});
                series.push_back({a - kSecond, 0});
            }
            // A bar that starts where the last one ended shares its point, set to the mean: (0,10)
            // (60,10) followed by height 20 from 60 to 120 becomes (0,10) (60,15) (120,20). The
            // size test fails once zero points have been added above.
            if (a == series[series.size() - 1].x && series.size() - 1 == p)
                series[p].y = (series[p].y + h) / 2;
            else
                series.push_back({a, h});
            series.push_back({e, h});
            return;
        }
        if (a < series[p].x && last) {
            // Reached only when the series holds a single point, since the search moves on to the
            // last of several points only if the bar starts at or after it.
            series.insert(series.begin() + static_cast<std::ptrdiff_t>(p), {a, h + series[p].y});
            c = p;
            break;
        }
        // A bar starting exactly at the last point is the last point's case (its value becomes
        // the mean), not an insertion before it.
        if (a > series[p].x && !last && (a > series[p + 1].x || (a == series[p + 1].x && p + 2 == series.size())))
            continue;
        if (a < series[p].x && !last) return;  // begins before the first of several points
        // The start lies between points p and p + 1, so the new point takes the mean of their
        // heights plus h.
        series.insert(series.begin() + static_cast<std::ptrdiff_t>(p + 1), {a, (series[p].y + series[p + 1].y) / 2 + h});
        c = p + 1;
        break;
    }
    const size_t n = c;
    // Walks from the start point to the bar's end, raising each point passed by h. The start point
    // n already includes h and is therefore left out each time.
    for (;;) {
        if (e < series[c].x) return;
        if (c + 1 == series.size()) {
            if (c != n) series[c].y += h;
            series.push_back({e, h});
            return;
        }
        if (e <= series[c + 1].x) {
            // Must be computed before series[c] is raised below, or h would be counted twice in
            // the mean. If no old point lies between start and end, the height of the start point
            // is carried over unchanged.
            const double y = c == n ? series[c].y : (series[c].y + series[c + 1].y) / 2 + h;
            series.insert(series.begin() + static_cast<std::ptrdiff_t>(c + 1), {e, y});
            if (c != n) series[c].y += h;
            return;
        }
        if (c != n) series[c].y += h;
        ++c;
    }
}

// Builds the points for one rate. A node with missing texts is skipped rather than failing the
// chart, and without a root or a SumInterval the chart stays empty. The node's name decides how
// height, start and duration are found.
HistoryChart ChartHistoryRate(const xml::Document& history, const HistoryRates& rates, const HistoryRate& rate) {
    HistoryChart chart;
    const xml::Node root = history.Root();
    if (!root) return chart;
    const std::string interval = ChildText(root, "SumInterval");
    if (interval.empty()) return chart;
    const double gapDays = std::max(0.0, ReadLeadingNumber(interval)) * kSecond;
    std::string label;
    bool items = false;
    auto start = [](xml::Node association) { return ChildText(association, "StartTime"); };
    for (xml::Node node : history.SelectNodes(rate.xpath)) {
        if (!node.Parent()) continue;
        const std::string name = node.Name();
        if (name == "Association") {
            if (label.empty()) label = "KB/sec";
            double bytes = 0, time = 0;
            // Bytes and times of all directions are summed before dividing, so longer transfers
            // weigh more: 2048 bytes in 1 second and 2048 in 3 seconds give 4096 / 4 / 1024 = 1
            // KB/sec. The summed time is also the length of the bar.
            for (xml::Node b : node.SelectNodes(".//Bytes")) {
                const std::string text = b.Text();
                const xml::Node parent = b.Parent();
                if (!parent || text.empty()) continue;
                const std::string t = ChildText(parent, "Time");
                if (t.empty()) continue;
                bytes += ReadLeadingNumber(text);
                time += ReadLeadingNumber(t);
            }
            if (bytes <= 0 || time <= 0) continue;
            const std::string s = start(node);
            if (s.empty()) continue;
            AddHistoryBar(chart.points, OleDateFromEpoch(static_cast<uint64_t>(ReadDecimal(s))), bytes / time / 1024,
                          time, gapDays);
        } else if (name == "Bytes") {
            const xml::Node p2p = node.Parent();
            const xml::Node association = Ancestor(node, 2);
            if (!association) continue;
            if (label.empty()) label = "KB/sec";
            const std::string text = node.Text(), t = ChildText(p2p, "Time");
            if (text.empty() || t.empty()) continue;
            const double bytes = ReadLeadingNumber(text), time = ReadLeadingNumber(t);
            if (bytes <= 0 || time <= 0) continue;
            const std::string s = start(association);
            if (s.empty()) continue;
            AddHistoryBar(chart.points, OleDateFromEpoch(static_cast<uint64_t>(ReadDecimal(s))), bytes / time / 1024,
                          time, gapDays);
        } else {
            // Counting up from a Value, the third ancestor is the owner of the item list. Under a
            // ServiceClass, the PeerToPeer with the Time is the fourth and the association with
            // the StartTime the fifth; a Category in between moves both one step further up.
            if (!Ancestor(node, 5)) continue;
            const std::string text = node.Text();
            if (text.empty()) continue;
            const double value = ReadLeadingNumber(text);
            items = true;
            if (label.empty()) label = ChildText(node.Parent(), "Label");
            const std::string third = Ancestor(node, 3).Name();
            std::string s, t;
            if (third == "ServiceClass") {
                s = start(Ancestor(node, 5));
                t = ChildText(Ancestor(node, 4), "Time");
                if (s.empty() || t.empty() || ReadLeadingNumber(t) <= 0) continue;
            } else if (third == "Category") {
                if (!Ancestor(node, 6)) continue;
                s = start(Ancestor(node, 6));
                t = ChildText(Ancestor(node, 5), "Time");
                if (s.empty() || t.empty()) continue;
            } else {
                continue;
            }
            AddHistoryBar(chart.points, OleDateFromEpoch(static_cast<uint64_t>(ReadDecimal(s))), value,
                          ReadLeadingNumber(t), gapDays);
        }
    }
    if (label.empty())
        chart.yLabel = "/sec";
    else if (items && label != "KB/sec")
        chart.yLabel = label + "(s)/sec";
    else
        chart.yLabel = label;
    if (!chart.points.empty())
        chart.caption = "Statistics History for " + rates.filterAddress + ":" + rates.filterPort + " (" +
                        FormatOleDate(chart.points.front().x) + " - " + FormatOleDate(chart.points.back().x) + ")";
    return chart;
}

// Whole days come from the local calendar date and the fraction from the local clock time, so a
// day shortened or lengthened by a clock change still spans exactly 1. 1970-01-01 06:00 local time
// gives 25569.25.
double OleDateFromEpoch(uint64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&t, &local);
    const int64_t days = DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                       static_cast<unsigned>(local.tm_mday)) -
                         DaysFromCivil(1899, 12, 30);
    return static_cast<double>(days) + (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 86400.0;
}

std::string FormatOleDate(double date) {
    const double whole = std::floor(date);
    int64_t days = static_cast<int64_t>(whole) + DaysFromCivil(1899, 12, 30);
    // A second has no exact binary fraction of a day, so the time is rounded to the nearest
    // second, not cut off. That can give 86400, as for a fraction of 0.999999, and the carry then
    // moves to midnight of the next day.
    int64_t secondsOfDay = static_cast<int64_t>(std::llround((date - whole) * 86400.0));
    if (secondsOfDay >= 86400) {
        secondsOfDay -= 86400;
        ++days;
    }
    // Civil date from days since 1970-01-01.
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months are counted from March here, so 10 and 11 are January and February of the following
    // civil year; that is why the year is raised when m is at most 2. The date 25569.25 prints as
    // "1970/01/01 06:00:00".
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    char text[64];
    std::snprintf(text, sizeof text, "%04lld/%02u/%02u %02lld:%02lld:%02lld", static_cast<long long>(y + (m <= 2)), m, d,
                  static_cast<long long>(secondsOfDay / 3600), static_cast<long long>(secondsOfDay / 60 % 60),
                  static_cast<long long>(secondsOfDay % 60));
    return text;
}

// Reads a decimal number at the start of the text, whatever the locale, and ignores what follows
// it: "12.5 s" gives 12.5. Exponents are not read. Without a digit, as in "-" or ".", the result
// is 0, which the byte rates skip as unusable.
double ReadLeadingNumber(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    double value = 0;
    bool any = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        any = true;
    }
    if (i < text.size() && text[i] == '.') {
        double scale = 0.1;
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            value += (text[i] - '0') * scale;
            scale /= 10;
            any = true;
        }
    }
    if (!any) return 0;
    return negative ? -value : value;
}

}  // namespace statistics
