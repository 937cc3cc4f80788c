// The engine object, the run driver, the run log, the rule loading and lookup, and the map file.
#include "deidentify/engine/run/CAnonymizer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "core/CDcmDictionary.h"
#include "core/CIniStore.h"
#include "core/IniProfile.h"
#include "core/CUidGenerator.h"
#include "core/TextFormat.h"
#include "deidentify/engine/run/FolderChecks.h"
#include "deidentify/engine/run/LogText.h"
#include "deidentify/engine/stores/PagedStore.h"
#include "deidentify/engine/run/PathText.h"
#include "deidentify/engine/run/RunFile.h"
#include "deidentify/engine/run/RunLogFolder.h"
#include "deidentify/engine/passes/RunUid.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kGeneral = "General";
constexpr const char* kFilter = "DICOM file filter";

// Map files larger than this are not read (a map of a whole archive stays far below it).
constexpr uintmax_t kMaxMapFileBytes = 512u * 1024u * 1024u;

// Whether two paths name the same file or folder (also when the second does not exist yet).
bool SamePlace(const std::string& a, const std::string& b) {
    std::error_code ec;
    const fs::path pa = fs::weakly_canonical(a, ec);
    if (ec) return false;
    const fs::path pb = fs::weakly_canonical(b, ec);
    if (ec) return false;
    return pa == pb;
}

// A name made from a setting stays one name inside the destination.
bool LeavesItsFolder(const std::string& name) {
    return name.find('/') != std::string::npos || name.find("..") != std::string::npos;
}

// A FIFO, device or socket: reading one would block or never end.
bool IsSpecialFile(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return false;
    return S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode);
}

}  // namespace

CAnonymizer::CAnonymizer(EngineReporter* reporter, const std::atomic<int>* cancel)
    : reporter_(reporter), cancel_(cancel), runKey_(RunKey::Random()) {
    // Outside a run (a pass called on its own) the engine has a key of its own; a run takes its key.
    if (runKey_) runUid_ = RunUidComponentFrom(runKey_->Derive("uid root", {}));
    CUidGenerator::CreateInstance();
}

CAnonymizer::~CAnonymizer() { CloseRunLog(); }

bool CAnonymizer::ChooseRunKey() {
    std::optional<RunKey> mapKey;
    if (const std::optional<std::string_view> kept = map_.Find(kRunKeyTag, kRunKeyOriginal)) {
        mapKey = RunKey::FromText(*kept);
    }
    const char* given = std::getenv(kRunKeyVariable);
    if (given != nullptr && *given != '\0') {
        runKey_ = RunKey::FromText(given);
        // The map's replacements were made under its own key: one run keeps to one key.
        if (mapKey && runKey_ != mapKey) {
            runKey_.reset();
            Refuse(FormatText("The run key %s gives is not the key of the map in use.", kRunKeyVariable),
                   FormatText("The run key %s gives is not the key of the map in use, anonymization canceled.\r\n",
                              kRunKeyVariable));
            return false;
        }
    } else if (mapKey) {
        runKey_ = mapKey;
    } else if (step_.step != RunStep::Whole) {
        // The steps of a split run share the key their run folder keeps.
        const std::optional<std::string> shared = SharedRunKey(step_.folder);
        runKey_ = shared ? RunKey::FromText(*shared) : std::nullopt;
    } else {
        runKey_ = RunKey::Random();
    }
    if (!runKey_) {
        Refuse("No run key can be drawn: the system's random source cannot be read.",
               "No run key can be drawn: the system's random source cannot be read, anonymization canceled.\r\n");
        return false;
    }
    if (!mapKey) map_.Add(kRunKeyTag, kRunKeyOriginal, runKey_->Hex());
    runUid_ = RunUidComponentFrom(runKey_->Derive("uid root", {}));
    return true;
}

bool CAnonymizer::Cancelled() {
    // Asked between files: what the run wrote so far reaches the run log.
    if (runLog_ != nullptr) std::fflush(runLog_);
    if (cancel_ != nullptr && cancel_->load() != 0) cancelled_ = true;
    return cancelled_;
}

