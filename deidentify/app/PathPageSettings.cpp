/*
 * Carries the path page's values to and from the settings store and applies the rules for modes,
 * name initials and dropped paths. File mode and folder mode have separate source and destination
 * keys, and the current mode picks which pair is read or written. Saving goes key by key and stops
 * at the first bad initial, so the order of the writes decides what a refused save has already
 * changed.
 */
#include "deidentify/app/PathPageSettings.h"

#include <cctype>
#include <filesystem>
#include <limits>
#include <system_error>

#include "core/CIniStore.h"
#include "deidentify/app/PageStore.h"
#include "core/TextFormat.h"

namespace fs = std::filesystem;

namespace {

using pagestore::ReadInt;
using pagestore::ReadText;
using pagestore::WriteInt;
using pagestore::WriteText;

constexpr const char* kGeneral = "General";
constexpr const char* kFilter = "DICOM file filter";

// Folds a check state to 0 or 1; Qt's Checked, which is 2, is stored as 1.
int32_t CheckState(int32_t value) { return value != 0 ? 1 : 0; }

// Reads v.mode to choose the keys, so the mode must be set before the call.
void LoadModePaths(PathPageValues& v) {
    v.source = ReadText(kGeneral, v.mode == 0 ? "SourceFile" : "SourcePath");
    v.destination = ReadText(kGeneral, v.mode == 0 ? "DestinationFile" : "DestinationPath");
}

}  // namespace

const char* SaveErrorText(int32_t code) {
    switch (code) {
        case kSaveOk: return "Success";
        case kSaveBadFileInitial: return "Invalid file name initial.";
        case kSaveBadFolderInitial: return "Invalid folder name initial.";
        default: return "Unexpected error.";
    }
}

bool HasForbiddenInitialCharacter(const std::string& text) {
    return text.find_first_of("\\/:*?<>|\"") != std::string::npos;
}

// "/data" becomes "/data/". An empty text stays empty, because a lone "/" would name the root
// folder.
std::string WithFolderSlash(std::string text) {
    if (!text.empty() && text.back() != '/') text += '/';
    return text;
}

// Reading stops at the first character that is not a digit: "85%" gives 85, " -12abc" gives -12
// and "abc" gives 0.
int32_t LeadingInteger(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    bool any = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        any = true;
        value = value * 10 + (text[i] - '0');
        // Clamping after each digit keeps the next step, at most 2147483647 * 10 + 9, well inside
        // 64 bits. "99999999999" gives 2147483647, and with a minus sign -2147483647.
        if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();  // saturate
    }
    if (!any) return 0;
    return static_cast<int32_t>(negative ? -value : value);
}

void LoadPathPage(PathPageValues& v) {
    v.modifyFolderName = ReadInt(kGeneral, "ModifyFolderName");
    v.modifyFileName = ReadInt(kGeneral, "ModifyFileName");
    v.includeSubfolder = ReadInt(kFilter, "IncludeSubfolder");
    v.includeFile = ReadText(kFilter, "IncludeFile");
    v.excludeFile = ReadText(kFilter, "ExcludeFile");
    v.includeFolder = ReadText(kFilter, "IncludeFolder");
    v.excludeFolder = ReadText(kFilter, "ExcludeFolder");
    int32_t quality = 100;
    // Reads the store directly because the page helper would give -1 for a missing key. A result
    // of 0 is taken as nothing read, and the quality goes back to 100; without a store it stays
    // 100.
    if (CIniStore* store = CIniStore::GetInstance(); store != nullptr && store->ReadInt(kGeneral, "JpegQuality", &quality) == 0) {
        quality = 100;
    }
    v.jpegQuality = std::to_string(quality);
    v.initFileName = ReadText(kGeneral, "InitFileName");
    v.initFolderName = ReadText(kGeneral, "InitFolderName");
    const int32_t type = ReadInt(kGeneral, "AnonType");
    if (type == 0 || type == 1) {
        v.mode = type;
        LoadModePaths(v);
    } else {
        v.mode = 0;
        WriteInt(kGeneral, "AnonType", 0);
    }
    v.anonymizeXml = ReadInt(kGeneral, "AnonymizeXML");
    v.keepMap = ReadInt(kGeneral, "KeepMap");
    v.skipPixelSQ = ReadInt(kGeneral, "SkipPixelSQ");
    v.skipAnonSQ = ReadInt(kGeneral, "SkipAnonSQ");
    v.doNotWriteLog = ReadInt(kGeneral, "DoNotWriteLog");
}

