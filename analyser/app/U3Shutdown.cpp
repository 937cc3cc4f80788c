/*
 * Looks for a marker file in the temporary folder and removes it in the same check, so that one
 * marker answers one start.
 */
#include "analyser/app/U3Shutdown.h"

#include <filesystem>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sondrel {

std::string U3MarkerPath() {
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    return ((ec ? std::filesystem::path("/tmp") : temp) / kU3MarkerName).string();
}

int CheckU3ShutdownMarker(const std::string& markerPath, std::time_t now, bool* existed) {
    if (existed != nullptr) *existed = false;
    struct stat st {};
    if (::lstat(markerPath.c_str(), &st) != 0) return 0;
    if (S_ISDIR(st.st_mode)) return 0;
    const bool link = S_ISLNK(st.st_mode);
    ::unlink(markerPath.c_str());
    if (link || !S_ISREG(st.st_mode)) return 0;
    if (existed != nullptr) *existed = true;
    // The status was read before the unlink, so the access time is still at hand: 9 seconds ago
    // gives 1, 10 gives 0, and a time ahead of now gives a negative difference, so 1.
    return now - st.st_atime < 10 ? 1 : 0;
}

void DeleteU3ShutdownMarker(const std::string& markerPath) {
    struct stat st {};
    if (::lstat(markerPath.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
    ::unlink(markerPath.c_str());
}

}  // namespace sondrel