const SettingWrite* CAnonymizer::Held(const char* section, const char* key) const {
    for (const SettingWrite& w : held_) {
        if (FoldAsciiCase(w.section) == FoldAsciiCase(section) && FoldAsciiCase(w.key) == FoldAsciiCase(key)) return &w;
    }
    return nullptr;
}

namespace {

int32_t HeldInt(const SettingWrite& w) { return w.isInt ? w.intValue : static_cast<int32_t>(std::strtol(w.text.c_str(), nullptr, 10)); }

std::string HeldText(const SettingWrite& w) { return w.isInt ? std::to_string(w.intValue) : w.text; }

}  // namespace

int32_t CAnonymizer::ReadInt(const char* section, const char* key) {
    if (const SettingWrite* held = Held(section, key); held != nullptr) return HeldInt(*held);
    int32_t value = -1;
    if (CIniStore* store = CIniStore::GetInstance(); store != nullptr) store->ReadInt(section, key, &value);
    return value;
}

int32_t CAnonymizer::ReadOptionalInt(const char* section, const char* key) {
    if (const SettingWrite* held = Held(section, key); held != nullptr) return HeldInt(*held);
    const int32_t show = CIniStore::SetThreadShowErrors(0);
    int32_t value = -1;
    const int32_t found =
        CIniStore::GetInstance() != nullptr ? CIniStore::GetInstance()->ReadInt(section, key, &value) : 0;
    CIniStore::SetThreadShowErrors(show);
    return found != 0 ? value : 0;
}

std::string CAnonymizer::ReadText(const char* section, const char* key, std::string current) {
    if (const SettingWrite* held = Held(section, key); held != nullptr) return HeldText(*held);
    if (CIniStore* store = CIniStore::GetInstance(); store != nullptr) store->ReadString(section, key, &current, 0);
    return current;
}

void CAnonymizer::Refuse(const std::string& boxText, const std::string& logText) {
    if (interactive_ != 0) {
        if (reporter_ != nullptr) reporter_->Box(boxText, "Error");
        return;
    }
    WriteLog(logText, runLogPath_, 0, 0);
    if (reporter_ != nullptr) reporter_->Echo(logText);
}

void CAnonymizer::Report(const std::string& boxText, const std::string& logText, int32_t force) {
    if (interactive_ != 0) {
        if (reporter_ != nullptr) reporter_->Box(boxText, "");
        return;
    }
    WriteLog(logText, runLogPath_, force, 0);
    if (reporter_ != nullptr) reporter_->Echo(logText);
}

// ---- run log ----

