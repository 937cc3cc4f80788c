/*
 * Holds an exclusive flock on a file named after the running executable for the object's lifetime;
 * the constructor throws when it cannot.
 */
#include "appframe/testkit/ProgramSettingsLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace appframe::testkit {

ProgramSettingsLock::ProgramSettingsLock() {
    // One lock file per test program, beside it as its settings are.
    const std::string path = std::filesystem::read_symlink("/proc/self/exe").string() + ".settings.lock";
    // Closed on exec: a descriptor inherited by a started program would keep the lock held after
    // this one is closed.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    // A signal can interrupt the wait, which then starts again.
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd_);
            throw std::runtime_error("cannot lock " + path);
        }
    }
}

ProgramSettingsLock::~ProgramSettingsLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace appframe::testkit
