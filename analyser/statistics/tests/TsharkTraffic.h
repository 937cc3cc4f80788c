// What tshark reads in a capture, for the statistics tests: every TCP segment with its time,
// ports, payload length and retransmission mark, and the DIMSE commands it dissects per
// direction.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "testsupport/Oracle.h"

namespace sttest {

struct Segment {
    uint64_t micros;  // capture time in microseconds
    int sourcePort;
    int destinationPort;
    int64_t length;
    bool retransmission;
};

inline std::vector<Segment> TsharkSegments(const std::string& capture) {
    const auto r = testsupport::Run({"tshark", "-r", capture, "-T", "fields", "-E", "separator=/t", "-e",
                                     "frame.time_epoch", "-e", "tcp.srcport", "-e", "tcp.dstport", "-e", "tcp.len",
                                     "-e", "tcp.analysis.retransmission"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<Segment> out;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string time, src, dst, len, retrans;
        std::getline(fields, time, '\t');
        std::getline(fields, src, '\t');
        std::getline(fields, dst, '\t');
        std::getline(fields, len, '\t');
        std::getline(fields, retrans, '\t');
        const size_t dot = time.find('.');
        const uint64_t seconds = std::stoull(time.substr(0, dot));
        const uint64_t micros = std::stoull((time.substr(dot + 1) + "000000").substr(0, 6));
        out.push_back({seconds * 1000000 + micros, std::stoi(src), std::stoi(dst), std::stoll(len), !retrans.empty()});
    }
    return out;
}

// (source port, destination port, command name) -> commands tshark dissected.
inline std::map<std::tuple<int, int, std::string>, int> TsharkCommands(const std::string& capture, int port) {
    const auto r = testsupport::Run(
        {"tshark", "-r", capture, "-d", "tcp.port==" + std::to_string(port) + ",dicom", "-V"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::map<std::tuple<int, int, std::string>, int> out;
    std::istringstream lines(r.out);
    std::string line;
    int src = 0, dst = 0;
    while (std::getline(lines, line)) {
        if (int s, d; std::sscanf(line.c_str(), "Transmission Control Protocol, Src Port: %d, Dst Port: %d", &s, &d) == 2) {
            src = s;
            dst = d;
        } else if (const size_t at = line.find("(0000,0100)"); at != std::string::npos) {
            const size_t name = line.find("Command Field");
            if (name == std::string::npos) continue;
            std::string command = line.substr(name + 13);
            command.erase(0, command.find_first_not_of(' '));
            ++out[{src, dst, command}];
        }
    }
    return out;
}

// The payload bytes tshark counts from one port to another, retransmissions left out.
inline int64_t TsharkBytes(const std::vector<Segment>& segments, int from, int to) {
    int64_t bytes = 0;
    for (const Segment& s : segments)
        if (s.sourcePort == from && s.destinationPort == to && !s.retransmission) bytes += s.length;
    return bytes;
}

}  // namespace sttest
