/*
 * Appends probe results as text lines to an entity's session log and picks the default folder for
 * such logs. WriteProbeLog names the file at the first result and keeps the path in the entity, so
 * later results reach the same file until that path is cleared. The file is opened and closed for
 * each result, and a failed system call comes back as its error text.
 */
#include "pacswatch/app/ProbeLog.h"

#include <cstdio>
#include <system_error>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pacswatch/app/ProbeScore.h"

std::filesystem::path ProbeLogName(const std::filesystem::path& folder, const ProbeGuid& guid, const std::tm& local) {
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%y%m%d%H%M%S", &local);
    return folder / (FormatGuid(guid) + "-" + stamp + ".log");
}

std::string ProbeLogLine(ProbeKind kind, const CAERecord& entity, const CProbeResult& result, const std::tm& local) {
    char time[32];
    std::strftime(time, sizeof time, "%Y-%m-%d %H:%M:%S", &local);
    char numbers[160];
    // The numbers end with a comma because the message follows as the last field. It is free text
    // and is not quoted, so a comma inside it shifts no earlier field.
    std::snprintf(numbers, sizeof numbers, "%s,%u,%u,%d,%d,%d,", time, result.sent, result.received, result.minimum,
                  result.average, result.maximum);
    std::string line = kind == ProbeKind::Ping ? "Ping:" + FormatIp(entity.ip) + ","
                                               : "Echo:" + FormatIp(entity.ip) + "," + std::to_string(entity.port) + ",";
    return line + numbers + result.errorText.value_or("");
}

std::string WriteProbeLog(CAERecord& entity, const CProbeResult& result, ProbeKind kind,
                          const std::filesystem::path& folder, const std::tm& now) {
    if (entity.saveLog != 1) return {};
    // The path is stored before the file is opened: after a failed open the next result tries the
    // same file again instead of starting another. `now` serves just for this name; the line
    // carries the result's own time.
    if (entity.sessionLogPath.empty()) entity.sessionLogPath = ProbeLogName(folder, entity.guid, now).string();
    const int fd = ::open(entity.sessionLogPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return std::strerror(errno);
    // Header lines go into a new or empty file only: a run started in the same second as an
    // earlier one appends to its file as it stands.
    struct stat before {};
    const bool sized = ::fstat(fd, &before) == 0;
    std::string text;
    if (sized && before.st_size == 0) text = std::string(kPingLogHeader) + "\r\n" + kEchoLogHeader + "\r\n";
    text += ProbeLogLine(kind, entity, result, LocalTime(result)) + "\r\n";
    int error = 0;
    // One write may take just part of the text, so the loop goes on from where it stopped. An
    // interrupted call is repeated, and a call that takes nothing counts as a full disk, since
    // repeating it could loop forever.
    for (size_t written = 0; written < text.size();) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : ENOSPC;
            break;
        }
        written += static_cast<size_t>(n);
    }
    if (error != 0 && sized && S_ISREG(before.st_mode)) (void)::ftruncate(fd, before.st_size);  // whole lines only
    // Closing can report a write error that was held back until then. An earlier error is kept, as
    // it is nearer the cause.
    if (::close(fd) != 0 && error == 0) error = errno;
    return error != 0 ? std::string(std::strerror(error)) : std::string();
}

std::string StripTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::filesystem::path DefaultLogFolder(const std::filesystem::path& programFolder, const std::filesystem::path& dataHome) {
    std::error_code ec;
    std::filesystem::path folder = programFolder;
    // Where a "log" folder exists it alone is tested: if it is not writable, the program folder
    // itself is not tried and the search moves on to dataHome.
    if (std::filesystem::is_directory(programFolder / "log", ec)) folder = programFolder / "log";
    if (::access(folder.c_str(), W_OK) == 0) return folder;
    if (dataHome.empty()) return {};
    const std::filesystem::path fallback = dataHome / "orlinth" / "log";
    std::filesystem::create_directories(fallback, ec);
    if (std::filesystem::is_directory(fallback, ec)) return fallback;
    return {};
}
