#include "analyser/app/AppStartup.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CaptureMapping.h"
#include "analyser/presentation/CDimseMessagePresenter.h"
#include "analyser/presentation/CPresenter.h"
#include "analyser/presentation/DvtSopDefinition.h"
#include "core/ExpandEnvironmentPath.h"
#include "analyser/presentation/PresentationState.h"
#include "core/CDcmDictionary.h"
#include "core/CEventLog.h"
#include "core/CIniStore.h"
#include "core/CUidGenerator.h"
#include "core/DcmCodePage.h"
#include "core/DcmMessageBox.h"
#include "core/DcmVRSource.h"
#include "core/IniPathRules.h"

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* kProduct = "Sondrel";
constexpr const char* kDvtNotLoaded =
    "SOP Class to DVT Defination map could not be loaded, DVT function may not work.";

bool InformationOn() { return (g_eventLogLevel.load() & EventLogInformation) != 0; }

void LogInformation(const char* source, const std::string& text) {
    CEventLog* log = CEventLog::GetInstance();
    if (log == nullptr || !InformationOn()) return;
    EventLogRecord record;
    record.sourceFile = source;
    record.line = 0;
    record.type = EventLogTypeInformation;
    record.message = text;
    log->Write(record);
}

void LogError(const std::string& text) { CEventLog::Log(EventLogError, __FILE__, __LINE__, text); }

bool IsReadableFile(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec) && ::access(path.c_str(), R_OK) == 0;
}

std::string TempFolder() {
    std::error_code ec;
    const fs::path p = fs::temp_directory_path(ec);
    return ec ? std::string("/tmp") : p.string();
}

}  // namespace

int AskYesNo(const char* text) {
    return DcmMessageBox("", text == nullptr ? "" : text, DcmMbYesNo | DcmMbIconQuestion) == DcmIdYes ? 1 : 0;
}

CKelvoZeptApp::~CKelvoZeptApp() { ExitInstance(); }

int32_t CKelvoZeptApp::InitInstance(int argc, const char* const* argv) {
    started_ = true;
    cmd_.ParseCommandLine(argc, argv);
    // A mistyped switch would otherwise pass unnoticed and export nothing.
    if (!cmd_.unknownSwitches.empty()) {
        for (const std::string& name : cmd_.unknownSwitches) std::fprintf(stderr, "Unknown switch: %s\n", name.c_str());
        std::fputs(kBatchUsageText, stderr);
        return kExitFailed;
    }

    if (const char* u3 = std::getenv("U3_APP_DATA_PATH"); u3 != nullptr) {
        u3DataPath_ = u3;
        underU3_ = true;
    }

    // The log: "Sondrel.log" in the current folder (the temporary folder under U3), errors only
    // unless verbose, echoed to the console in batch mode.
    CEventLog::CreateInstance();
    logPath_ = underU3_ ? (fs::path(TempFolder()) / "Sondrel.log").string() : std::string("Sondrel.log");
    CEventLog::GetInstance()->Configure(logPath_, kProduct, static_cast<uint8_t>(cmd_.verbose != 0 ? 15 : 7),
                                        static_cast<uint8_t>(cmd_.batch != 0 ? 1 : 0));

    CCaptureReader::Create();
    CDcmDictionary::CreateInstance();
    OpenSettings();
    CUidGenerator::CreateInstance();
    std::string dictionaryPath;
    const bool dictionaryLoaded = LoadDictionary(dictionaryPath);
    const bool dvtLoaded = LoadDvtDefinitions();
    RegisterDimseMessagePresenter();

    int32_t status = kExitExported;
    // In batch mode an input or output without an export switch is a mistyped export: the
    // export's checks say so and the run fails. "-s" alone has nothing to do.
    const bool batchInputs = cmd_.batch != 0 && (!cmd_.inputPath.empty() || !cmd_.outputPath.empty());
    if (cmd_.HasExportSwitch() || batchInputs) {
        if (!dictionaryLoaded && cmd_.HasExportSwitch()) {
            // Without the dictionary every report would lack its names and VRs.
            LogError(dictionaryPath.empty()
                         ? FormatText("No data dictionary is named in the settings %s: nothing was exported",
                                      iniPath_.c_str())
                         : FormatText("The data dictionary %s could not be loaded: nothing was exported",
                                      dictionaryPath.c_str()));
            status = kExitFailed;
        } else if (!dvtLoaded && cmd_.exportDvt != 0) {
            LogError("The DVT SOP definitions are needed for DVT scripts: nothing was exported");
            status = kExitFailed;
        } else {
            // Reports are converted from the system's code page.
            cmd_.characterSet = DcmCodePageConverterName(DcmGetKBCodePage());
            cmd_.services = PresentationServices::OfProcess();
            const uint64_t changesBefore = CaptureMapping::ChangeCount();
            status = cmd_.Run();
            // A capture cut short under the export read zeros past its new end: what was written
            // is not the capture, so the run fails and says why.
            if (CaptureMapping::ChangeCount() != changesBefore) {
                LogError(kCaptureChangedText);
                status = kExitFailed;
            }
        }
        // No document is opened from the command line after a batch run.
        cmd_.fileName.clear();
    }
    return status;
}

