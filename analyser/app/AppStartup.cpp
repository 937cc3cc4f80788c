#include "analyser/app/AppStartup.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/presentation/CDimseMessagePresenter.h"
#include "analyser/presentation/DvtSopDefinition.h"
#include "analyser/presentation/ExpandEnvironmentPath.h"
#include "analyser/presentation/PresentationState.h"
#include "core/CDcmDictionary.h"
#include "core/CEventLog.h"
#include "core/CIniStore.h"
#include "core/CUidGenerator.h"
#include "core/DcmCodePage.h"
#include "core/DcmMessageBox.h"
#include "core/DcmVRSource.h"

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
    LoadDictionary();
    LoadDvtDefinitions();
    RegisterDimseMessagePresenter();

    int32_t status = 0;
    if (cmd_.HasExportSwitch()) {
        // Reports are converted from the system's code page.
        cmd_.characterSet = DcmCodePageConverterName(DcmGetKBCodePage());
        cmd_.services = PresentationServices::OfProcess();
        status = cmd_.Run();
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
    // Path values beginning "./" stand for the program's folder, where the shipped settings,
    // dictionary and definitions live: a Linux program is rarely started from its own folder.
    CIniStore::Open(1, path);
    CIniStore* store = CIniStore::GetInstance();
    iniPath_ = store != nullptr ? store->GetPath() : std::string();
    if (underU3_) LogInformation("KelvoZept", "ini file:" + iniPath_);
}

void CKelvoZeptApp::LoadDictionary() {
    CIniStore* store = CIniStore::GetInstance();
    std::string path;
    if (store != nullptr) {
        store->ReadString("General", "DataBaseTextFileName", &path, 1);
        if (path.empty()) store->ReadString("General", "DataBaseFileName", &path, 1);
    }
    ExpandEnvironmentPath(path);
    // A dictionary that does not load leaves the analyser running without names and VRs.
    if (CDcmDictionary* dictionary = CDcmDictionary::GetInstance(); dictionary != nullptr && !path.empty()) {
        dictionary->Open(path);
    }
    DcmSetVRCallback(&DcmDictGetVRAndName);
}

void CKelvoZeptApp::LoadDvtDefinitions() {
    CIniStore* store = CIniStore::GetInstance();
    std::string path;
    if (store != nullptr) store->ReadString("General", "DVTSOPDef", &path, 1);
    ExpandEnvironmentPath(path);
    LogInformation(__FILE__, "DVTSop file:" + path);
    std::error_code ec;
    if (!path.empty() && fs::exists(path, ec) && DvtSopDefinitionTable::Load(path) == 1) return;
    DcmMessageBox("", kDvtNotLoaded, DcmMbOk | DcmMbIconWarning);
}

void CKelvoZeptApp::ExitInstance() {
    if (!started_) return;
    started_ = false;
    CUidGenerator::DestroyInstance();
    CIniStore::Close(0);
    CDcmDictionary::DestroyInstance();
    CCaptureReader::Destroy();
    CEventLog::DestroyInstance();
}