void CAnonymizer::StartRunLog() {
    CloseRunLog();
    runLogFolderSetting_ = ReadText(kGeneral, "LogFileDict");
    const std::string folder = RunLogFolder(runLogFolderSetting_, RunTrees());
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const std::string name = FormatText("%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                                        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    runLogPath_ = folder.empty() ? std::string() : JoinPath(folder, name) + ".log";
    // The steps of a split run but the last keep what they say in the run folder; the run's log
    // is the finishing step's.
    if (step_.step == RunStep::Learn || step_.step == RunStep::Merge || step_.step == RunStep::Write) {
        runLogPath_ = JoinPath(step_.folder, FormatText("%s-log.%u",
                                                        step_.step == RunStep::Learn   ? "learn"
                                                        : step_.step == RunStep::Merge ? "merge"
                                                                                        : "write",
                                                        static_cast<unsigned>(step_.shard)));
        std::remove(runLogPath_.c_str());
    }
    runLogFailed_ = false;
    runLogClaimed_ = false;
    doNotWriteLog_ = ReadInt(kGeneral, "DoNotWriteLog");
}

std::vector<std::string> CAnonymizer::RunTrees() {
    // Read quietly: the run itself reads these keys again and says what is missing.
    std::vector<std::string> trees;
    const int32_t previous = CIniStore::SetThreadShowErrors(0);
    // In file mode the run's two paths are files: no log folder lies inside them.
    if (ReadInt(kGeneral, "AnonType") == 1) {
        for (const char* key : {"SourcePath", "DestinationPath"}) {
            const std::string value = Trimmed(ReadText(kGeneral, key));
            if (!value.empty()) trees.push_back(value);
        }
    }
    CIniStore::SetThreadShowErrors(previous);
    return trees;
}

int32_t CAnonymizer::WriteLog(const std::string& text, const std::string& file, int32_t force, int32_t isWarning) {
    if (isWarning == 1) ++warnings_;
    if (doNotWriteLog_ != 0 && force == 0) return 1;
    if (file.empty() && runLogPath_.empty()) StartRunLog();
    std::string target = file.empty() ? runLogPath_ : file;
    bool ok = false;
    // Whatever a text took from the input, its lines are the engine's own. A long text (a value
    // logged whole) is made safe and written a piece at a time, never cutting a line end in two.
    const auto writeSafe = [&text](std::FILE* f) {
        constexpr size_t kPiece = size_t{1} << 16;
        for (size_t at = 0; at < text.size();) {
            size_t end = std::min(text.size(), at + kPiece);
            while (end < text.size() && text[end - 1] == '\r') ++end;
            const std::string safe = LogSafeLines(std::string_view(text).substr(at, end - at));
            if (std::fwrite(safe.data(), 1, safe.size(), f) != safe.size()) return false;
            at = end;
        }
        return true;
    };
    if (!target.empty() && target == runLogPath_) {
        if (runLog_ == nullptr && !runLogFailed_) {
            // A log folder that does not exist yet is made, so that the run's record is not lost.
            // The file is only ever readable by its owner: it holds the original values.
            if (EnsureRunLogFolder(fs::path(target).parent_path().string(), runLogFolderSetting_)) {
                const int fd = OpenRunLogFile();
                if (fd >= 0) {
                    runLog_ = fdopen(fd, "ab");
                    if (runLog_ == nullptr) close(fd);
                }
                target = runLogPath_;
            }
        }
        ok = runLog_ != nullptr && writeSafe(runLog_);
        if (ok && !running_) ok = std::fflush(runLog_) == 0;
    } else if (!target.empty()) {
        const fs::path parent = fs::path(target).parent_path();
        std::error_code ec;
        if (!parent.empty() && !fs::exists(parent, ec)) fs::create_directories(parent, ec);
        std::FILE* f = std::fopen(target.c_str(), "ab");
        ok = f != nullptr;
        if (ok) {
            ok = writeSafe(f);
            ok = std::fclose(f) == 0 && ok;
        }
    }
    if (!ok) {
        // Said once per log file; the run goes on.
        if (!runLogFailed_ && reporter_ != nullptr) {
            reporter_->Box(FormatText("The run log %s cannot be written.", target.c_str()), "Error");
        }
        if (target == runLogPath_) runLogFailed_ = true;
        return 0;
    }
    return 1;
}

int CAnonymizer::OpenRunLogFile() {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    if (runLogClaimed_) return open(runLogPath_.c_str(), kFlags, 0600);
    // A run's log is a file of its own: when another run (started in the same second) made the
    // name already, the next free one "<time>_2.log", "<time>_3.log" ... is the run's.
    const std::string first = runLogPath_;
    const std::string stem = first.size() > 4 ? first.substr(0, first.size() - 4) : first;
    constexpr int kNames = 1000;
    for (int n = 1; n <= kNames; ++n) {
        const std::string name = n == 1 ? first : stem + "_" + std::to_string(n) + ".log";
        const int fd = open(name.c_str(), kFlags | O_EXCL | O_NOFOLLOW, 0600);
        if (fd >= 0 || errno != EEXIST) {
            runLogPath_ = name;
            runLogClaimed_ = fd >= 0;
            return fd;
        }
    }
    return -1;
}

void CAnonymizer::CloseRunLog() {
    if (runLog_ == nullptr) return;
    if (std::fclose(runLog_) != 0 && !runLogFailed_) {
        runLogFailed_ = true;
        if (reporter_ != nullptr) {
            reporter_->Box(FormatText("The run log %s cannot be written.", runLogPath_.c_str()), "Error");
        }
    }
    runLog_ = nullptr;
}

// ---- rules ----

int32_t CAnonymizer::LoadElementRules() {
    rules_.clear();
    const int32_t n = ReadInt(kGeneral, "FieldCount");
    CIniStore* store = CIniStore::GetInstance();
    for (int32_t i = 0; i < n && store != nullptr; ++i) {
        const std::string section = FormatText("FIELD_%d", i);
        // A count beyond the sections present stops at the first section without a Tag (one
        // report, the store's); a rule without a Tag could never match anyway.
        CElementRule rule;
        if (store->ReadString(section, "Tag", &rule.Tag, 0) == 0) break;
        store->ReadInt(section, "Action", &rule.Action);
        store->ReadString(section, "InitValue", &rule.InitValue, 0);
        std::string vr;
        store->ReadString(section, "VR", &vr, 0);
        vr = Trimmed(vr);
        if (vr.size() >= 2) rule.VR = static_cast<uint16_t>((static_cast<uint8_t>(vr[0]) << 8) | static_cast<uint8_t>(vr[1]));
        rules_.push_back(std::move(rule));
    }
    return n;
}

namespace {

char FoldedChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFolded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldedChar(a[i]) != FoldedChar(b[i])) return false;
    }
    return true;
}

