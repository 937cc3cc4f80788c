/*
 * Checks folder paths element by element and makes missing levels from the top down. CheckFolder
 * first runs ValidateFolderPath in its check-only mode, so a malformed path creates nothing and
 * raises no question. The creating pass follows only when the folder is absent.
 */
#include "deidentify/engine/run/FolderChecks.h"

#include <sys/stat.h>

#include <cerrno>

#include "core/DcmMessageBox.h"
#include "core/TextFormat.h"

namespace {

// stat follows links, so a link to a folder counts as one; a failed stat reads as false.
bool IsFolder(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int32_t IsValidFolderName(const std::string& name) {
    if (name.empty() || name.size() > kMaxFolderName) return 0;
    auto edge = [](char c) { return c == '\t' || c == ' ' || c == '.'; };
    // The dot test also rejects "." and "..", so a path cannot climb upwards.
    if (edge(name.front()) || edge(name.back())) return 0;
    return name.find_first_of("\"*/:<>?\\|") == std::string::npos ? 1 : 0;
}

int32_t ValidateFolderPath(const std::string& path, int32_t checkOnly) {
    if (path.empty() || path.size() > kMaxFolderPath) return 1;
    if (path.front() != '/') return 1;
    if (path == "/") return 0;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        // "/a/" comes round again with start 3, its size; "/a" leaves start 3 beyond size 2 and
        // ends the loop.
        if (end == path.size() && start == path.size()) return 1;  // ends in "/"
        const std::string element = path.substr(start, end - start);
        if (IsValidFolderName(element) == 0) return 1;
        if (checkOnly == 0) {
            const std::string level = path.substr(0, end);
            // Upper levels usually exist already, hence EEXIST passes; IsFolder then refuses a
            // plain file of that name. Levels made before a failure stay.
            if (mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) return 2;
            if (!IsFolder(level)) return 2;
        }
        start = end + 1;
    }
    return 0;
}

int32_t CheckFolder(const std::string& path, int32_t ask) {
    int32_t r = ValidateFolderPath(path, 1);
    if (r == 0) {
        if (IsFolder(path)) return 0;
        if (ask != 0) {
            const std::string question = FormatText(
                "The folder:\n\n%s\n\ndoes not exist. Do you want the folder to be created?", path.c_str());
            if (DcmMessageBox("", question, DcmMbYesNo | DcmMbIconQuestion) != DcmIdYes) return -1;
        }
        r = ValidateFolderPath(path, 0);
        if (r == 0) return 0;
    }
    // The check-only pass fails only with 1, the creating pass with 2.
    const std::string text =
        r == 1 ? FormatText("The folder:\n\n%s\n\nis invalid. Please reenter.", path.c_str())
               : FormatText("The folder:\n\n%s\n\ncan not be created. Please double check.", path.c_str());
    DcmMessageBox("", text, DcmMbOk | DcmMbIconWarning);
    return r;
}

int32_t EnsureFolder(std::string path, int32_t ask) {
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    return CheckFolder(path, ask) == 0 ? 1 : 0;
}
