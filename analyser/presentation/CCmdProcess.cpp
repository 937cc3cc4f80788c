#include "analyser/presentation/CCmdProcess.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

bool EqualsNoCase(const std::string& a, const char* b) {
    const size_t n = std::char_traits<char>::length(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Why an entry of a folder that is neither a regular file nor a folder is passed over.
std::string SkipReason(const fs::file_status& own, const fs::path& path) {
    auto kind = [](const fs::file_status& st) -> const char* {
        switch (st.type()) {
            case fs::file_type::fifo: return "a FIFO";
            case fs::file_type::socket: return "a socket";
            case fs::file_type::block:
            case fs::file_type::character: return "a device";
            case fs::file_type::directory: return "a folder";
            default: return "an entry of another kind";
        }
    };
    if (!fs::is_symlink(own)) return std::string(kind(own)) + ", not a regular file";
    std::error_code ec;
    const fs::file_status target = fs::status(path, ec);
    if (target.type() == fs::file_type::not_found) return "a link whose target does not exist";
    if (ec) return "a link whose target cannot be read (" + ec.message() + ")";
    if (fs::is_directory(target)) return "a link to a folder (links to folders are not followed)";
    return std::string("a link to ") + kind(target) + ", not to a regular file";
}

void CollectFilesBelow(const fs::path& folder, std::vector<std::string>& files, int32_t depthLeft,
                       std::vector<std::string>* unreadable, std::vector<std::string>* skipped) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    std::vector<fs::directory_entry> entries;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) entries.push_back(*it);
    if (ec) {
        if (unreadable != nullptr) unreadable->push_back(folder.string() + ": " + ec.message());
        if (entries.empty()) return;
    }
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path().filename() < b.path().filename(); });
    for (const fs::directory_entry& entry : entries) {
        const fs::file_status own = entry.symlink_status(ec);
        if (ec) {
            if (skipped != nullptr) skipped->push_back(entry.path().string() + ": " + ec.message());
            continue;
        }
        if (fs::is_directory(own)) {
            if (depthLeft > 0) {
                CollectFilesBelow(entry.path(), files, depthLeft - 1, unreadable, skipped);
            } else if (unreadable != nullptr) {
                unreadable->push_back(entry.path().string() + ": nested too deep");
            }
            continue;
        }
        // A link counts when it leads to a regular file; links to folders are not followed.
        if (fs::is_regular_file(entry.status(ec)) && !ec) {
            files.push_back(entry.path().string());
        } else if (skipped != nullptr) {
            skipped->push_back(entry.path().string() + ": " + SkipReason(own, entry.path()));
        }
    }
}

}  // namespace

CCmdProcess::CCmdProcess() = default;
CCmdProcess::~CCmdProcess() = default;

int32_t CCmdProcess::SwitchCodeOf(const std::string& name) {
    if (EqualsNoCase(name, "s")) return SwitchBatch;
    if (EqualsNoCase(name, "v")) return SwitchVerbose;
    if (EqualsNoCase(name, "et")) return SwitchExportText;
    if (name == "ed") return SwitchExportDvt;
    if (EqualsNoCase(name, "em")) return SwitchExportMergeDpm;
    if (name == "i") return SwitchInput;
    if (name == "o") return SwitchOutput;
    return SwitchOther;
}

void CCmdProcess::ParseParam(const char* param, bool isSwitch, bool /*isLast*/) {
    const std::string text = param == nullptr ? std::string() : std::string(param);
    if (!isSwitch) {
        if (fileName.empty()) fileName = text;
        plainCount = plainCount <= 0 ? 1 : plainCount + 1;
        if (plainCount == 1) {
            if (lastSwitch == SwitchInput) inputPath = text;
            if (lastSwitch == SwitchOutput) outputPath = text;
        }
        return;
    }
    lastSwitch = SwitchCodeOf(text);
    plainCount = -1;
    switch (lastSwitch) {
    case SwitchBatch: batch = 1; break;
    case SwitchVerbose: verbose = 1; break;
    case SwitchExportText: exportText = 1; break;
    case SwitchExportDvt: exportDvt = 1; break;
    case SwitchExportMergeDpm: exportMergeDpm = 1; break;
    default: break;
    }
}

void CCmdProcess::ParseCommandLine(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i] == nullptr ? std::string() : std::string(argv[i]);
        const bool last = i == argc - 1;
        if (!arg.empty() && arg[0] == '-') {
            if (SwitchCodeOf(arg.substr(1)) == SwitchOther) unknownSwitches.push_back(arg);
            ParseParam(arg.c_str() + 1, true, last);
        } else if (!arg.empty() && arg[0] == '/' && SwitchCodeOf(arg.substr(1)) != SwitchOther) {
            ParseParam(arg.c_str() + 1, true, last);
        } else {
            ParseParam(arg.c_str(), false, last);
        }
    }
}

int32_t CreateDirectoryChain(const std::string& path) {
    if (path.empty()) return 0;
    std::error_code ec;
    const fs::path p(path);
    if (p == p.root_path()) return 1;
    fs::create_directories(p, ec);
    return fs::is_directory(p, ec) ? 1 : 0;
}

void CollectFiles(const std::string& folder, std::vector<std::string>& files, int32_t maxDepth,
                  std::vector<std::string>* unreadable, std::vector<std::string>* skipped) {
    CollectFilesBelow(fs::path(folder), files, maxDepth, unreadable, skipped);
}
