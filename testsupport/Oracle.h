// Helpers for tests that compare with independent tools (DCMTK, tshark, ...).
// The setup script installs every such tool, so a missing tool is a failure, not a skip.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Full path of a tool on PATH, or empty.
std::string FindTool(const std::string& name);

// Fails the current test (ADD_FAILURE) when the tool is missing; returns whether it exists.
bool RequireTool(const std::string& name);

struct CommandResult {
    int exitCode = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs a program with arguments (no shell), capturing both streams.
CommandResult Run(const std::vector<std::string>& argv);
// Run, failing the current test (ADD_FAILURE) with the command's error output when it exits
// other than 0; returns whether it succeeded.
bool RunChecked(const std::vector<std::string>& argv);
// RunChecked of `ip <args>` (iproute2), for tests that build network namespaces.
bool Ip(const std::vector<std::string>& args);

// A fresh private temporary folder, removed when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string ReadFile(const std::filesystem::path& p);
void WriteFile(const std::filesystem::path& p, const std::string& bytes);

// One TCP stream as tshark follows it ("follow,tcp,raw"): node 0 is the side that opened it.
struct FollowedStream {
    std::string node0Address;  // "10.0.0.1:3000"
    uint16_t node0Port = 0;
    std::string node0;         // bytes node 0 sent
    std::string node1;
    int64_t missing = 0;       // bytes tshark reported missing in the capture
    bool found = false;        // tshark knew the stream
};
FollowedStream FollowTcpStream(const std::string& capture, int stream);

// Path of the checkout.
std::filesystem::path SourceDir();

bool IsRoot();

}  // namespace testsupport