// Whether the first n characters of the tag are those of the rule's tag, but for case and where
// the rule's tag has an x (any digit).
bool EqualFoldedOrAny(std::string_view tag, std::string_view ruleTag, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (ruleTag[i] == 'x' || ruleTag[i] == 'X') continue;
        if (FoldedChar(tag[i]) != FoldedChar(ruleTag[i])) return false;
    }
    return true;
}

// Whether a rule's tag names the element's tag: the same but for case; eight characters whose x
// stand for any digit; or, for a rule that removes a group, the first four so.
bool RuleNamesTag(const CElementRule& rule, std::string_view tag) {
    const std::string_view ruleTag = rule.Tag;
    if (EqualFolded(tag, ruleTag)) return true;
    if (ruleTag.size() == 8 && tag.size() == 8 && EqualFoldedOrAny(tag, ruleTag, 8)) return true;
    return rule.Action == AnonRemoveGroup && ruleTag.size() >= 4 && tag.size() >= 4 && EqualFoldedOrAny(tag, ruleTag, 4);
}

// Whether a file named DICOMDIR (the ones a folder run's DICOMDIR pass takes) was collected.
bool HoldsDicomDir(const CollectedFolder& folder) {
    for (size_t i = 0; i < folder.files.size(); ++i) {
        if (EqualFolded(folder.files.Name(i), "DICOMDIR")) return true;
    }
    for (const CollectedFolder& sub : folder.subFolders) {
        if (HoldsDicomDir(sub)) return true;
    }
    return false;
}

}  // namespace

const CElementRule* CAnonymizer::FindRule(const std::string& tag, uint16_t vr) {
    if (tag.empty()) return nullptr;
    const uint32_t number = static_cast<uint32_t>(std::strtoul(tag.c_str(), nullptr, 16));
    const uint16_t group = static_cast<uint16_t>(number >> 16);
    if ((removePrivateGroups_ != 0 && CDcmDictionary::IsPrivateGroup(group) != 0) ||
        (removeOverlayGroups_ != 0 && CDcmDictionary::IsOverlayGroup(group) != 0)) {
        implicitRule_.Tag = tag;
        implicitRule_.Action = AnonRemoveGroup;
        return &implicitRule_;
    }
    for (const CElementRule& rule : rules_) {
        if (!rule.Tag.empty() && RuleNamesTag(rule, tag)) return &rule;
    }
    if (vr != 0x504E || pnRule_ < 0 || pnRule_ >= 4) return nullptr;
    implicitRule_.Tag = tag;
    implicitRule_.VR = 0xFFFF;
    switch (pnRule_) {
        case 0:
            implicitRule_.Action = AnonReplace;
            implicitRule_.InitValue = pnValue_;
            break;
        case 1:
            implicitRule_.Action = AnonDelete;
            break;
        case 2:
            implicitRule_.Action = AnonInitials;
            break;
        default:
            implicitRule_.Action = AnonAnonymize;
            implicitRule_.InitValue = pnValue_ + tag;
            break;
    }
    return &implicitRule_;
}

