/*
 * Describes a network adapter as lines of text, taken from the files Linux keeps for each
 * interface under its sysfs network folder. GetAdapterInfo passes an IPv4 address to AdapterLines,
 * which finds the interface carrying it and lets InterfaceLines read that interface's folder. The
 * small readers return no value for a file that is missing or unusable, and most lines are then
 * left out, so the number of lines and their positions vary. Nothing is cached: each call reads
 * the files again.
 */
#include "analyser/capture/AdapterInfo.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "analyser/capture/CWinpcapCapture.h"
#include "core/TextFormat.h"

namespace capture {

namespace {

// Gives the first line without trailing blanks or line ends. A file that cannot be opened or is
// empty gives nullopt, while a blank line gives an empty text.
std::optional<std::string> ReadLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    return line;
}

// The whole text must be one number that is not negative: "1500" gives 1500, but "12x" fails
// because stoll used 2 of 3 characters, and "-1" is refused as well. Text without digits and
// values out of range make stoll throw, which also ends in nullopt.
std::optional<uint64_t> ReadNumber(const std::filesystem::path& path) {
    const auto text = ReadLine(path);
    if (!text || text->empty()) return std::nullopt;
    try {
        size_t used = 0;
        const long long value = std::stoll(*text, &used);
        if (used != text->size() || value < 0) return std::nullopt;
        return static_cast<uint64_t>(value);
    } catch (...) {
        return std::nullopt;
    }
}

std::string OperStateText(const std::string& state) {
    if (state == "up") return "Connected\n";
    if (state == "dormant" || state == "testing") return "Adapter that is in the process of connecting\n";
    if (state == "down") return "Network cable disconnected\n";
    if (state == "lowerlayerdown" || state == "notpresent") return "Adapter that is not connected\n";
    return "Adapter has been disabled\n";
}

}  // namespace

std::vector<std::string> InterfaceLines(const std::string& interfaceFolder, bool withParameters) {
    const std::filesystem::path dir(interfaceFolder);
    std::vector<std::string> lines;
    const auto number = [&](const char* name) { return ReadNumber(dir / name); };
    const auto add = [&](const char* format, std::optional<uint64_t> value) {
        // %llu needs exactly this type, and uint64_t may be a different one, hence the cast.
        if (value) lines.push_back(FormatText(format, static_cast<unsigned long long>(*value)));
    };
    add("Speed: %lluM\n", number("speed"));
    if (const auto state = ReadLine(dir / "operstate")) lines.push_back(OperStateText(*state));
    if (const auto address = ReadLine(dir / "address")) {
        std::string mac = *address;
        // "00:1a:2b" becomes "00-1A-2B". toupper is undefined for negative values, so the
        // character goes through unsigned char first.
        std::transform(mac.begin(), mac.end(), mac.begin(), [](char c) { return c == ':' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
        lines.push_back("MAC: " + mac + "\n");
    }
    add("Maximum Transmission Unit: %llu\n", number("mtu"));
    if (const auto flags = ReadLine(dir / "flags")) {
        unsigned long value = 0;
        try {
            // The file holds hexadecimal text, and base 16 accepts a leading 0x: 0x1003 has the
            // IFF_UP bit (1) set and gives "Enabled". Text that cannot be read leaves 0, which
            // gives "Disabled".
            value = std::stoul(*flags, nullptr, 16);
        } catch (...) {
        }
        lines.push_back(std::string("Administratively ") + ((value & IFF_UP) != 0 ? "Enabled" : "Disabled") + "\n");
    }
    const std::filesystem::path s = dir / "statistics";
    const auto stat = [&](const char* name) { return ReadNumber(s / name); };
    const auto rxPackets = stat("rx_packets");
    const auto multicast = stat("multicast");
    add("Received %llu bytes\n", stat("rx_bytes"));
    // Unicast is worked out as received minus multicast. The values are unsigned, so min stops a
    // wrap: 10 received and 12 multicast give 0. A missing multicast count is taken as 0.
    if (rxPackets) add("Received %llu unicast packets\n", *rxPackets - std::min(*rxPackets, multicast.value_or(0)));
    add("Received %llu non-unicast packets\n", multicast);
    add("Discarded %llu non-error recieved packets\n", stat("rx_dropped"));
    add("Discarded %llu error recieved packets\n", stat("rx_errors"));
    add("Discarded %llu unknown protocol packets\n", stat("rx_nohandler"));
    add("Sent %llu bytes\n", stat("tx_bytes"));
    add("Sent %llu unicast packets\n", stat("tx_packets"));
    add("Discarded %llu non-error sent packets\n", stat("tx_dropped"));
    add("Discarded %llu error sent packets\n", stat("tx_errors"));
    add("Output queue length: %llu\n", number("tx_queue_len"));

    if (withParameters) {
        const std::filesystem::path parameters = dir / "device" / "driver" / "module" / "parameters";
        std::error_code ec;
        // The error_code form returns false and does not throw when an interface has no such
        // folder.
        if (std::filesystem::is_directory(parameters, ec)) {
            std::vector<std::filesystem::path> names;
            for (const auto& entry : std::filesystem::directory_iterator(parameters, ec)) names.push_back(entry.path());
            // A directory is listed in no fixed order, so sorting keeps the output stable.
            std::sort(names.begin(), names.end());
            lines.push_back("-----Adapter Setting Followed-----\n");
            for (const auto& p : names) {
                if (const auto value = ReadLine(p)) lines.push_back(p.filename().string() + ": " + *value + "\n");
            }
        }
    }
    return lines;
}

std::vector<std::string> AdapterLines(uint32_t address, const std::string& device, const std::string& sysClassNet) {
    std::string chosen;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        // The address comes in host byte order, while s_addr is in network order.
        const uint32_t wanted = htonl(address);
        for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
            // getifaddrs can list entries without an address, so the null test has to come first.
            if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || a->ifa_name == nullptr) continue;
            if (reinterpret_cast<const sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr != wanted) continue;
            const std::filesystem::path dir = std::filesystem::path(sysClassNet) / a->ifa_name;
            const auto type = ReadNumber(dir / "type");
            const auto mac = ReadLine(dir / "address");
            // Type 1 is Ethernet, and 17 characters are six pairs of digits with five separators.
            if (type && *type == 1 && mac && mac->size() == 17) chosen = a->ifa_name;  // the last one wins
        }
        freeifaddrs(list);
    }
    if (chosen.empty()) return {"Unable to find the adapter"};
    // The device text is not used to find the adapter; being non-empty, it just asks for the
    // driver parameters too.
    return InterfaceLines((std::filesystem::path(sysClassNet) / chosen).string(), !device.empty());
}

}  // namespace capture

void CWinpcapCapture::GetAdapterInfo(uint32_t address, std::vector<std::string>& lines, const std::string& guid) {
    // Both indexes are set before the lookup and stay the same even if no adapter is found.
    adapterLineIndex[0] = 0;
    adapterLineIndex[1] = 1;
    lines = capture::AdapterLines(address, guid);
}
