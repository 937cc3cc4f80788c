/*
 * Empties a folder depth first, skipping entries that fail; a final emptiness check, not the
 * removals, decides the result.
 */
#include "analyser/app/GatewayFolder.h"

#include <system_error>

namespace fs = std::filesystem;

namespace sondrel {

namespace {

constexpr int kMaxDepth = 256;

// Removes everything below the folder; the folder itself stays.
void RemoveEntries(const fs::path& folder, int depth) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path entry = it->path();
        std::error_code statusError;
        // Does not follow links, so a link to a folder is not descended into and its target keeps
        // its contents.
        const fs::file_status status = fs::symlink_status(entry, statusError);
        if (statusError) continue;
        if (fs::is_directory(status)) {
            // A folder left here keeps its parents from being removed, so EmptyFolder returns
            // false.
            if (depth >= kMaxDepth) continue;
            RemoveEntries(entry, depth + 1);
        }
        std::error_code removeError;
        fs::remove(entry, removeError);  // a link: the link itself
    }
}

}  // namespace

bool IsExistingFolder(const fs::path& folder) {
    std::error_code ec;
    return !folder.empty() && fs::is_directory(folder, ec);
}

bool IsEmptyFolder(const fs::path& folder) {
    std::error_code ec;
    if (!IsExistingFolder(folder)) return false;
    fs::directory_iterator it(folder, ec);
    // A failed open also yields the end iterator; ec tells it from an empty folder.
    return !ec && it == fs::directory_iterator();
}

bool EmptyFolder(const fs::path& folder) {
    if (!IsExistingFolder(folder)) return false;
    RemoveEntries(folder, 0);
    return IsEmptyFolder(folder);
}

}  // namespace sondrel
