#include "deidentify/app/VeshmarApp.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "core/CDcmDictionary.h"
#include "core/CEventLog.h"
#include "core/CIniStore.h"
#include "core/DcmDataSetReader.h"
#include "core/DcmMessageBox.h"
#include "core/DcmVRSource.h"
#include "core/IniPathRules.h"
#include "core/IniProfile.h"
#include "core/TextFormat.h"
#include "deidentify/app/DictionaryFailure.h"
#include "deidentify/engine/run/CAnonymizer.h"
#include "deidentify/engine/run/EngineReporter.h"
#include "core/SuiteLayout.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kInvalidParameters = "Invalid parameters, use -h option to see the help.";

std::string ProgramPath() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("veshmar") : exe.string();
}

// The program's path without its extension.
std::string ProgramStemPath(const std::string& program) {
    const fs::path p(program);
    return (p.parent_path() / p.stem()).string();
}

}  // namespace

CommandLineOutcome CVeshmarApp::ApplyCommandLine(CommandLine& line, const std::string& programPath) {
    CIniStore* store = CIniStore::GetInstance();
    if (line.settingsCopy) {
        // Beside the settings file in use: in the build tree that is beside the program, and an
        // installed program never writes beside itself.
        const std::string settingsFile = store != nullptr ? store->GetPath() : std::string();
        const std::string copy =
            (settingsFile.empty() ? ProgramStemPath(programPath)
                                  : (fs::path(settingsFile).parent_path() / fs::path(programPath).stem()).string()) +
            "_Import.ini";
        std::error_code ec;
        if (!fs::equivalent(*line.settingsCopy, copy, ec)) {
            fs::copy_file(*line.settingsCopy, copy, fs::copy_options::overwrite_existing, ec);
        }
        // A copy that failed would leave every later read missing: the line is invalid.
        if (ec) {
            DcmMessageBox("", FormatText("The settings file %s cannot be copied to %s.", line.settingsCopy->c_str(),
                                         copy.c_str()),
                          DcmMbOk | DcmMbIconError);
            line.outcome = CommandLineOutcome::Invalid;
            return line.outcome;
        }
        if (store != nullptr) store->SetPath(copy);
    }
    if (line.outcome == CommandLineOutcome::Help || line.outcome == CommandLineOutcome::Invalid || store == nullptr) {
        return line.outcome;
    }
    for (const SettingWrite& w : line.writes) {
        if (w.isInt) {
            store->WriteInt(w.section, w.key, w.intValue);
        } else {
            store->WriteString(w.section, w.key, w.text, 0);
        }
    }
    // The line's own type, else the file's: never read back what this line wrote, since another
    // run may have written the file since.
    line.held = line.writes;
    int32_t type = -1;
    const auto ownType = std::find_if(line.writes.begin(), line.writes.end(),
                                      [](const SettingWrite& w) { return w.section == "General" && w.key == "AnonType"; });
    const int32_t show = CIniStore::SetThreadShowErrors(0);
    if (ownType != line.writes.end()) {
        type = ownType->intValue;
    } else if (store->ReadInt("General", "AnonType", &type) != 0) {
        line.held.push_back({"General", "AnonType", true, type, ""});
    }
    const char* sourceKey = type == 0 ? "SourceFile" : "SourcePath";
    const char* destinationKey = type == 0 ? "DestinationFile" : "DestinationPath";
    if (!line.source.empty()) store->WriteString("General", sourceKey, line.source, 0);
    if (!line.destination.empty()) store->WriteString("General", destinationKey, line.destination, 0);
    for (const char* key : {"SourceFile", "SourcePath", "DestinationFile", "DestinationPath"}) {
        const bool isSource = key[0] == 'S';
        const std::string& own = isSource ? line.source : line.destination;
        if (!own.empty() && std::string_view(key) == (isSource ? sourceKey : destinationKey)) {
            line.held.push_back({"General", key, false, 0, own});
        } else if (std::string value; store->ReadString("General", key, &value, 0) != 0) {
            line.held.push_back({"General", key, false, 0, value});
        }
    }
    CIniStore::SetThreadShowErrors(show);
    return line.outcome;
}

