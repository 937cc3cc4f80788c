/*
 * Answers the picker's questions about typed paths from the file system, using error codes so that
 * a failed status query counts as "not a folder" or "nothing there". CheckFolderForOpen only
 * decides the next step; creating the folder is left to a separate call of CreateFolderPath.
 */
#include "appframe/FolderRules.h"

#include <cctype>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace appframe {

namespace {

std::string Lowered(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Uppered(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool IsLowerLetter(char c) { return std::islower(static_cast<unsigned char>(c)) != 0; }
bool IsUpperLetter(char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::string WithoutTrailingSlash(const std::string& text) {
    if (text.size() > 1 && text.back() == '/') return text.substr(0, text.size() - 1);
    return text;
}

bool IsExistingFolder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

std::optional<FolderCompletion> CompleteFolderName(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const size_t slash = text.rfind('/');
    // "/a/Do" gives parent "/a" and name "Do", "/Do" gives "/", and a bare "Do" searches the
    // current directory.
    const std::string parent = slash == std::string::npos ? std::string(".") : (slash == 0 ? std::string("/") : text.substr(0, slash));
    const std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
    const size_t h = last.size();
    if (h == 0) return std::nullopt;
    const std::string lastLower = Lowered(last);

    std::error_code ec;
    fs::directory_iterator it(parent, fs::directory_options::skip_permission_denied, ec);
    if (ec) return std::nullopt;
    int folders = 0;
    std::string name;
    for (const fs::directory_entry& entry : it) {
        const std::string n = entry.path().filename().string();
        if (n.size() < h || Lowered(n.substr(0, h)) != lastLower) continue;
        // Files sharing the prefix are passed over and do not make the match ambiguous.
        std::error_code dirEc;
        if (!entry.is_directory(dirEc)) continue;
        ++folders;
        name = n;
        // A second match settles it, so the rest of the directory is not read.
        if (folders > 1) return std::nullopt;
    }
    if (folders != 1) return std::nullopt;

    bool blankOrLower = false;
    for (char c : name) blankOrLower = blankOrLower || c == ' ' || IsLowerLetter(c);
    // "DOCS" becomes "Docs", while "MY DOCS" has a blank and stays as it is.
    if (!blankOrLower) name = name.substr(0, 1) + Lowered(name.substr(1));
    const char typedLast = text.back();
    // The prefixes matched without case, so a difference here is one of case only. Typing "DO"
    // turns "Docs" into "DOCS" and adds "CS"; typing "d" gives "docs".
    if (typedLast != name[h - 1]) name = IsUpperLetter(typedLast) ? Uppered(name) : Lowered(name);

    FolderCompletion result;
    result.text = text + name.substr(h);
    result.selectionStart = text.size();
    return result;
}

FolderOpenCheck CheckFolderForOpen(const std::string& text) {
    if (text.empty() || text == "/") return {FolderOpenStep::Accept, text};
    const std::string path = WithoutTrailingSlash(text);
    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    // Tested before exists(), which is true for folders as well.
    if (fs::is_directory(status)) return {FolderOpenStep::Accept, path};
    if (fs::exists(status)) return {FolderOpenStep::NotADirectory, path};
    return {FolderOpenStep::AskCreate, path};
}

bool CreateFolderPath(const std::string& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    // The result of create_directories is not used, because it is false for a folder that already
    // exists.
    return !ec && IsExistingFolder(path);
}

}  // namespace appframe
