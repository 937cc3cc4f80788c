#include "deidentify/engine/run/FileCollector.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/TextFormat.h"
#include "deidentify/engine/stores/AnonymizationMap.h"

namespace fs = std::filesystem;

namespace {

// A folder tree deeper than this is not entered further (links to folders are not followed,
// but bind mounts and the like could still loop).
constexpr uint32_t kMaxFolderDepth = 256;

char FoldChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsDicomDirName(const std::string& name) { return FoldAsciiCase(name) == "dicomdir"; }

bool AnyMatches(const std::vector<std::string>& patterns, const std::string& name) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return MatchWildcard(p.c_str(), name.c_str(), true); });
}

// An entry's own type as the listing gave it (a link's, not its target's); none where the
// listing does not say, which the caller asks lstat for.
fs::file_type ListedType(unsigned char type) {
    switch (type) {
        case DT_LNK: return fs::file_type::symlink;
        case DT_DIR: return fs::file_type::directory;
        case DT_REG: return fs::file_type::regular;
        case DT_UNKNOWN: return fs::file_type::none;
        default: return fs::file_type::unknown;  // a FIFO, socket or device
    }
}

// A folder's entries (not "." and "..") in the order the listing gives them, each with its
// listed type where typed, else none. Read with readdir: a path object made and split for each
// entry cost more than the rest of the collection together. False (errno's error in ec) when
// the folder cannot be listed, or not to its end (what was read is kept).
bool ListFolder(const std::string& path, bool typed, std::vector<std::pair<std::string, fs::file_type>>& entries,
                std::error_code& ec) {
    struct Closer {
        void operator()(DIR* dir) const { closedir(dir); }
    };
    const std::unique_ptr<DIR, Closer> dir(opendir(path.c_str()));
    if (dir == nullptr) {
        ec.assign(errno, std::generic_category());
        return false;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) break;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        std::string text(name);
        const fs::file_type type =
            typed && path.size() + text.size() < PATH_MAX ? ListedType(entry->d_type) : fs::file_type::none;
        entries.emplace_back(std::move(text), type);
    }
    if (errno != 0) {
        ec.assign(errno, std::generic_category());
        return false;
    }
    return true;
}

}  // namespace

std::string SkippedEntryText(const std::string& path) {
    auto kind = [](const fs::file_status& st) -> const char* {
        switch (st.type()) {
            case fs::file_type::fifo: return "a FIFO";
            case fs::file_type::socket: return "a socket";
            case fs::file_type::block:
            case fs::file_type::character: return "a device";
            case fs::file_type::directory: return "a folder";
            case fs::file_type::regular: return "a file";
            default: return "an entry of another kind";
        }
    };
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(path, ec);
    if (ec) return "an entry that cannot be looked at (" + ec.message() + ")";
    if (!fs::is_symlink(own)) return std::string(kind(own)) + ", not a regular file";
    const fs::file_status target = fs::status(path, ec);
    if (target.type() == fs::file_type::not_found) return "a link whose target does not exist";
    if (ec) return "a link whose target cannot be read (" + ec.message() + ")";
    if (fs::is_directory(target)) return "a link to a folder (links to folders are not followed)";
    if (fs::is_regular_file(target)) return "a link to a file (links are not followed)";
    return std::string("a link to ") + kind(target) + ", not to a regular file";
}