int CVeshmarApp::InitInstance(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    const std::string program = ProgramPath();

    DcmSetDefaultReadOptions(DcmReadOptionsWithoutSecondAttempt());
    // The XML layer starts with the first document a run opens (xml::Document, from whichever
    // thread comes first, once): a run of DICOM files alone never starts libxml2.
    // The sheet's program makes its windows first, so that the store's and the dictionary's boxes
    // are windows too.
    bool windows = false;
    if (!IsWindowlessCommandLine(args) && hooks_.start) windows = hooks_.start();
    CIniStore::Open(0, "");
    CIniStore* store = CIniStore::GetInstance();
    // The start reads the settings file once (and again after each write of the command line);
    // the sheet and the run read it on their own.
    std::optional<IniReadSnapshot> startRead(std::in_place);
    const std::string defaultSettingsFile = store != nullptr ? store->GetPath() : std::string();

    CEventLog::CreateInstance();
    std::string logFolder;
    if (store != nullptr) store->ReadString("General", "LogFileDict", &logFolder, 0);
    logFolder = Trimmed(logFolder);
    const std::string stem = fs::path(program).stem().string();
    // Without a log folder of its own the event log is beside the program in the build tree; an
    // installed program keeps it in the user's state folder.
    std::string besideLog = ProgramStemPath(program) + ".log";
    if (suite::RunningLayout().installed) {
        const std::string state = suite::UserStateFolder(stem);
        if (suite::MakePrivateFolder(state)) besideLog = state + stem + ".log";
    }
    const std::string eventLog = logFolder.empty() ? besideLog
                                                   : (logFolder.back() == '/' ? logFolder : logFolder + "/") + stem + ".log";
    CEventLog::GetInstance()->Configure(eventLog, "", 255);

    CDcmDictionary::CreateInstance();
    std::string dictionary;
    if (store != nullptr) store->ReadString("General", "DCMDict", &dictionary, 0);
    // "./" (or ".\") names the program's data folder (its own folder in the build tree), so a
    // copied or moved program folder keeps its dictionary; any other text is opened as it stands.
    const std::string dictionarySetting = dictionary;
    dictionary = IniExpandPath(dictionary, suite::LayoutOf(program).DataFolder());
    bool registerSource = true;
    if (!dictionary.empty()) {
        CDcmDictionary* dict = CDcmDictionary::GetInstance();
        if (dict->Open(dictionary) != 1 && dict->Open("DCMDic.mdb") != 1) {
            // The box names the file the settings name, not the database fallback tried last.
            DcmMessageBox("Error", DictionaryFailureText(dictionarySetting, dictionary), DcmMbOk | DcmMbIconError);
            registerSource = false;
        }
    }
    if (registerSource) DcmSetVRCallback(&DcmDictGetVRAndName);

    CommandLine line = ParseCommandLine(args);
    const CommandLineOutcome outcome = ApplyCommandLine(line, program);
    startRead.reset();
    int status = kVeshmarNotRun;
    switch (outcome) {
        case CommandLineOutcome::Batch:
            status = RunBatch(line);
            break;
        case CommandLineOutcome::Sheet:
            if (windows && hooks_.runSheet) {
                status = hooks_.runSheet(defaultSettingsFile) ? kVeshmarAllDone : kVeshmarNotRun;
            } else {
                std::fputs(kNoSheetText, stderr);
                status = kVeshmarNotRun;
            }
            break;
        case CommandLineOutcome::Help:
            std::fputs(kCommandLineUsage, stdout);
            status = kVeshmarAllDone;
            break;
        case CommandLineOutcome::Invalid:
            DcmMessageBox("", kInvalidParameters, DcmMbOk);
            status = kVeshmarNotRun;
            break;
    }
    CIniStore::Close(0);
    CDcmDictionary::DestroyInstance();
    CEventLog::DestroyInstance();
    return status;
}

namespace {

std::atomic<int> gBatchCancel{0};

void OnBatchInterrupt(int) { gBatchCancel.store(1); }

// While a batch run lasts, an interrupt or termination request cancels it between files (the run
// then ends as cancelled); a second request ends the program at once.
class BatchInterrupts {
public:
    BatchInterrupts() {
        struct sigaction action {};
        action.sa_handler = &OnBatchInterrupt;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
    }
    ~BatchInterrupts() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    BatchInterrupts(const BatchInterrupts&) = delete;
    BatchInterrupts& operator=(const BatchInterrupts&) = delete;

private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

}  // namespace

int CVeshmarApp::RunBatch(const CommandLine& line) {
    BatchReporter reporter;
    gBatchCancel.store(0);
    BatchInterrupts interrupts;
    CAnonymizer engine(&reporter, &gBatchCancel);
    engine.SetInteractive(0);
    // The workers: the line's, else VESHMAR_THREADS (which must then be a number), else every core.
    if (line.workers) {
        engine.SetWorkers(static_cast<int32_t>(*line.workers));
    } else if (const char* given = std::getenv(kThreadsVariable); given != nullptr && *given != '\0' &&
                                                                    !ParseWorkers(given)) {
        std::fprintf(stderr, "%s must be a number from 1 to %u, not \"%.40s\"\n", kThreadsVariable,
                     static_cast<unsigned>(kMaxWorkers), given);
        std::fputs("Failed.\n", stdout);
        return kVeshmarNotRun;
    }
    // One step of a split run: only the last one ends as the run does and exports its map.
    const bool step = line.step.has_value();
    const bool lastStep = !step || line.step->step == RunStep::Finish;
    if (step) engine.SetStep(*line.step);
    // The run is what its own command line says, whatever another run writes meanwhile.
    std::vector<SettingWrite> held = line.held;
    engine.HoldSettings(held);
    // A map to export among the run's files, or over a file, refuses the run before it starts.
    if (lastStep && line.exportMap && engine.RefuseMapExport(*line.exportMap)) {
        std::fputs("Failed.\n", stdout);
        return kVeshmarNotRun;
    }
    bool mapFailed = false;
    if (line.importMap) {
        if (engine.ImportMap(*line.importMap)) {
            // The imported map is kept for this run, whatever the settings file says by then.
            held.push_back({"General", "KeepMap", true, 1, ""});
            engine.HoldSettings(held);
        } else {
            mapFailed = true;
        }
    }
    const std::string summary = engine.Run();
    if (summary == "Failed.") {
        std::fputs("Failed.\n", stdout);
        return kVeshmarNotRun;
    }
    if (!lastStep) {
        std::fputs("Done.\n", stdout);
        return mapFailed ? kVeshmarNotRun : kVeshmarAllDone;
    }
    std::string shown = summary;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    std::printf("%s\n", shown.c_str());
    if (line.exportMap && !engine.ExportMap(*line.exportMap)) mapFailed = true;
    // A run whose log could not be written has lost its record of what was replaced.
    if (mapFailed || engine.RunLogFailed() || engine.WasCancelled() || engine.Succeeded() != engine.Total()) {
        return kVeshmarSomeFailed;
    }
    if (engine.IdentityWarnings() > 0) return kVeshmarIdentityLeft;
    return kVeshmarAllDone;
}
