/*
 * Keeps the settings of a remote capture server and asks that server for its devices. The settings
 * are split between an INI section and a separate password file, which loading prefers over an old
 * INI entry and saving replaces as a whole. Fetching works on the settings its caller passes in,
 * not on the stored ones, and can note the login for each named device for later use.
 */
#include "analyser/capture/RemoteInterface.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/CIniStore.h"

namespace capture {

namespace {

constexpr const char* kSection = "RemoteInterface";

std::string ReadText(CIniStore* ini, const char* key) {
    std::string value;
    if (ini != nullptr) ini->ReadString(kSection, key, &value);
    return value;
}

int32_t ReadNumber(CIniStore* ini, const char* key) {
    // Without a store, or when ReadInt returns anything but 1, the result is 0, which callers
    // cannot tell from a stored 0.
    int32_t value = 0;
    return ini != nullptr && ini->ReadInt(kSection, key, &value) == 1 ? value : 0;
}

}  // namespace

bool RemoteCaptureAvailable(const CWpcapLibrary& library) {
    // FetchRemoteDevices calls both pointers without testing them again, so it relies on this
    // check.
    return library.IsLoaded() && library.pcap_createsrcstr != nullptr && library.pcap_findalldevs_ex != nullptr;
}

std::string RemotePasswordPath() {
    // An empty XDG_CONFIG_HOME counts as unset: with HOME=/home/u the path is then
    // /home/u/.config/sondrel/private/remote-password. Without HOME it starts at .config in the
    // current directory.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    const std::filesystem::path base = xdg != nullptr && xdg[0] != 0 ? std::filesystem::path(xdg)
                                       : std::filesystem::path(home != nullptr ? home : ".") / ".config";
    return (base / "sondrel" / "private" / "remote-password").string();
}

RemoteSettings LoadRemoteSettings() {
    CIniStore* ini = CIniStore::GetInstance();
    // The value returned here is handed back after the last read; a return in between would leave
    // the thread's setting changed.
    const int32_t show = CIniStore::SetThreadShowErrors(0);
    RemoteSettings s;
    s.host = ReadText(ini, "Host");
    s.port = ReadText(ini, "Port");
    s.user = ReadText(ini, "Username");
    s.authentication = ReadNumber(ini, "Authentication");
    s.autoGet = ReadNumber(ini, "AutoGet");
    // A file that opens wins even when empty. Its bytes are taken untrimmed, so a trailing newline
    // would become part of the password.
    std::ifstream in(RemotePasswordPath(), std::ios::binary);
    if (in) s.password.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    else s.password = ReadText(ini, "Password");  // an older plain value: moved at the next save
    CIniStore::SetThreadShowErrors(show);
    return s;
}

bool SaveRemoteSettings(const RemoteSettings& s) {
    bool kept = true;
    const std::filesystem::path path = RemotePasswordPath();
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // Also catches a directory that could not be created, since ec is not looked at.
    if (chmod(path.parent_path().c_str(), 0700) != 0) kept = false;
    if (kept) {
        const std::string temp = path.string() + ".new";
        const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The mode given to open counts only for a new file, so fchmod also narrows a leftover one
        // before the password is written. A short write counts as failure.
        kept = fd >= 0 && fchmod(fd, 0600) == 0 &&
               write(fd, s.password.data(), s.password.size()) == static_cast<ssize_t>(s.password.size());
        if (fd >= 0 && close(fd) != 0) kept = false;
        // Renaming within one directory replaces the old file in one step, so the previous
        // password stays in place until the new one is completely written.
        if (kept) kept = std::rename(temp.c_str(), path.c_str()) == 0;
        if (!kept) unlink(temp.c_str());
    }
    if (CIniStore* ini = CIniStore::GetInstance()) {
        ini->WriteString(kSection, "Host", s.host);
        ini->WriteString(kSection, "Port", s.port);
        ini->WriteString(kSection, "Username", s.user);
        // The password never stays in the INI file, also when an older one held it.
        ini->WriteString(kSection, "Password", "");
        ini->WriteInt(kSection, "Authentication", s.authentication);
        ini->WriteInt(kSection, "AutoGet", s.autoGet);
    }
    return kept;
}

pcap_if_t* FetchRemoteDevices(CWpcapLibrary& library, const RemoteSettings& s,
                              std::map<std::string, CWinpcapCapture::RemoteCredentials>* credentials, std::string& error) {
    // Cleared first, so a null result with an empty error means that the call succeeded but listed
    // no devices.
    error.clear();
    if (!RemoteCaptureAvailable(library)) {
        error = "Remote capture is not available here: this system's capture library has no remote-capture functions.";
        return nullptr;
    }
    char source[PCAP_BUF_SIZE] = {};
    char text[PCAP_ERRBUF_SIZE] = {};
    if (library.pcap_createsrcstr(source, PCAP_SRC_IFREMOTE, s.host.c_str(), s.port.c_str(), nullptr, text) != 0) {
        error = text;
        return nullptr;
    }
    // pcap_rmtauth wants writable char pointers, hence the copies; they must outlive the
    // pcap_findalldevs_ex call.
    std::string user = s.user;
    std::string password = s.password;
    pcap_rmtauth auth{};
    auth.type = RPCAP_RMTAUTH_PWD;
    auth.username = user.data();
    auth.password = password.data();
    pcap_if_t* list = nullptr;
    if (library.pcap_findalldevs_ex(source, s.authentication != 0 ? &auth : nullptr, &list, text) != 0) {
        error = text;
        return nullptr;
    }
    if (list != nullptr && credentials != nullptr && s.authentication != 0) {
        for (pcap_if_t* d = list; d != nullptr; d = d->next) {
            if (d->name == nullptr) continue;
            credentials->emplace(d->name, CWinpcapCapture::RemoteCredentials{RPCAP_RMTAUTH_PWD, s.user, s.password});
        }
    }
    // The list still belongs to the library's allocator: the caller has to free it with
    // pcap_freealldevs.
    return list;
}

}  // namespace capture
