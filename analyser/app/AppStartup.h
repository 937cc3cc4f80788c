// The analyser's start-up and exit as far as they run without windows: the command line, the
// event log, the capture reader, the dictionary, the settings, the UID generator, the DVT SOP
// definitions and the batch export.
#pragma once

#include <cstdint>
#include <string>

#include "analyser/presentation/CCmdProcess.h"

// Printed when no export was asked for in batch mode, and after an unknown switch.
inline constexpr const char* kBatchUsageText =
    "Batch export: sondrel -s [-et] [-ed] [-em] [-v] -i <capture file, DICOM file or folder> -o <output>\n"
    "  -et text report, -ed DVT scripts, -em MergeDPM user information, -v verbose log\n"
    "  -o names a folder, except with a file input and -et or -em alone: then a name that does not\n"
    "     exist yet and does not end in \"/\" is the output file itself\n"
    "  exit status: 0 every input exported, 1 a failure (the log names it), 2 exported with remarks:\n"
    "     some data may be missing (the log and the report list them)\n";

// Exit statuses of the program (those of the batch export).
inline constexpr int32_t kExitExported = 0;
inline constexpr int32_t kExitFailed = 1;
inline constexpr int32_t kExitExportedWithRemarks = 2;

class CKelvoZeptApp {
public:
    CKelvoZeptApp() = default;
    ~CKelvoZeptApp();
    CKelvoZeptApp(const CKelvoZeptApp&) = delete;
    CKelvoZeptApp& operator=(const CKelvoZeptApp&) = delete;

    // Brings the services up and runs the batch export when an export switch is given, or in
    // batch mode with an input or output (where a missing export switch is an error). An unknown
    // switch prints the usage text and fails at once. Returns the process's exit status:
    // kExitExported when the exports ran without failure (or none was asked for outside batch
    // mode), kExitExportedWithRemarks when they ran with remarks, else kExitFailed. Without the
    // batch switch the window program follows (RunWindows).
    int32_t InitInstance(int argc, const char* const* argv);
    // Closes the settings store and opens it again on the same file as start-up does.
    void ReopenSettings();
    // Takes the services down in the reverse order; safe to call twice.
    void ExitInstance();

    const CCmdProcess& CommandLine() const { return cmd_; }
    const std::string& IniPath() const { return iniPath_; }
    const std::string& LogPath() const { return logPath_; }

private:
    void OpenSettings();
    // Whether the definitions were loaded.
    bool LoadDvtDefinitions();

    CCmdProcess cmd_;
    std::string u3DataPath_;
    bool underU3_ = false;
    std::string iniPath_;
    std::string logPath_;
    bool started_ = false;
    bool settingsInPlace_ = false;  // the shipped settings are read where they lie, read-only
};

// Loads the dictionary the settings name ([General] DataBaseTextFileName, else DataBaseFileName,
// environment references expanded) and registers the dictionary as the VR source. Whether it was
// loaded; the path tried goes to triedPath. A dictionary that does not load leaves the one loaded
// before in force.
bool LoadDictionary(std::string& triedPath);

// Asks a yes/no question through the message-box hook: 1 for yes, else 0.
int AskYesNo(const char* text);