bool MatchWildcard(const char* patternText, const char* nameText, bool ignoreCase) {
    if (patternText == nullptr) return true;
    if (nameText == nullptr) return false;
    std::string pattern = Trimmed(patternText);
    const std::string name = Trimmed(nameText);
    if (pattern.empty()) return true;
    if (name.empty()) return false;
    if (pattern.back() == '.') {
        if (name.find('.') != std::string::npos) return false;
        while (!pattern.empty() && pattern.back() == '.') pattern.pop_back();
    }
    size_t p = 0;
    size_t n = 0;
    bool star = false;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            ++p;
            if (p == pattern.size()) return true;
            star = true;
            continue;
        }
        if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            ++n;
            continue;
        }
        const bool equal = p < pattern.size() &&
                           (ignoreCase ? FoldChar(pattern[p]) == FoldChar(name[n]) : pattern[p] == name[n]);
        if (equal) {
            ++p;
            ++n;
            star = false;
        } else if (star) {
            ++n;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::string KeptSuffix(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    const std::string suffix = name.substr(dot);
    const std::string folded = FoldAsciiCase(suffix);
    for (const char* kept : {".dcm", ".dic", ".dicom", ".ima", ".img", ".xml"}) {
        if (folded == kept) return suffix;
    }
    return {};
}

std::string MakeNewFileName(const RunParameters& parameters, const std::string& name, int32_t counter) {
    if (IsDicomDirName(name) || parameters.modifyFileName == 0) return name;
    return FormatText("%s%d%s", parameters.initFileName.c_str(), counter, KeptSuffix(name).c_str());
}

std::string MakeNewFolderName(const RunParameters& parameters, const std::string& name, int32_t counter) {
    if (parameters.modifyFolderName == 0) return name;
    return FormatText("%s%d", parameters.initFolderName.c_str(), counter);
}

std::vector<std::string> SplitFilter(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

namespace {

CollectedFolder CopyFolder(const CollectedFolder& folder, CollectedFiles::StoreCopies& copies) {
    CollectedFolder copy;
    copy.name = folder.name;
    copy.newName = folder.newName;
    copy.files = folder.files.CopiedWith(copies);
    copy.walk = folder.walk;
    copy.subFolders.reserve(folder.subFolders.size());
    for (const CollectedFolder& sub : folder.subFolders) copy.subFolders.push_back(CopyFolder(sub, copies));
    return copy;
}

}  // namespace

CollectedFolder CopyCollectedTree(const CollectedFolder& root) {
    CollectedFiles::StoreCopies copies;
    return CopyFolder(root, copies);
}

int32_t CFileCollector::Collect() {
    root_ = CollectedFolder{};
    files_ = std::make_shared<CollectedFileStore>(listBudget_);
    root_.files = CollectedFiles(files_);
    unreachable_.clear();
    skipped_.clear();
    excluded_ = 0;
    root_.newName = parameters_.destination;
    if (parameters_.isFileMode != 0) {
        const size_t s = parameters_.source.rfind('/');
        root_.name = s == std::string::npos ? std::string() : parameters_.source.substr(0, s + 1);
        CollectedFile file;
        file.name = s == std::string::npos ? parameters_.source : parameters_.source.substr(s + 1);
        const size_t d = parameters_.destination.rfind('/');
        root_.newName = d == std::string::npos ? std::string() : parameters_.destination.substr(0, d + 1);
        file.newName = d == std::string::npos ? parameters_.destination : parameters_.destination.substr(d + 1);
        root_.files.push_back(file);
        return 1;
    }
    root_.name = parameters_.source;
    std::string source = parameters_.source;
    if (source.empty()) return 0;
    if (source.size() > 1 && source.back() == '/') source.pop_back();
    includeFile_ = SplitFilter(parameters_.includeFile);
    excludeFile_ = SplitFilter(parameters_.excludeFile);
    includeFolder_ = SplitFilter(parameters_.includeFolder);
    excludeFolder_ = SplitFilter(parameters_.excludeFolder);
    return ScanFolder(source, root_, 0);
}

int32_t CFileCollector::ScanFolder(const std::string& pathText, CollectedFolder& folder, uint32_t depth) {
    folder.files.clear();
    folder.subFolders.clear();
    const std::string path = pathText.empty() || pathText.back() != '/' ? pathText + "/" : pathText;
    // Each entry with its own type (a link's, not its target's: a link is neither entered nor
    // read), from the listing where the file system keeps it there, so that a folder of n files
    // costs no n lookups. Its KEY: the listing's type is taken only where lstat would have given
    // the same, so the files, their numbers and what is unreachable stay those of an lstat of
    // every entry: the folder can be searched (lstat needs that) and the entry's path is not too
    // long for lstat; anything else is looked at with lstat as before (none).
    const bool listedTypes = faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
    std::vector<std::pair<std::string, fs::file_type>> entries;
    std::error_code ec;
    if (!ListFolder(path, listedTypes, entries, ec)) {
        // Nothing or only part of the folder was listed: what is missing is not collected.
        unreachable_.push_back({pathText, ec.message()});
        if (entries.empty()) return 0;
    }
    std::sort(entries.begin(), entries.end());
    int32_t counter = 0;
    int32_t added = 0;
    uint64_t walked = 0;  // of the files added, those a folder run's walk numbers (CollectedFolder::walk)
    std::vector<std::string> folders;
    for (auto& [name, type] : entries) {
        if (type == fs::file_type::none) {
            struct stat st {};
            if (lstat((path + name).c_str(), &st) != 0) {
                unreachable_.push_back({path + name, std::generic_category().message(errno)});
                continue;
            }
            type = S_ISDIR(st.st_mode) ? fs::file_type::directory
                   : S_ISREG(st.st_mode) ? fs::file_type::regular
                                         : fs::file_type::unknown;
        }
        if (type == fs::file_type::directory) {
            if ((!excludeFolder_.empty() && AnyMatches(excludeFolder_, name)) ||
                (!includeFolder_.empty() && !AnyMatches(includeFolder_, name))) {
                ++excluded_;
                continue;
            }
            folders.push_back(name);
            continue;
        }
        if ((!excludeFile_.empty() && AnyMatches(excludeFile_, name)) ||
            (!includeFile_.empty() && !AnyMatches(includeFile_, name))) {
            ++excluded_;
            continue;
        }
        // Every file the filters take uses up its number, as a foreign file, an XML file or a
        // DICOMDIR does. Links, FIFOs, sockets and devices are not read, and not left out unsaid.
        ++counter;
        if (type != fs::file_type::regular) {
            skipped_.push_back({path + name, SkippedEntryText(path + name)});
            continue;
        }
        folder.files.push_back(CollectedFile{name, MakeNewFileName(parameters_, name, counter), 0});
        ++added;
        if (!IsDicomDirName(name)) ++walked;
    }
    uint64_t walkedBelow = walked;
    if (parameters_.includeSubfolder != 0) {
        for (const std::string& name : folders) {
            if (depth >= kMaxFolderDepth) {
                unreachable_.push_back({path + name, "Folders nested too deep"});
                continue;
            }
            ++counter;
            CollectedFolder sub;
            sub.files = CollectedFiles(files_);
            sub.name = name;
            sub.newName = MakeNewFolderName(parameters_, name, counter);
            added += ScanFolder(path + name, sub, depth + 1);
            walkedBelow += sub.walk.all;
            folder.subFolders.push_back(std::move(sub));
        }
    }
    folder.walk = {walked, walkedBelow, folder.files.size(), folder.subFolders.size()};
    return added;
}
