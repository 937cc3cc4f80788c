// A file that replay logs and burst files are appended to: created when absent, opened without
// following a symbolic link at its name, every write checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace capture {

class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile() { (void)Close(); }
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    // False (errno set) when the file cannot be opened or created.
    [[nodiscard]] bool Open(const std::string& path);
    // Appends every byte; false (errno set) when the system took fewer.
    [[nodiscard]] bool Write(const uint8_t* bytes, size_t length);
    // False when the close reported a failure; nothing to do when not open.
    bool Close();

private:
    int fd_ = -1;
};

}  // namespace capture
