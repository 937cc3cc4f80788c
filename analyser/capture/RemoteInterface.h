// Capture devices of a remote capture server (the capture library's remote protocol, passive
// mode), and where the remote password is kept: never in the INI file, but in a file only the
// user can read ($XDG_CONFIG_HOME/sondrel/private/remote-password).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "analyser/capture/CWinpcapCapture.h"

namespace capture {

struct RemoteSettings {
    std::string host;
    std::string port;
    std::string user;
    std::string password;
    int32_t authentication = 0;
    int32_t autoGet = 0;
};

// Whether the library can list a remote server's devices.
bool RemoteCaptureAvailable(const CWpcapLibrary& library);

// [RemoteInterface] of the INI store and the password file (an old plain Password value of the
// INI file is used when there is no password file).
RemoteSettings LoadRemoteSettings();
// Writes [RemoteInterface] without the password, and the password to its file; false when the
// password could not be kept.
bool SaveRemoteSettings(const RemoteSettings& settings);
// The password file's path.
std::string RemotePasswordPath();

// The server's devices, or null with the library's text in error. With credentials and
// Authentication set, every named device gets its credentials (an existing entry stays).
pcap_if_t* FetchRemoteDevices(CWpcapLibrary& library, const RemoteSettings& settings,
                              std::map<std::string, CWinpcapCapture::RemoteCredentials>* credentials, std::string& error);

}  // namespace capture
