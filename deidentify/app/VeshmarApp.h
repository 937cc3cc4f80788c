// The de-identifier's start-up: settings, event log and dictionary, the command line written into
// the settings, then one batch run (or, once the sheet exists, the sheet).
//
//   CVeshmarApp app;
//   return app.InitInstance(argc, argv);   // the exit status
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "deidentify/engine/CommandLine.h"

// Exit statuses of the program.
inline constexpr int kVeshmarAllDone = 0;      // every collected file was written
inline constexpr int kVeshmarSomeFailed = 1;   // a file failed, the run was cancelled, or a map import/export failed
inline constexpr int kVeshmarNotRun = 2;       // "Failed." or invalid parameters

class CVeshmarApp {
public:
    // Runs the program; the exit status.
    int InitInstance(int argc, const char* const* argv);

    // Applies the writes of a parsed command line to the open settings store: the "/I" copy
    // first (its failure makes the line invalid), then the keys. Returns the outcome in force.
    static CommandLineOutcome ApplyCommandLine(CommandLine& line, const std::string& programPath);

private:
    int RunBatch(const CommandLine& line);
};