// Nothing is rolled back on a refusal. Code 1 leaves the six check states above it written but no
// filters, quality or paths; code 2 leaves those filters and the quality written too, but not the
// mode, the paths or DoNotWriteLog.
int32_t SavePathPage(PathPageValues& v) {
    WriteInt(kGeneral, "ModifyFileName", CheckState(v.modifyFileName));
    WriteInt(kGeneral, "ModifyFolderName", CheckState(v.modifyFolderName));
    WriteInt(kGeneral, "AnonymizeXML", CheckState(v.anonymizeXml));
    WriteInt(kGeneral, "SkipAnonSQ", CheckState(v.skipAnonSQ));
    WriteInt(kGeneral, "SkipPixelSQ", CheckState(v.skipPixelSQ));
    WriteInt(kGeneral, "KeepMap", CheckState(v.keepMap));
    if (HasForbiddenInitialCharacter(v.initFileName)) return kSaveBadFileInitial;
    WriteText(kGeneral, "InitFileName", v.initFileName);
    WriteInt(kFilter, "IncludeSubfolder", CheckState(v.includeSubfolder));
    WriteText(kFilter, "IncludeFile", v.includeFile);
    WriteText(kFilter, "ExcludeFile", v.excludeFile);
    WriteText(kFilter, "IncludeFolder", v.includeFolder);
    WriteText(kFilter, "ExcludeFolder", v.excludeFolder);
    WriteInt(kGeneral, "JpegQuality", LeadingInteger(v.jpegQuality));
    if (HasForbiddenInitialCharacter(v.initFolderName)) return kSaveBadFolderInitial;
    WriteText(kGeneral, "InitFolderName", v.initFolderName);
    WriteInt(kGeneral, "AnonType", v.mode);
    if (v.mode == 0) {
        WriteText(kGeneral, "SourceFile", v.source);
        WriteText(kGeneral, "DestinationFile", v.destination);
    } else if (v.mode == 1) {
        // The slash goes into v as well as the store, so the caller can show the text that was
        // saved.
        v.source = WithFolderSlash(v.source);
        v.destination = WithFolderSlash(v.destination);
        WriteText(kGeneral, "SourcePath", v.source);
        WriteText(kGeneral, "DestinationPath", v.destination);
    }
    WriteInt(kGeneral, "DoNotWriteLog", CheckState(v.doNotWriteLog));
    return kSaveOk;
}

void SwitchPathMode(PathPageValues& v, int32_t mode) {
    // The old texts must be written before v.mode changes, since the old mode names their keys.
    // Choosing the current mode again writes nothing and reloads the stored pair over the texts in
    // v. AnonType itself is left to SavePathPage.
    if (v.mode != mode) {
        WriteText(kGeneral, v.mode == 0 ? "SourceFile" : "SourcePath", v.source);
        WriteText(kGeneral, v.mode == 0 ? "DestinationFile" : "DestinationPath", v.destination);
    }
    v.mode = mode;
    LoadModePaths(v);
}

DropResult DroppedPath(const std::string& path, int32_t mode) {
    DropResult r;
    std::error_code ec;
    // With an error code, a path that is missing or cannot be examined gives false and is handled
    // as a file.
    const bool folder = fs::is_directory(path, ec);
    if (mode == 0 && folder) {
        r.refusal = "Directory is not supported";
        return r;
    }
    r.accepted = true;
    r.text = path;
    if (mode == 1 && !folder) {
        const size_t slash = path.find_last_of('/');
        // "/data/a.dcm" gives "/data". For "/a.dcm" the slash is at 0 and one character is kept,
        // giving "/" instead of an empty text. A bare "a.dcm" has no folder part and gives an
        // empty text.
        r.text = slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
    }
    return r;
}
