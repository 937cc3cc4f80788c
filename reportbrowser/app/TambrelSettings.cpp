/*
 * Wraps the process's single INI store, reading and writing one section. OpenSettings must run
 * before the reads and writes; with no store instance, reads give an empty string and writes do
 * nothing.
 */
#include "reportbrowser/app/TambrelSettings.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "core/CIniStore.h"
#include "core/ExpandEnvironmentPath.h"

namespace tambrel {

namespace {

constexpr const char* kSection = "General";

std::string ProgramBaseName() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // The stem drops the last extension, so "tambrel.bin" gives "tambrel"; an unreadable link
    // gives the same fixed name.
    return ec ? std::string("tambrel") : exe.stem().string();
}

}  // namespace

void OpenSettings(const std::string& u3Folder) {
    CIniStoreOptions options;
    options.missingKeyReadsEmpty = true;
    // A folder "/media/u3" gives "/media/u3/tambrel.Ini"; without a folder the path stays empty
    // and the store is opened with that.
    const std::string path = u3Folder.empty() ? std::string() : u3Folder + "/" + ProgramBaseName() + ".Ini";
    CIniStore::Open(1, path, options);
    if (CIniStore* store = CIniStore::GetInstance(); store != nullptr) store->SetShowErrors(0);
}

void CloseSettings() { CIniStore::Close(0); }

std::string ReadPath(const char* key) {
    std::string value;
    if (CIniStore* store = CIniStore::GetInstance(); store != nullptr) store->ReadString(kSection, key, &value, 1);
    ExpandEnvironmentPath(value);
    return value;
}

std::string ReadRaw(const char* key) {
    std::string value;
    if (CIniStore* store = CIniStore::GetInstance(); store != nullptr) store->ReadString(kSection, key, &value, 0);
    return value;
}

void WritePath(const char* key, const std::string& path) {
    if (CIniStore* store = CIniStore::GetInstance(); store != nullptr) store->WriteString(kSection, key, path, 1);
}

}  // namespace tambrel
