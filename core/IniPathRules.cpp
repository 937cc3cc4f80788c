/*
 * Works on the strings alone and never asks the file system. Expanding and shortening mirror each
 * other: one puts the base folder or its drive in front, the other cuts it off. Both join and cut
 * without adding a separator, so baseDir must already end with one.
 */
#include "core/IniPathRules.h"

#include <cctype>

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The cast is needed because std::tolower is undefined for negative values, which bytes above 127
// have where char is signed.
char Lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (Lower(text[i]) != Lower(prefix[i])) return false;
    return true;
}

// "C:" at the start of the folder.
bool HasDrive(const std::string& folder) {
    return folder.size() >= 2 && std::isalpha(static_cast<unsigned char>(folder[0])) &&
           folder[1] == ':';
}

bool StartsWithBaseMarker(const std::string& value) {
    return value.size() >= 2 && value[0] == '.' && IsSeparator(value[1]);
}

}  // namespace

std::string IniExpandPath(const std::string& value, const std::string& baseDir) {
    if (StartsWithBaseMarker(value)) return baseDir + value.substr(2);
    // With base "C:\Prog\", "\Data" becomes "C:\Data", while "\\server\share" has a second
    // separator and stays a network path.
    if (HasDrive(baseDir) && !value.empty() && IsSeparator(value[0]) &&
        (value.size() == 1 || !IsSeparator(value[1])))
        return baseDir.substr(0, 2) + value;
    return value;
}

std::string IniShortenPath(const std::string& value, const std::string& baseDir) {
    // A path that differs from the base only in case returns here whole, so it does not reach the
    // drive rule below and keeps its drive letter.
    if (!baseDir.empty() && StartsWithNoCase(value, baseDir)) {
        // Only a beginning of the same case is replaced.
        if (value.compare(0, baseDir.size(), baseDir) != 0) return value;
        const std::string marker = baseDir.back() == '\\' ? ".\\" : "./";
        return marker + value.substr(baseDir.size());
    }
    // Three characters are compared, so "C:file", which has no separator after the colon, keeps
    // its drive.
    if (HasDrive(baseDir) && baseDir.size() >= 3 && StartsWithNoCase(value, baseDir.substr(0, 3)))
        return value.substr(2);
    return value;
}

std::string IniFolderOfFile(const std::string& filePath) {
    const size_t last = filePath.find_last_of("/\\");
    return last == std::string::npos ? std::string() : filePath.substr(0, last + 1);
}

// An empty folder gives "/", the root, not the current folder.
std::string IniWithTrailingSeparator(const std::string& folder) {
    if (!folder.empty() && IsSeparator(folder.back())) return folder;
    return folder + "/";
}

std::string IniDefaultPath(const std::string& programPath, bool programFolderWritable,
                           const std::string& xdgConfigHome, const std::string& home) {
    if (programPath.empty()) return {};
    const std::string folder = IniFolderOfFile(programPath);
    const std::string name = programPath.substr(folder.size());
    // Searching the name alone keeps a dot in a folder out of it: "/opt/v1.2/tool" has the stem
    // "tool".
    const size_t dot = name.find_last_of('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    if (programFolderWritable) return folder + stem + ".Ini";

    std::string config;
    if (!xdgConfigHome.empty() && xdgConfigHome[0] == '/')
        config = IniWithTrailingSeparator(xdgConfigHome);
    else
        config = IniWithTrailingSeparator(home) + ".config/";
    return config + stem + "/" + stem + ".Ini";
}
