/*
 * Tests whether a folder can take logs by really creating a file in it, and creates the folder on
 * request; both report the system's reason through why.
 */
#include "pacswatch/app/LogFolderCheck.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

LogFolderState CheckLogFolder(const fs::path& folder, std::string& why) {
    why.clear();
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (!fs::exists(status)) return LogFolderState::Missing;
    if (!fs::is_directory(status)) return LogFolderState::NotFolder;
    // A file made and removed again: permissions alone do not tell (read-only mounts, root).
    std::string probe = (folder / ".orlinth-write-XXXXXX").string();
    // mkstemp replaces the X's in probe itself, so the unlink below removes exactly the file made
    // here.
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) {
        why = std::strerror(errno);
        return LogFolderState::NotWritable;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return LogFolderState::Usable;
}

bool CreateLogFolder(const fs::path& folder, std::string& why) {
    std::error_code error;
    fs::create_directories(folder, error);
    // The error decides, not the return value, which is also false when the folder already exists.
    if (error) {
        why = error.message();
        return false;
    }
    why.clear();
    return true;
}
