// A program run as a child process for a test, its standard output and error in a log file;
// ended with SIGTERM and waited for when the object goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
public:
    // argv[0] is looked up on PATH; `extraEnvironment` ("NAME=value") goes before the caller's.
    ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log,
                 const std::vector<std::string>& extraEnvironment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::filesystem::path& log() const { return log_; }
    // Waits (bounded) until the log holds `text`; false when the time runs out or the child ends.
    bool WaitForLog(const std::string& text, std::chrono::milliseconds limit);
    // Whether it was started and has not ended yet.
    bool Running();

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    std::filesystem::path log_;
};

}  // namespace testsupport