// ---- the run ----

std::string CAnonymizer::Run() {
    const std::string failed = "Failed.";
    // The run reads its settings from the file as it was at its first read (one load for the
    // dozens of reads of its start), or as this process last wrote it.
    const IniReadSnapshot settingsRead;
    // The run log is written through one open file and closed whichever way the run ends.
    struct RunScope {
        CAnonymizer* engine;
        ~RunScope() {
            engine->destFolders_.Close();
            engine->running_ = false;
            engine->skipOtherFiles_ = false;
            engine->learnedUids_->Clear();
            engine->shiftsToLog_.clear();
            engine->runDates_.clear();
            engine->shiftedRunDates_.clear();
            engine->frozen_ = false;
            engine->destTop_.clear();
            engine->CloseRunLog();
        }
    } scope{this};
    running_ = true;
    frozenMisses_ = 0;
    total_ = 0;
    succeeded_ = 0;
    warnings_ = 0;
    identityWarnings_ = 0;
    cancelled_ = false;
    temporaryFailuresAtStart_ = TemporaryFileFailures();
    temporaryWarned_ = false;
    ClearReplacements();
    runDates_.clear();
    shiftedRunDates_.clear();
    if (ReadInt(kGeneral, "KeepMap") == 0) {
        map_.Clear();
        uidTags_.clear();
        nextUidNumber_.clear();
    }
    const bool split = step_.step != RunStep::Whole;
    if (split) {
        // The run folder holds originals: the owner's only, and never among the run's files.
        bool inside = false;
        for (const char* key : {"SourcePath", "DestinationPath"}) {
            const std::string tree = Trimmed(ReadText(kGeneral, key));
            inside = inside || (!tree.empty() && IsInsideFolder(step_.folder, tree));
        }
        if (inside || !MakeRunFolder(step_.folder)) {
            Refuse("The run folder cannot be made, or lies inside the source or the destination.",
                   "The run folder cannot be made, or lies inside the source or the destination, anonymization "
                   "canceled.\r\n");
            return failed;
        }
    }
    if (!ChooseRunKey()) return failed;
    namePairs_.clear();
    ensuredFolder_.clear();
    rules_.clear();
    StartRunLog();
    LoadElementRules();
    LoadPixelRules();

    const int32_t type = ReadInt(kGeneral, "AnonType");
    if (type != 0 && type != 1) return failed;
    // The run log holds the original values: when every folder it could go to lies inside the
    // source or the destination, the run does not start (and that cannot be logged).
    if (runLogPath_.empty() && doNotWriteLog_ == 0 && !RunLogFolder(runLogFolderSetting_).empty()) {
        const std::string text = "The run log folder lies inside the source or the destination";
        if (reporter_ != nullptr) {
            if (interactive_ != 0) {
                reporter_->Box(text + ".", "Error");
            } else {
                reporter_->Echo(text + ", anonymization canceled.\r\n");
            }
        }
        return failed;
    }
    const bool fileMode = type == 0;
    if (split && fileMode) {
        Refuse("A run of one file is not split into steps.", "A run of one file is not split into steps, anonymization canceled.\r\n");
        return failed;
    }
    // The write and finish steps of a split run take the destination the earlier steps found
    // empty, with what other shards (or an earlier try of the same step) wrote there.
    const bool destinationChecked = step_.step == RunStep::Write || step_.step == RunStep::Finish;
    const std::string source = ReadText(kGeneral, fileMode ? "SourceFile" : "SourcePath");
    runSource_ = fileMode ? fs::path(source).parent_path().string() : Trimmed(source);
    if (source.empty()) {
        Refuse("Invalid source.", "Invalid source, anonymization canceled.\r\n");
        return failed;
    }
    skipAnonSQ_ = ReadInt(kGeneral, "SkipAnonSQ");
    skipPixelSQ_ = ReadInt(kGeneral, "SkipPixelSQ");
    removeOverlayGroups_ = ReadInt(kGeneral, "RemoveOverlayGroups");
    removePrivateGroups_ = ReadInt(kGeneral, "RemovePrivateGroups");
    removeUnknownText_ = ReadOptionalInt(kGeneral, "RemoveUnknownText");
    keepUids_ = ReadOptionalInt(kGeneral, "KeepUids");
    pnRule_ = ReadInt(kGeneral, "PNRule");
    if (pnRule_ != 4) pnValue_ = ReadText(kGeneral, "PNValue", pnValue_);
    uidRoot_ = ReadText(kGeneral, "UIDRoot", uidRoot_);
    const std::string destination = ReadText(kGeneral, fileMode ? "DestinationFile" : "DestinationPath");

    RunParameters parameters;
    parameters.initFileName = ReadText(kGeneral, "InitFileName");
    parameters.initFolderName = ReadText(kGeneral, "InitFolderName");
    parameters.modifyFileName = ReadInt(kGeneral, "ModifyFileName");
    parameters.modifyFolderName = ReadInt(kGeneral, "ModifyFolderName");
    // Names made from the settings stay inside the destination; refused before anything is made.
    if (!fileMode && ((parameters.modifyFileName != 0 && LeavesItsFolder(parameters.initFileName)) ||
                      (parameters.modifyFolderName != 0 && LeavesItsFolder(parameters.initFolderName)))) {
        Refuse("Invalid Parameters", "Invalid Parameters, anonymization canceled.\r\n");
        return failed;
    }

    if (fileMode) {
        if (source.back() == '/' || IsSpecialFile(source)) {
            Refuse("Invalid source file name.", "Invalid source file name, anonymization canceled.\r\n");
            return failed;
        }
        if (!destination.empty() && destination.back() == '/') {
            Refuse("Invalid destination file name.", "Invalid destination file name, anonymization canceled.\r\n");
            return failed;
        }
    }
    // Never write over the input: the destination may not be the source itself.
    if (!destination.empty() && SamePlace(source, destination)) {
        Refuse("The destination is the source.", "The destination is the source, anonymization canceled.\r\n");
        return failed;
    }
    if (fileMode) {
        const size_t slash = destination.rfind('/');
        const std::string folder = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
        if (EnsureFolder(folder, 0) == 0) return failed;
        // A file already there is not written over unasked, as a folder that is not empty is not
        // written into.
        std::error_code ec;
        if (!destination.empty() && fs::symlink_status(destination, ec).type() != fs::file_type::not_found && !ec) {
            if (interactive_ != 0) {
                if (reporter_ == nullptr || !reporter_->AskYesNo("Dest file exists, do you want to continue?", "Warning")) {
                    return failed;
                }
            } else {
                const std::string text = "Dest file exists, anonymization canceled.\r\n";
                WriteLog(text, runLogPath_, 0, 0);
                if (reporter_ != nullptr) reporter_->Echo(text);
                return failed;
            }
        }
    } else {
        if (EnsureFolder(destination, 0) == 0) return failed;
        std::error_code ec;
        if (!destinationChecked && fs::directory_iterator(Trimmed(destination), ec) != fs::directory_iterator() && !ec) {
            if (interactive_ != 0) {
                if (reporter_ == nullptr || !reporter_->AskYesNo("Dest folder is not null, do you want to continue?", "Warning")) {
                    return failed;
                }
            } else {
                const std::string text = "Dest folder is not null, anonymization canceled.\r\n";
                WriteLog(text, runLogPath_, 0, 0);
                if (reporter_ != nullptr) reporter_->Echo(text);
                return failed;
            }
        }
    }

    // From here on the run's folders are made and written through the destination's descriptor
    // (when the system cannot, through their paths as before).
    if (const std::string top = fileMode ? fs::path(destination).parent_path().string() : Trimmed(destination);
        !top.empty() && top.front() == '/') {
        (void)destFolders_.Open(top);
        destTop_ = top;
    }
    parameters.isFileMode = fileMode ? 1 : 0;
    skipOtherFiles_ = !fileMode;
    parameters.source = source;
    parameters.destination = destination;
    parameters.includeSubfolder = ReadInt(kFilter, "IncludeSubfolder");
    parameters.includeFile = ReadText(kFilter, "IncludeFile");
    parameters.excludeFile = ReadText(kFilter, "ExcludeFile");
    parameters.includeFolder = ReadText(kFilter, "IncludeFolder");
    parameters.excludeFolder = ReadText(kFilter, "ExcludeFolder");
    runParameters_ = parameters;
    CFileCollector collector(parameters);
    total_ = collector.Collect();
    // The run's own log says what the collection found once: a split run's in its last step.
    const bool saysCollection = !split || step_.step == RunStep::Finish;
    // What the collection could not reach is counted as failed.
    for (const UnreachablePath& path : collector.Unreachable()) {
        if (saysCollection) {
            WriteLog(FormatText("Failed to reach %s - %s.\r\n\r\n", LogSafe(path.path).c_str(), path.reason.c_str()),
                     runLogPath_, 0, 0);
        }
        ++total_;
    }
    for (const UnreachablePath& path : collector.Skipped()) {
        if (saysCollection) {
            WriteLog(FormatText("Skipped %s: %s\r\n\r\n", LogSafe(path.path).c_str(), path.reason.c_str()), runLogPath_, 0, 0);
        }
        ++total_;
    }
    // Filters kept from an earlier run (the command line's "/EF", say) can leave nothing to do.
    if (saysCollection && !fileMode && total_ == 0 && collector.Excluded() > 0) {
        const std::string text = FormatText(
            "No file is anonymized: the file and folder filters leave out all %d file(s) and folder(s) of the source.",
            collector.Excluded());
        WriteLog("Warning: " + text + "\r\n\r\n", runLogPath_, 0, 1);
        if (reporter_ != nullptr) {
            if (interactive_ != 0) {
                reporter_->Box(text, "Warning");
            } else {
                reporter_->Echo("Warning: " + text + "\r\n");
            }
        }
    }

    const int32_t anonymizeXml = ReadInt(kGeneral, "AnonymizeXML");
    const std::string sourcePath = ReadText(kGeneral, "SourcePath");
    const std::string destPath = ReadText(kGeneral, "DestinationPath");

    CollectedFolder& root = collector.Root();
    // Only the DICOMDIRs of a folder run look up the names of the files written before them.
    keepNamePairs_ = !fileMode && HoldsDicomDir(root);
    const uint32_t workers = split || fileMode ? 1 : Workers();
    if (split) {
        if (Cancelled() || !RunStep(root, anonymizeXml != 0, sourcePath, destPath)) return failed;
        if (step_.step != RunStep::Finish) return "Done.\r\n";
    } else if (workers > 1) {
        // The same run over several workers (ShardRun.h): the same bytes as one engine writes.
        if (!Cancelled() && !RunWorkers(root, workers, anonymizeXml != 0, sourcePath, destPath)) return failed;
    } else if (!Cancelled()) {
        // Every identity of the run first, then the writing.
        LearnIdentities(root, fileMode, anonymizeXml != 0);
    }
    if (split || workers > 1) {
        // Written by the steps above.
    } else if (fileMode) {
        if (!Cancelled() && !root.files.empty()) {
            CollectedFile file = root.files.front();
            const int32_t done = AnonymizeFile(file, root.name, root.newName, sourcePath, destPath);
            (void)done;
            if (!Cancelled() && file.state != 1 && anonymizeXml != 0) AnonymizeXmlFile(file, root.name, root.newName);
            root.files.SetState(0, file.state);
        }
    } else if (!Cancelled()) {
        WalkDicomFiles(root, "", "", sourcePath, destPath);
        if (!Cancelled()) {
            WalkDicomDirs(root, "", "");
            if (!Cancelled() && anonymizeXml != 0) WalkXmlFiles(root, "", "");
        }
    }
    WarnOfTemporaryFolder();
    // A cancelled run says so wherever its summary goes (status line, run log, batch output), and
    // that its first count is of the files collected, not of those written.
    const std::string summary =
        (cancelled_ ? FormatText("Cancelled. %d of %d collected file(s) written. ", succeeded_, total_) : std::string()) +
        FormatText("Anonymized:%d, Succeeded:%d with %d warning(s)\r\n", total_, succeeded_, warnings_);
    WriteLog(summary, runLogPath_, 0, 0);
    return summary;
}

