// The AE list file: a header line and one comma-separated line of 19 fields per entity, CR LF
// between lines and none after the last. Reading is tolerant: a field without digits keeps
// the record's default, a malformed line ends the reading there. An address that ParseIp does
// not read is kept as text (CAERecord::invalidAddress) and named with its line number.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "pacswatch/app/CAERecord.h"

inline constexpr char kAEListHeader[] =
    "GUID,IP,Port,AE Tilte,Calling AE Title,Ping Probe Interval,Ping Retry Times,Ping Retry Interval,Ping Timeout,"
    "Ping Perfect Response Time,Ping Worst Response Time,Echo Probe Interval,Echo Retry Times,Echo Retry Interval,"
    "Echo Timeout,Echo Perfect Response Time,Echo Worst Response Time,Started,SaveLog";

std::string FormatAEList(const std::vector<CAERecord>& records);
// `problems`, when given, gets one text per line whose address is not valid:
// "line N: "text" is not an IPv4 address ...; the entity is not probed".
std::vector<CAERecord> ParseAEList(const std::string& bytes, std::vector<std::string>* problems = nullptr);

// Writes through a temporary file in the same folder renamed over the target; false when any
// step failed (the target is then unchanged).
bool SaveAEList(const std::filesystem::path& path, const std::vector<CAERecord>& records);
// False when the file cannot be opened (nothing read); the entities read stay in records.
bool LoadAEList(const std::filesystem::path& path, std::vector<CAERecord>& records,
                std::vector<std::string>* problems = nullptr);
