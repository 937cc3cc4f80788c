#include "pacswatch/app/ProbeLog.h"

#include <cstdio>
#include <system_error>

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
    std::snprintf(numbers, sizeof numbers, "%s,%u,%u,%d,%d,%d,", time, result.sent, result.received, result.minimum,
                  result.average, result.maximum);
    std::string line = kind == ProbeKind::Ping ? "Ping:" + FormatIp(entity.ip) + ","
                                               : "Echo:" + FormatIp(entity.ip) + "," + std::to_string(entity.port) + ",";
    return line + numbers + result.errorText.value_or("");
}

void WriteProbeLog(CAERecord& entity, const CProbeResult& result, ProbeKind kind, const std::filesystem::path& folder,
                   const std::tm& now) {
    if (entity.saveLog != 1) return;
    if (entity.sessionLogPath.empty()) entity.sessionLogPath = ProbeLogName(folder, entity.guid, now).string();
    const std::filesystem::path path(entity.sessionLogPath);
    // Header lines go into a new or empty file only: a run started in the same second as an
    // earlier one appends to its file as it stands.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    const bool header = ec || size == 0;
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) return;
    std::string text;
    if (header) text = std::string(kPingLogHeader) + "\r\n" + kEchoLogHeader + "\r\n";
    text += ProbeLogLine(kind, entity, result, LocalTime(result)) + "\r\n";
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
}

std::string StripTrailingSlashes(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::filesystem::path DefaultLogFolder(const std::filesystem::path& programFolder, const std::filesystem::path& dataHome) {
    std::error_code ec;
    std::filesystem::path folder = programFolder;
    if (std::filesystem::is_directory(programFolder / "log", ec)) folder = programFolder / "log";
    if (::access(folder.c_str(), W_OK) == 0) return folder;
    if (dataHome.empty()) return {};
    const std::filesystem::path fallback = dataHome / "orlinth" / "log";
    std::filesystem::create_directories(fallback, ec);
    if (std::filesystem::is_directory(fallback, ec)) return fallback;
    return {};
}