// ---- map file ----

bool CAnonymizer::ExportMap(const std::string& path) {
    if (map_.Empty()) {
        Report("No anonymization map to export.", "No anonymization map to export.\r\n", 0);
        return false;
    }
    if (path.empty()) return false;  // the sheet asks for a name before it calls
    // Written beside the target and renamed over it: a failed export never leaves half a map.
    const std::string temp = path + ".tmp-" + std::to_string(static_cast<long long>(getpid()));
    // The map holds every original name and UID: like the run logs, only its owner may read it.
    bool ok = false;
    if (const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); fd >= 0) {
        std::FILE* f = fchmod(fd, 0600) == 0 ? fdopen(fd, "wb") : nullptr;
        if (f == nullptr) {
            close(fd);
        } else {
            // Written as it is sorted: a map of any size takes bounded memory.
            ok = WriteMapFile(map_, f);
            ok = std::fclose(f) == 0 && ok;
        }
        ok = ok && std::rename(temp.c_str(), path.c_str()) == 0;
        if (!ok) std::remove(temp.c_str());
    }
    if (!ok) {
        Report("Export map failed - can not write map file.", "Export map failed - can not write map file.\r\n", 1);
        return false;
    }
    Report("Export map succeed.", "Export map succeed.\r\n", 0);
    return true;
}

