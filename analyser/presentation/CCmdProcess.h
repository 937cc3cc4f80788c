// The analyser's command line and its batch export: text reports, DVT scripts and MergeDPM
// user-information text for one input file or every file below an input folder, written
// without any window. Every check, step and outcome goes to the event log.
//
// Switches begin with "-" or "/". "i", "o" and "ed" are matched with case, "s", "v", "et" and
// "em" without. Because an absolute path begins with "/", a parameter beginning with "/" is a
// switch only when it names one of these; otherwise it is a plain parameter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analyser/presentation/PresentationState.h"

class CCmdProcess {
public:
    // Codes of lastSwitch.
    enum SwitchCode : int32_t {
        SwitchNone = -1,
        SwitchBatch = 0,
        SwitchVerbose = 1,
        SwitchExportText = 2,
        SwitchExportDvt = 3,
        SwitchExportMergeDpm = 4,
        SwitchInput = 5,
        SwitchOutput = 6,
        SwitchOther = 7,
    };

    CCmdProcess();
    ~CCmdProcess();

    // One parameter; isSwitch: the sign is already stripped. The first plain parameter also
    // becomes the command line's file name.
    void ParseParam(const char* param, bool isSwitch, bool isLast);
    // Parses the program's arguments (argv[0] is the program) through ParseParam.
    void ParseCommandLine(int argc, const char* const* argv);
    // The switch code a parameter text names (sign stripped), SwitchOther for any other name.
    static int32_t SwitchCodeOf(const std::string& name);

    // The batch export. 0 when every input was read and every export written; 1 when the run
    // stopped early or an input or an output failed; 2 when everything was exported but with
    // remarks (a damaged capture, frames that are not Ethernet, or defects met while extracting
    // an association: its report block and the log list them), so some data may be missing.
    [[nodiscard]] int32_t Run();

    bool HasExportSwitch() const { return exportText != 0 || exportDvt != 0 || exportMergeDpm != 0; }

    // The command line's file name (the first plain parameter), emptied by start-up after a run.
    std::string fileName;

    int32_t lastSwitch = SwitchNone;
    int32_t plainCount = 0;
    int32_t batch = 0;
    int32_t verbose = 0;
    int32_t exportText = 0;
    int32_t exportDvt = 0;
    int32_t exportMergeDpm = 0;
    std::string inputPath;
    std::string outputPath;
    // Every switch that names none of the above, as given (with its sign).
    std::vector<std::string> unknownSwitches;
    // Converter name of the character set the reports are written from ("ASCII": the system's
    // code page); set by start-up.
    std::string characterSet = "ASCII";
    // The dictionary, settings and UID generator the export presents with, built once by the
    // program; without them the run uses the process's own.
    std::optional<PresentationServices> services;
};

// Creates the folder and every missing folder above it: 1 when the folder exists afterwards,
// 0 when it cannot be created (or the path names something that is not a folder).
[[nodiscard]] int32_t CreateDirectoryChain(const std::string& path);

// Appends the path of every regular file below the folder, in name order, descending into
// sub-folders (not through links to folders) at most maxDepth levels deep. Each folder that
// cannot be listed, or lies deeper, is appended to unreadable (when given) as "<path>: <reason>".
// FIFOs, devices, sockets, dangling links, links to folders and links to anything else but a
// regular file are passed over, each appended to skipped (when given) as "<path>: <what it is>".
void CollectFiles(const std::string& folder, std::vector<std::string>& files, int32_t maxDepth = 64,
                  std::vector<std::string>* unreadable = nullptr, std::vector<std::string>* skipped = nullptr);