void CKelvoZeptApp::ReopenSettings() {
    CIniStore::Close(0);
    OpenSettings();
}

void CKelvoZeptApp::OpenSettings() {
    std::string path;
    if (underU3_) {
        std::error_code ec;
        std::string program = fs::read_symlink("/proc/self/exe", ec).stem().string();
        if (ec || program.empty()) program = "sondrel";
        path = (fs::path(u3DataPath_) / (program + ".Ini")).string();
    }
    // Path values beginning "./" stand for the program's data folder, where the shipped settings,
    // dictionary and definitions live: a Linux program is rarely started from its own folder.
    CIniStore::Open(1, path);
    CIniStore* store = CIniStore::GetInstance();
    iniPath_ = store != nullptr ? store->GetPath() : std::string();
    // Neither the program's folder nor the user's configuration folder could hold a copy: the
    // shipped settings are read where they lie and never written.
    if (store != nullptr && !underU3_ && !IsReadableFile(iniPath_)) {
        std::error_code ec;
        const std::string program = fs::read_symlink("/proc/self/exe", ec).string();
        const std::string shipped = ec ? std::string() : ShippedIniPath(program);
        if (!shipped.empty() && IsReadableFile(shipped)) {
            store->SetPath(shipped);
            iniPath_ = shipped;
            settingsInPlace_ = true;
            LogInformation(__FILE__, "Settings read in place, read-only: " + shipped);
        }
    }
    if (underU3_) LogInformation("KelvoZept", "ini file:" + iniPath_);
}

bool LoadDictionary(std::string& triedPath) {
    CIniStore* store = CIniStore::GetInstance();
    std::string path;
    if (store != nullptr) {
        store->ReadString("General", "DataBaseTextFileName", &path, 1);
        if (path.empty()) store->ReadString("General", "DataBaseFileName", &path, 1);
    }
    ExpandEnvironmentPath(path);
    triedPath = path;
    bool loaded = false;
    // A dictionary that does not load leaves the windows running without names and VRs.
    if (CDcmDictionary* dictionary = CDcmDictionary::GetInstance(); dictionary != nullptr && !path.empty()) {
        loaded = dictionary->Open(path) == 1;
    }
    DcmSetVRCallback(&DcmDictGetVRAndName);
    return loaded;
}

bool CKelvoZeptApp::LoadDvtDefinitions() {
    CIniStore* store = CIniStore::GetInstance();
    std::string path;
    if (store != nullptr) store->ReadString("General", "DVTSOPDef", &path, 1);
    ExpandEnvironmentPath(path);
    LogInformation(__FILE__, "DVTSop file:" + path);
    std::error_code ec;
    if (!path.empty() && fs::exists(path, ec) && DvtSopDefinitionTable::Load(path) == 1) return true;
    DcmMessageBox("", kDvtNotLoaded, DcmMbOk | DcmMbIconWarning);
    return false;
}

void CKelvoZeptApp::ExitInstance() {
    if (!started_) return;
    started_ = false;
    CUidGenerator::DestroyInstance();
    // Settings read in place are left as shipped: the store's tidying of the file cannot write.
    if (settingsInPlace_) {
        if (CIniStore* store = CIniStore::GetInstance(); store != nullptr) store->SetShowErrors(0);
    }
    CIniStore::Close(0);
    CDcmDictionary::DestroyInstance();
    CCaptureReader::Destroy();
    CEventLog::DestroyInstance();
}
