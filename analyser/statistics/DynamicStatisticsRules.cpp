/*
 * Turns user input and XML documents into the texts and numbers a statistics window shows.
 * Settings are flattened into chart items whose integer packs a class and an item position; the
 * chart functions unpack that integer into XPath steps, so packing and unpacking must change
 * together. The address and port that come out of the filter builder are later used to find the
 * watched host's traffic in a report. Apart from the refresh counter, which its two event methods
 * share, the functions keep no state between calls.
 */
#include "analyser/statistics/DynamicStatisticsRules.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pcap/pcap.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/TextFormat.h"
#include "xml/XmlNode.h"

namespace statistics {

namespace {

std::string Dotted(uint32_t hostOrder) {
    return FormatText("%u.%u.%u.%u", (hostOrder >> 24) & 0xFF, (hostOrder >> 16) & 0xFF, (hostOrder >> 8) & 0xFF,
                      hostOrder & 0xFF);
}

std::string Trim(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    // Blank-only text must leave here, since substr throws when its start is npos.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The number a text element holds; none when the element is missing or its text empty.
std::optional<double> Number(xml::Node node) {
    if (!node) return std::nullopt;
    const std::string text = Trim(node.Text());
    if (text.empty()) return std::nullopt;
    // Text that does not start with a number reads as 0, not as none, so a caller can't tell it
    // from a real zero.
    return std::strtod(text.c_str(), nullptr);
}

// "PeerToPeer[ToIP='a' and ToPort='p']" for one direction ("To" or "From").
std::string PeerStep(const char* direction, const std::string& address, const std::string& port) {
    // The step is relative, so it must be evaluated from the report's root. The literal helper
    // does the quoting of the address.
    std::string step = FormatText("Association[1]/PeerToPeer[%sIP=", direction) + xml::XPathLiteral(address);
    // Port "0" drops the port test, so a peer with the address matches whatever its port.
    if (port != "0") step += FormatText(" and %sPort=", direction) + xml::XPathLiteral(port);
    return step + "]";
}

struct Traffic {
    double bytes = 0;
    double time = 0;
};

std::optional<Traffic> DirectionTraffic(xml::Node root, const char* direction, const std::string& address,
                                        const std::string& port) {
    const std::string peer = PeerStep(direction, address, port);
    const std::optional<double> bytes = Number(root.SelectSingleNode(peer + "/Bytes"));
    const std::optional<double> time = Number(root.SelectSingleNode(peer + "/Time"));
    // Both figures are needed for a rate, so one without the other counts as no traffic record at
    // all.
    if (!bytes || !time) return std::nullopt;
    return Traffic{*bytes, *time};
}

void AddRate(std::vector<ChartSample>& samples, double value, double time, int32_t series) {
    // Written as a negated comparison so that a NaN time is refused along with zero and negative
    // ones. 3000 bytes over 1.5 seconds become a sample of 2000.
    if (!(time > 0.0) || value < 0.0) return;
    samples.push_back({value / time, time, series});
}

// The root's ServiceClass children, in order.
std::vector<xml::Node> ServiceClasses(const xml::Document& settings) {
    const xml::Node root = settings.Root();
    return root ? root.ChildElements("ServiceClass") : std::vector<xml::Node>{};
}

}  // namespace

// The order is fixed: the window title uses the view mode as an index into this list.
const std::vector<std::string>& ViewModeNames() {
    static const std::vector<std::string> names{"Statistics and Text Dump", "Statistics", "Text Dump"};
    return names;
}

const std::vector<std::string>& StatisticsActionNames() {
    static const std::vector<std::string> names{"Count", "UniqCount", "DeepCount", "AcumulateFrame"};
    return names;
}

std::optional<StatisticsFilter> BuildStatisticsFilter(const StatisticsFilterInput& input) {
    if (input.filterIp == 0 || input.filterIp == 0xFFFFFFFFu) return std::nullopt;
    StatisticsFilter out;
    out.filterAddress = Dotted(input.filterIp);
    const std::string port = Trim(input.portText);
    // A blank or parenthesis marks a port expression. "104" takes the numeric branch, while "104
    // or 6104" leaves number at 0 and goes into the filter as text.
    const bool single = !port.empty() && port.find_first_of(" \t()") == std::string::npos;
    const int64_t number = single ? std::strtoll(port.c_str(), nullptr, 10) : 0;
    if (number > 0 && number <= 0xFFFF) {
        out.filter = FormatText("host %s and tcp port %d", out.filterAddress.c_str(), static_cast<int>(number));
        out.filterPort = std::to_string(number);
    } else {
        out.filter = port.empty() ? "host " + out.filterAddress + " and tcp"
                                  : "host " + out.filterAddress + " and tcp and (port " + port + ")";
        out.filterPort = "0";
    }
    // Parenthesised for the same reason: an "or" typed by the user may only narrow the capture,
    // not widen it.
    if (!input.additionalFilter.empty()) out.filter += " and (" + input.additionalFilter + ")";
    if (input.excludeLocal) {
        std::string group;
        for (uint32_t a : input.localAddresses) {
            if (a == 0 || a == 0xFFFFFFFFu) continue;
            group += (group.empty() ? "" : " and ") + std::string("not host ") + Dotted(a);
        }
        // Added only when an address survived the loop, because an empty "and ()" would not
        // compile as a capture filter.
        if (!group.empty()) out.filter += " and (" + group + ")";
    }
    return out;
}

std::vector<uint32_t> LocalDeviceAddresses(const pcap_if* devices) {
    std::vector<uint32_t> addresses;
    for (const pcap_if* d = devices; d != nullptr; d = d->next) {
        if (d->name != nullptr && std::strstr(d->name, "rpcap://") != nullptr) continue;
        for (const pcap_addr* a = d->addresses; a != nullptr; a = a->next) {
            if (a->addr == nullptr || a->addr->sa_family != AF_INET) continue;
            sockaddr_in in{};
            // Copied out rather than cast, so the generic sockaddr needs no particular alignment.
            std::memcpy(&in, a->addr, sizeof(in));
            const uint32_t host = ntohl(in.sin_addr.s_addr);
            if (host != 0 && host != 0xFFFFFFFFu) addresses.push_back(host);
        }
    }
    return addresses;
}

std::vector<ChartItem> BuildChartItems(const xml::Document* settings) {
    std::vector<ChartItem> items{{"Byte(s)/Sec", -1}, {"Byte(s)/Sec(In)", -2}, {"Byte(s)/Sec(Out)", -3}};
    if (settings == nullptr) return items;
    int32_t classNumber = 0;
    for (xml::Node serviceClass : ServiceClasses(*settings)) {
        const xml::Node name = serviceClass.SelectSingleNode("Name");
        const std::string className = name ? name.Text() : std::string();
        // The two limits keep the packed number within int32_t: the largest is 32767 * 65536 +
        // 65535 = 2147483647. An item number of 65536 would run into the next class.
        if (!className.empty() && classNumber < 0x8000) {
            int32_t itemNumber = 0;
            for (xml::Node item : serviceClass.SelectNodes("StatisticsItems/Item")) {
                if (itemNumber >= 0x10000) break;
                const xml::Node label = item.SelectSingleNode("Label");
                items.push_back({className + "->" + (label ? label.Text() : std::string()) + "(s)/sec",
                                 classNumber * 65536 + itemNumber});
                ++itemNumber;
            }
        }
        // Nameless classes are counted too, because the number is later used as a position in the
        // document. If the first class has no name, the second still starts at 65536, which
        // unpacks to ServiceClass[2].
        ++classNumber;
    }
    return items;
}

size_t ChooseChartItem(const std::vector<ChartItem>& items, const std::string& saved) {
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].text == saved) return i;
    }
    // An empty list also gives 0, so the result is an index only when there are items.
    return 0;
}

