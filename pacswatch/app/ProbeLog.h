// The session probe log of an entity: a file per entity and monitoring run, named by the
// entity's GUID and the moment its first line was written; two header lines, then one line
// per result.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>

#include "pacswatch/app/CAERecord.h"

inline constexpr char kPingLogHeader[] = "Ping:IP,DateTime,Sent,Received,MinPingTime,AveragePingTime,MaxPingTime,Message";
// The fields of an echo line, as its header names them. (The header used to name two AE title
// fields the lines never carried; readers go by the lines, so files with that header read alike.)
inline constexpr char kEchoLogHeader[] = "Echo:IP,Port,DateTime,Sent,Received,MinPingTime,AveragePingTime,MaxPingTime,Message";

// folder/GUID-yymmddHHMMSS.log
std::filesystem::path ProbeLogName(const std::filesystem::path& folder, const ProbeGuid& guid, const std::tm& local);
// The line of a result (without its line end); `local` is the result's time in local time.
std::string ProbeLogLine(ProbeKind kind, const CAERecord& entity, const CProbeResult& result, const std::tm& local);

// Appends the result's line to the entity's session log, starting a new log (name from the
// folder, the GUID and `now`) when the entity has none; header lines go first into a new or
// empty file. Nothing when SaveLog is not 1. Returns why the line could not be written (the
// failing call's error, "No space left on device" say), empty when it was or nothing was to be
// written; a line written in part is taken back, so the file holds whole lines only.
std::string WriteProbeLog(CAERecord& entity, const CProbeResult& result, ProbeKind kind,
                          const std::filesystem::path& folder, const std::tm& now);

// Folder texts: trailing "/" removed, never the root's own.
std::string StripTrailingSlashes(std::string folder);
// The default log folder: the program folder, or its "log" folder when there is one, when it
// is writable; else dataHome/orlinth/log, created then. Empty when none can be had.
std::filesystem::path DefaultLogFolder(const std::filesystem::path& programFolder, const std::filesystem::path& dataHome);
