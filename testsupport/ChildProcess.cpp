/*
 * Spawns a program with its output sent to a log file, then follows it through waitpid and by
 * rereading that log. The state is pid_, which stays at -1 when nothing was started, and ended_,
 * which Running sets once it has collected the child's exit. WaitForLog relies on Running to
 * notice an early end, and the destructor signals and waits only for a child not yet collected.
 */
#include "testsupport/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "testsupport/Oracle.h"

extern char** environ;

namespace testsupport {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& log,
                           const std::vector<std::string>& extraEnvironment)
    : log_(log) {
    if (argv.empty()) return;
    // The spawn call takes writable char pointers, so the strings are copied. Pointers are taken
    // only once a vector is full, as growth could move its strings.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& arg : args) argp.push_back(arg.data());
    argp.push_back(nullptr);
    std::vector<std::string> envText = extraEnvironment;
    for (char** e = environ; *e != nullptr; ++e) envText.emplace_back(*e);
    std::vector<char*> env;
    for (std::string& text : envText) env.push_back(text.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Sharing one open file gives both streams a common offset, so neither overwrites the other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (::posix_spawnp(&pid_, args[0].c_str(), &actions, nullptr, argp.data(), env.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
    // A collected pid may already belong to another process, so it must not be signalled.
    if (pid_ <= 0 || ended_) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

bool ChildProcess::Running() {
    int status = 0;
    // With WNOHANG, waitpid answers 0 while the child runs. Its pid comes back only once, hence
    // the flag.
    if (pid_ > 0 && !ended_ && ::waitpid(pid_, &status, WNOHANG) == pid_) ended_ = true;
    return pid_ > 0 && !ended_;
}

bool ChildProcess::WaitForLog(const std::string& text, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
        if (ReadFile(log_).find(text) != std::string::npos) return true;
        if (ended_ || std::chrono::steady_clock::now() >= end) return false;
        // Once ended, the log is read one last time.
        if (!Running()) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace testsupport
