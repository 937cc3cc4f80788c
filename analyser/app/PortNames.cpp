/*
 * Finds a port's name by scanning a services file line by line on each call, and formats the name
 * for a table cell.
 */
#include "analyser/app/PortNames.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace sondrel {

namespace {

std::string Trim(const std::string& text) {
    const auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && blank(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && blank(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

std::string LookupPortName(const std::string& servicesPath, uint16_t port) {
    if (servicesPath.empty()) return std::string();
    std::ifstream file(servicesPath, std::ios::binary);
    if (!file) return "Unknown";
    const std::string wanted = std::to_string(port) + "/TCP";
    std::string line;
    while (std::getline(file, line)) {
        // The search runs on an upper-cased copy of the same length, so a position found there
        // also fits the original line, from which the name is cut with its case kept.
        std::string upper = line;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        // The blank before the number rules out longer ports: "80/TCP" is also found inside
        // "8080/TCP", but a digit precedes it there, so the search goes on in the same line.
        for (size_t at = upper.find(wanted); at != std::string::npos; at = upper.find(wanted, at + 1)) {
            if (at > 0 && (upper[at - 1] == ' ' || upper[at - 1] == '\t')) return Trim(line.substr(0, at - 1));
        }
    }
    return "Unknown";
}

std::string FormatPortCell(uint16_t port, const std::string& name) {
    return std::to_string(port) + " (" + name + ")";
}

}  // namespace sondrel
