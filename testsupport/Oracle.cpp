/*
 * Runs command-line tools for tests and turns what they print into data or test failures. Run does
 * the process work: it forks, drains both output pipes and collects the exit code. RunChecked and
 * Ip build on it and report a failed command to gtest, while FollowTcpStream parses the text
 * tshark prints. The rest are small helpers for files, folders and the environment.
 */
#include "testsupport/Oracle.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

std::string FindTool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::stringstream ss(dirs);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        // An empty PATH entry traditionally means the current folder; it is not searched here.
        if (dir.empty()) continue;
        std::filesystem::path candidate = std::filesystem::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

bool RequireTool(const std::string& name) {
    if (FindTool(name).empty()) {
        ADD_FAILURE() << "oracle tool '" << name << "' is missing; run tools/setup.sh";
        return false;
    }
    return true;
}

CommandResult Run(const std::vector<std::string>& argv) {
    // The exit code starts at -1, which is what callers get for an empty argv or when a pipe
    // cannot be made.
    CommandResult result;
    if (argv.empty()) return result;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0) return result;
    if (pipe(errPipe) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return result;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        close(outPipe[1]);
        close(errPipe[1]);
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers and buffered output copied
        // from the parent, and 127 is the shell's code for a command not found.
        _exit(127);
    }
    // The parent must drop its write ends, or the reads below would never see the end of the
    // output.
    close(outPipe[1]);
    close(errPipe[1]);
    // Both pipes are polled together: reading one to its end first could hang on a child blocked
    // by the other one being full.
    std::array<pollfd, 2> fds{{{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}}};
    int open = 2;
    std::array<char, 65536> buf{};
    while (open > 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed write end may show up as POLLHUP alone, so that also leads to a read, which
            // returns 0 at the end.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf.data(), buf.size());
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf.data(), static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips entries with a negative descriptor, so the other pipe can go on
                // alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal has no exit code and gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool RunChecked(const std::vector<std::string>& argv) {
    const CommandResult r = Run(argv);
    if (r.exitCode == 0) return true;
    std::string command;
    for (const std::string& a : argv) command += (command.empty() ? "" : " ") + a;
    ADD_FAILURE() << command << " exited with " << r.exitCode << ": " << r.err;
    return false;
}

bool Ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunChecked(argv);
}

TempDir::TempDir() {
    // mkdtemp replaces the X characters in place, so the string must be writable and afterwards
    // holds the real path.
    std::string tmpl = (std::filesystem::temp_directory_path() / "suite-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // The error code keeps remove_all from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::filesystem::path& p) {
    // A file that cannot be opened reads as an empty string, so ChildProcess::WaitForLog just
    // keeps polling.
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

namespace {

std::string Unhex(const std::string& hex) {
    std::string out;
    // Two digits make one byte: "4a00" gives 0x4A and 0x00. A single digit left at the end is
    // dropped.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

}  // namespace

FollowedStream FollowTcpStream(const std::string& capture, int stream) {
    FollowedStream f;
    auto r = Run({"tshark", "-r", capture, "-q", "-z", "follow,tcp,raw," + std::to_string(stream)});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    bool data = false;
    const std::regex missing(R"(\[(\d+) bytes missing in capture file\])");
    while (std::getline(lines, line)) {
        if (line.rfind("Node 0: ", 0) == 0) {
            f.node0Address = line.substr(8);
            f.node0Port = static_cast<uint16_t>(std::stoul(line.substr(line.rfind(':') + 1)));
        }
        if (line.rfind("Node 1: ", 0) == 0) {
            // Data lines are taken only after this heading, which also marks the stream as found.
            data = f.found = true;
            continue;
        }
        if (!data || line.empty() || line.rfind("====", 0) == 0) continue;
        // tshark indents what node 1 sent with a tab; the tab is removed before decoding.
        const bool second = line[0] == '\t';
        const std::string bytes = Unhex(second ? line.substr(1) : line);
        std::smatch m;
        // A gap notice comes hex-encoded like the data, possibly with a NUL at its end. "[100
        // bytes missing in capture file]" adds 100 to missing and nothing to either side's bytes.
        const std::string trimmed = !bytes.empty() && bytes.back() == '\0' ? bytes.substr(0, bytes.size() - 1) : bytes;
        if (std::regex_match(trimmed, m, missing)) {
            f.missing += std::stoll(m[1]);
            continue;
        }
        (second ? f.node1 : f.node0) += bytes;
    }
    return f;
}

std::filesystem::path SourceDir() { return SUITE_SOURCE_DIR; }

bool IsRoot() { return geteuid() == 0; }

}  // namespace testsupport
