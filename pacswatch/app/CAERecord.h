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
    // The list file's address text when it is not an address (ParseIp refused it): the entity
    // shows it with "address not valid", keeps it in the file and is never probed.
    std::optional<std::string> invalidAddress;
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
// What an entity's address may be written as (the key of the list file and the entity dialog
// alike): an IPv4 address as inet_pton reads it, four decimal numbers 0-255 without leading
// zeros. Nothing for any other text: a host name, an IPv6 address (the probes reach IPv4 only),
// a number out of range, a missing or extra part.
std::optional<uint32_t> ParseIp(const std::string& text);
// Empty when ParseIp reads the text, else why it does not ("is an IPv6 address; ...").
std::string AddressProblem(const std::string& text);
// The address as the list and the logs show it: the dotted address, or the text that was not one.
std::string AddressText(const CAERecord& entity);
// The cell text of an entity whose address is not valid.
inline constexpr char kAddressNotValid[] = "address not valid";

// An AE title the list file can hold: 1 to 16 characters, none of them ",", "\" or a control
// character. Empty when acceptable, else the reason.
std::string CheckAETitle(const std::string& title);
