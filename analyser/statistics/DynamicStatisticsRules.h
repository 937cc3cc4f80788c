// The rules of the dynamic statistics window that need no window: the capture filter for the
// watched host, the chart items a settings document offers and the rate samples a finished
// association's report gives for one of them, the report refresh policy, the rotation of the
// adapter lines and the window title.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "xml/XmlDocument.h"

struct pcap_if;

namespace statistics {

// The view modes (the engine's job types 0..2) and the statistics actions, in table order.
const std::vector<std::string>& ViewModeNames();
const std::vector<std::string>& StatisticsActionNames();

struct StatisticsFilterInput {
    uint32_t filterIp = 0;         // host order
    std::string portText;          // "104", "104 or 6104", empty
    std::string additionalFilter;  // appended as " and (...)" when not empty
    // Remote capture with "Exclude local IPs": these addresses (host order) are excluded.
    bool excludeLocal = false;
    std::vector<uint32_t> localAddresses;
};

struct StatisticsFilter {
    std::string filter;         // the capture filter expression
    std::string filterAddress;  // dotted filter address
    std::string filterPort;     // the single port, "0" for a port expression or none
};

// None for the filter addresses 0.0.0.0 and 255.255.255.255.
std::optional<StatisticsFilter> BuildStatisticsFilter(const StatisticsFilterInput& input);

// The IPv4 addresses (host order, except 0.0.0.0 and 255.255.255.255) of the devices of a list
// that are not remote ("rpcap://").
std::vector<uint32_t> LocalDeviceAddresses(const pcap_if* devices);

// The chart's items: the three traffic rates (data -1 both directions, -2 in, -3 out), then for
// every service class of the settings (the root's ServiceClass children, counted from 0) with a
// name, for each of its statistics items (counted from 0): "Name->Label(s)/sec" with data
// class * 65536 + item.
struct ChartItem {
    std::string text;
    int32_t data = 0;
};
std::vector<ChartItem> BuildChartItems(const xml::Document* settings);
// The entry whose text equals saved, else the first.
size_t ChooseChartItem(const std::vector<ChartItem>& items, const std::string& saved);

// The MaxSpeed element of a statistics item of the settings (null for a traffic item or a
// missing element).
xml::Node ChartItemMaxSpeed(const xml::Document& settings, int32_t data);
// A rate text as "%f" reads it; 0 when it holds no number.
double ReadRate(const std::string& text);
// A rate as "%f" writes it.
std::string RateText(double rate);

// One rate sample for the chart: value per second over duration seconds, series 0 (in) or 1
// (out).
struct ChartSample {
    double value = 0.0;
    double duration = 0.0;
    int32_t series = 0;
};
// The samples of one finished association's report for a chart item; filterPort "0" matches any
// port. No sample where the report lacks a figure, for a time of 0 or less, or for a negative
// value.
std::vector<ChartSample> ChartSamples(const xml::Document& report, int32_t data, const xml::Document* settings,
                                      const std::string& filterAddress, const std::string& filterPort);

// When the report view is refreshed: rate 0 at every result, a positive rate on its timer when
// results arrived since, a negative rate never.
class ReportRefresh {
public:
    void SetRate(int32_t seconds) { rate_ = seconds; }
    int32_t Rate() const { return rate_; }
    // New results; true when the view is to be refreshed now.
    bool OnResults(bool reportExists);
    // The rate's timer; true when the view is to be refreshed now.
    bool OnTimer(bool reportExists, bool viewBusy);
    int32_t Pending() const { return pending_; }

private:
    int32_t rate_ = 0;
    int32_t pending_ = 0;
};

// The two adapter lines shown, advanced by one timer step over n lines; true when the lines are
// to be gathered again (the second index came round to 0).
bool AdvanceAdapterLines(size_t lineCount, int32_t index[2]);

// The window title: while running, "Dynamic " + the view mode + " (start -> now)"; else
// "Dynamic Statistics And Text Dump (now ->)" (local times).
std::string DynamicStatisticsTitle(bool running, int32_t viewMode, std::time_t start, std::time_t now);

}  // namespace statistics
