/*
 * Claims a settings file by binding a Unix socket in the abstract namespace, under a name built
 * from the program, the user id and a hash of the resolved path. The bind itself is the claim,
 * since the kernel refuses a second socket of the same name; nothing listens or connects. The
 * object owns the descriptor, and closing it gives the claim up.
 */
#include "appframe/SingleInstance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace appframe {

namespace {

// 64-bit FNV-1a: the socket name must stay short, and only equal paths need equal names.
uint64_t PathHash(const std::string& text) {
    uint64_t hash = 1469598103934665603ull;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string ResolvedPath(const std::string& path) {
    std::error_code ec;
    // Works for a settings file that does not exist yet: the leading part that exists is resolved
    // and the rest is appended.
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
    return ec ? path : resolved.string();
}

}  // namespace

std::string SingleInstance::Name(const std::string& program, const std::string& settingsPath) {
    // Sixteen hexadecimal digits and the terminating NUL.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(PathHash(ResolvedPath(settingsPath))));
    return program + "-" + std::to_string(::getuid()) + "-" + hash;
}

std::optional<SingleInstance> SingleInstance::Claim(const std::string& program, const std::string& settingsPath) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return SingleInstance(-1);
    const std::string name = Name(program, settingsPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract name: a leading NUL, no file in any folder.
    const size_t length = std::min(name.size(), sizeof(address.sun_path) - 1);
    std::memcpy(address.sun_path + 1, name.data(), length);
    // An abstract name is delimited by the address length, not by a NUL, so passing the whole
    // structure's size would make the unused zeros part of the name.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) == 0) return SingleInstance(fd);
    // Saved first because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (error == EADDRINUSE) return std::nullopt;
    return SingleInstance(-1);
}

// The source is left with -1, so its destructor does not close the descriptor now owned here.
SingleInstance::SingleInstance(SingleInstance&& other) noexcept : socket_(other.socket_) { other.socket_ = -1; }

SingleInstance& SingleInstance::operator=(SingleInstance&& other) noexcept {
    if (this != &other) {
        if (socket_ >= 0) ::close(socket_);
        socket_ = other.socket_;
        other.socket_ = -1;
    }
    return *this;
}

SingleInstance::~SingleInstance() {
    if (socket_ >= 0) ::close(socket_);
}

std::string SecondInstanceText(const std::string& program, const std::string& settingsPath) {
    return program + " is already running with the settings " + ResolvedPath(settingsPath) +
           ".\nOnly one window may use them at a time: switch to the window that is open.";
}

}  // namespace appframe