xml::Node ChartItemMaxSpeed(const xml::Document& settings, int32_t data) {
    // Negative data marks the traffic rates, which have no settings element. Otherwise XPath
    // counts from 1: 131075 is 2 * 65536 + 3 and selects ServiceClass[3] and Item[4].
    if (data < 0) return {};
    return settings.SelectSingleNode(FormatText("/StatisticsSetting/ServiceClass[%d]/StatisticsItems/Item[%d]/MaxSpeed",
                                                data / 65536 + 1, data % 65536 + 1));
}

double ReadRate(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

std::string RateText(double rate) { return FormatText("%f", rate); }

std::vector<ChartSample> ChartSamples(const xml::Document& report, int32_t data, const xml::Document* settings,
                                      const std::string& filterAddress, const std::string& filterPort) {
    std::vector<ChartSample> samples;
    const xml::Node root = report.Root();
    if (!root) return samples;
    const std::string port = filterPort.empty() ? "0" : filterPort;
    if (data < 0) {
        const std::optional<Traffic> in = DirectionTraffic(root, "To", filterAddress, port);
        const std::optional<Traffic> out = DirectionTraffic(root, "From", filterAddress, port);
        if (data == -2 && in) AddRate(samples, in->bytes, in->time, 0);
        if (data == -3 && out) AddRate(samples, out->bytes, out->time, 1);
        if (data == -1 && in) {
            const Traffic other = out.value_or(Traffic{});
            // Bytes and times are summed before dividing, which weights each direction by its
            // duration: 3000 bytes in 1 second and 1000 in 3 seconds give 1000 per second. A
            // missing outgoing record adds nothing.
            AddRate(samples, in->bytes + other.bytes, in->time + other.time, 1);
        }
        return samples;
    }
    if (settings == nullptr) return samples;
    const std::string classStep = FormatText("/StatisticsSetting/ServiceClass[%d]", data / 65536 + 1);
    const std::string itemStep = classStep + FormatText("/StatisticsItems/Item[%d]", data % 65536 + 1);
    const xml::Node name = settings->SelectSingleNode(classStep + "/Name");
    const xml::Node tag = settings->SelectSingleNode(itemStep + "/Tag");
    const xml::Node action = settings->SelectSingleNode(itemStep + "/Action");
    if (!name || !tag || !action) return samples;
    const std::string actionText = action.Text();
    for (const auto& [direction, series] : {std::pair<const char*, int32_t>{"To", 0}, {"From", 1}}) {
        const std::string peer = PeerStep(direction, filterAddress, port);
        // The settings position only finds the name, tag and action; the report is then searched
        // by these, so its own order of classes and items does not matter.
        const std::string values = peer + "/ServiceClass[Name=" + xml::XPathLiteral(name.Text()) +
                                   "]/StatisticsItems/Item[Tag=" + xml::XPathLiteral(tag.Text()) +
                                   " and Action=" + xml::XPathLiteral(actionText) + "]/Value";
        std::optional<double> value;
        if (actionText == "Count" || actionText == "DeepCount" || actionText == "AcumulateFrame")
            value = Number(root.SelectSingleNode(values));
        else if (actionText == "UniqCount")
            value = static_cast<double>(root.SelectNodes(values).size());
        else
            value = 0.0;
        if (!value) continue;
        const std::optional<double> time = Number(root.SelectSingleNode(peer + "/Time"));
        if (time) AddRate(samples, *value, *time, series);
    }
    return samples;
}

bool ReportRefresh::OnResults(bool reportExists) {
    if (!reportExists) return false;
    if (rate_ < 0) {
        pending_ = 0;
        return false;
    }
    if (rate_ > 0) {
        // Results are only counted here; the timer turns however many have gathered into one
        // refresh.
        ++pending_;
        return false;
    }
    pending_ = 0;
    return true;
}

bool ReportRefresh::OnTimer(bool reportExists, bool viewBusy) {
    // A busy view or absent report leaves the count untouched, so a later tick still does the
    // refresh.
    if (pending_ <= 0 || !reportExists || viewBusy) return false;
    pending_ = 0;
    return true;
}

bool AdvanceAdapterLines(size_t lineCount, int32_t index[2]) {
    if (lineCount == 1) {
        index[0] = index[1] = 0;
    } else if (lineCount == 2) {
        index[0] = 0;
        index[1] = 1;
    } else if (lineCount > 2) {
        for (int k = 0; k < 2; ++k) {
            // Each index wraps on its own. With 5 lines, 0 and 1 move to 1 and 2, and on to 4 and
            // 0, where the function returns true. The negative test must come before the cast to
            // size_t.
            index[k] = index[k] + 1;
            if (index[k] < 0 || static_cast<size_t>(index[k]) >= lineCount) index[k] = 0;
        }
    }
    return index[1] == 0;
}

std::string DynamicStatisticsTitle(bool running, int32_t viewMode, std::time_t start, std::time_t now) {
    const auto stamp = [](std::time_t t) {
        std::tm local{};
        localtime_r(&t, &local);
        char text[32] = {};
        std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &local);
        return std::string(text);
    };
    if (!running) return "Dynamic Statistics And Text Dump (" + stamp(now) + " ->)";
    const std::vector<std::string>& modes = ViewModeNames();
    // An unknown view mode falls back to the first name instead of indexing outside the list.
    const std::string mode = viewMode >= 0 && static_cast<size_t>(viewMode) < modes.size() ? modes[viewMode] : modes[0];
    return "Dynamic " + mode + " (" + stamp(start) + " -> " + stamp(now) + ")";
}

}  // namespace statistics
