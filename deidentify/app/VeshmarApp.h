// The de-identifier's start-up: settings, event log and dictionary, the command line written into
// the settings, then one batch run or the settings sheet. The window side is plugged in by the
// program (WindowHooks), so this library needs no window system.
//
//   CVeshmarApp app;
//   app.SetWindowHooks(hooks);               // the sheet's program only
//   return app.InitInstance(argc, argv);     // the exit status
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "deidentify/engine/run/CommandLine.h"

// Exit statuses of the program.
inline constexpr int kVeshmarAllDone = 0;      // every collected file was written
inline constexpr int kVeshmarSomeFailed = 1;   // a file failed, the run was cancelled, or a map import/export failed
inline constexpr int kVeshmarNotRun = 2;       // "Failed.", invalid parameters, or a second sheet on the same settings
inline constexpr int kVeshmarIdentityLeft = 3; // every file was written, but a recorded identity stays in one

// The window side of the program.
struct WindowHooks {
    // Made before the settings store opens, so that its boxes are windows; false when there is
    // no display.
    std::function<bool()> start;
    // Runs the sheet modally; defaultSettingsFile is the program's own settings file.
    std::function<bool(const std::string& defaultSettingsFile)> runSheet;  // false: the sheet was refused
};

// Said when the sheet is asked for but cannot be shown.
inline constexpr const char* kNoSheetText = "veshmar: no display for the settings sheet; use /C for a batch run.\n";

class CVeshmarApp {
public:
    void SetWindowHooks(WindowHooks hooks) { hooks_ = std::move(hooks); }

    // Runs the program; the exit status.
    int InitInstance(int argc, const char* const* argv);

    // Applies the writes of a parsed command line to the open settings store: the "/I" copy
    // first (its failure makes the line invalid), then the keys. Returns the outcome in force.
    static CommandLineOutcome ApplyCommandLine(CommandLine& line, const std::string& programPath);

private:
    int RunBatch(const CommandLine& line);

    WindowHooks hooks_;
};
