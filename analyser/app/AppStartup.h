// The analyser's start-up and exit as far as they run without windows: the command line, the
// event log, the capture reader, the dictionary, the settings, the UID generator, the DVT SOP
// definitions and the batch export.
#pragma once

#include <cstdint>
#include <string>

#include "analyser/presentation/CCmdProcess.h"

// The batch export's usage.
inline constexpr const char* kBatchUsageText =
    "Batch export: sondrel -s [-et] [-ed] [-em] [-v] -i <capture file, DICOM file or folder> -o <output folder>\n"
    "  -et text report, -ed DVT scripts, -em MergeDPM user information, -v verbose log\n";

class CKelvoZeptApp {
public:
    CKelvoZeptApp() = default;
    ~CKelvoZeptApp();
    CKelvoZeptApp(const CKelvoZeptApp&) = delete;
    CKelvoZeptApp& operator=(const CKelvoZeptApp&) = delete;

    // Brings the services up and runs the batch export when an export switch is given. Returns
    // the process's exit status: 0 when the exports ran without failure (or none was asked for),
    // else 1. Without the batch switch the window program follows (RunWindows).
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
    void LoadDictionary();
    void LoadDvtDefinitions();

    CCmdProcess cmd_;
    std::string u3DataPath_;
    bool underU3_ = false;
    std::string iniPath_;
    std::string logPath_;
    bool started_ = false;
};

// Asks a yes/no question through the message-box hook: 1 for yes, else 0.
int AskYesNo(const char* text);