bool CAnonymizer::RefuseMapExport(const std::string& path) {
    if (path.empty()) return false;
    // The map holds every original: never among the de-identified files or the sources.
    bool inside = false;
    for (const std::string& tree : RunTrees()) inside = inside || IsInsideFolder(path, tree);
    if (ReadInt(kGeneral, "AnonType") == 0) {
        for (const char* key : {"SourceFile", "DestinationFile"}) {
            const std::string file = Trimmed(ReadText(kGeneral, key));
            inside = inside || (!file.empty() && IsInsideFolder(path, file));
        }
    }
    if (inside) {
        Refuse("The map file lies inside the source or the destination.",
               "The map file lies inside the source or the destination, anonymization canceled.\r\n");
        return true;
    }
    // A file there is not replaced unasked (a folder there fails the export, as any path that
    // cannot be written does).
    std::error_code ec;
    const fs::file_type type = fs::symlink_status(path, ec).type();
    if (!ec && type != fs::file_type::not_found && type != fs::file_type::directory) {
        Refuse("The map file exists.", "The map file exists, anonymization canceled.\r\n");
        return true;
    }
    return false;
}

bool CAnonymizer::ImportMap(const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        Report("Map file not found.", "Load map failed - map file not found.\r\n", 1);
        return false;
    }
    const uintmax_t size = fs::file_size(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (ec || !in || size > kMaxMapFileBytes) {
        Report("Load map failed - can not open map file.", "Load map failed - can not open map file.\r\n", 1);
        return false;
    }
    // Read a line at a time: a big map takes no more memory than its entries in the map.
    MapFileReader reader(map_);
    std::string line;
    while (reader.Result().status != MapImportStatus::IncorrectFormat && std::getline(in, line)) reader.Line(line);
    const MapImportResult result = reader.Result();
    if (result.status == MapImportStatus::NoContent) {
        Report("Load map failed - no file content.", "Load map failed - no file content.\r\n", 1);
        return false;
    }
    if (result.status == MapImportStatus::IncorrectFormat) {
        Report("Load map failed - incorrect format.", "Load map failed - incorrect format.\r\n", 1);
        return false;
    }
    if (CIniStore* store = CIniStore::GetInstance(); store != nullptr) store->WriteInt(kGeneral, "KeepMap", 1);
    if (interactive_ != 0 && reporter_ != nullptr) reporter_->ReloadPages();
    const std::string text2 = FormatText("Load map succeed, %d item(s) loaded.", result.count);
    Report(text2, text2 + "\r\n", 0);
    return true;
}
