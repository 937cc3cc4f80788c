// The de-identifier's command line as a pure function: the arguments give an outcome and the
// settings writes to make, which the start-up applies afterwards (ApplyCommandLine).
//
//   CommandLine cl = ParseCommandLine({"/T", "folder", "/S", "/in", "/D", "/out", "/C"});
//   // cl.outcome == CommandLineOutcome::Batch, cl.writes holds AnonType, cl.source "/in"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "deidentify/engine/run/ShardRun.h"

enum class CommandLineOutcome : int32_t { Batch = 0, Sheet = 1, Help = 2, Invalid = 3 };

struct SettingWrite {
    std::string section;
    std::string key;
    bool isInt = false;
    int32_t intValue = 0;
    std::string text;
    bool operator==(const SettingWrite&) const = default;
};

struct CommandLine {
    CommandLineOutcome outcome = CommandLineOutcome::Sheet;
    // Writes in order ([DICOM file filter] keys, then AnonType); source and destination follow
    // them, to the file or folder keys by the AnonType the settings then hold.
    std::vector<SettingWrite> writes;
    std::string source;
    std::string destination;
    // "/I": the settings file to copy and switch to (made before anything else, also when the
    // line ends in help).
    std::optional<std::string> settingsCopy;
    std::optional<std::string> importMap;  // "/M"
    std::optional<std::string> exportMap;  // "/E"
    // "/N": the workers of the run (ShardRun.h).
    std::optional<uint32_t> workers;
    // "/STEP", "/SHARD" and "/RUN" together: one step of a run split over several invocations
    // (learn and write name their shard 1..N, merge and finish 0/N).
    std::optional<ShardStep> step;
    // What a batch run holds as its own from start to end (CAnonymizer::HoldSettings): the writes,
    // the type and the source and destination keys of both types, as the line gives them or,
    // where it gives none, as the settings file held them when the line was applied.
    std::vector<SettingWrite> held;
};

// args: the arguments after the program name. Checks the file system for "/S", "/M" and "/I".
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// Whether a pre-scan of the arguments finds "/C" or a help switch (no window is ever made then).
bool IsWindowlessCommandLine(const std::vector<std::string>& args);

// The usage text "-h" prints.
extern const char* const kCommandLineUsage;
