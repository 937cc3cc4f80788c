// One monitored application entity: where it listens, its titles, the probe profiles of the
// C-ECHO and the ping probe, whether it is monitored and logged, and its latest results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pacswatch/probe/CProbeResult.h"

struct ProbeProfile {
    int32_t probeInterval = 0;    // s
    int32_t retryTimes = 0;       // requests per probe
    int32_t retryInterval = 0;    // ms
    int32_t timeout = 0;          // s
    int32_t perfectResponse = 0;  // ms
    int32_t worstResponse = 0;    // ms
};

enum class ProbeKind { Ping, Echo };

struct CAERecord {
    int32_t started = 0;
    uint32_t ip = 0;  // a.b.c.d as (a << 24) | (b << 16) | (c << 8) | d
    int32_t port = 0;
    int32_t saveLog = 1;
    std::string aeTitle;
    ProbeProfile echo;
    ProbeProfile ping;
    uint32_t timerId = 0;      // the ping probe's timer
    uint32_t echoTimerId = 0;  // the C-ECHO probe's timer
    std::string callingAETitle;
    std::string sessionLogPath;  // never stored in the list file
    ProbeGuid guid = NewGuid();
    std::optional<CProbeResult> lastPing;
    std::optional<CProbeResult> lastEcho;

    static ProbeGuid NewGuid();
};

// "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper-case hexadecimal.
std::string FormatGuid(const ProbeGuid& guid);
// Dotted decimal of an address held as in CAERecord::ip.
std::string FormatIp(uint32_t ip);
// Four dotted decimal numbers 0-255; nothing for any other text.
std::optional<uint32_t> ParseIp(const std::string& text);

// An AE title the list file can hold: 1 to 16 characters, none of them ",", "\" or a control
// character. Empty when acceptable, else the reason.
std::string CheckAETitle(const std::string& title);
