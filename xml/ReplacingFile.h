// A file written beside its target under a hidden temporary name and renamed over the target
// when complete, so that a failed write keeps an earlier file. Internal to the XML layer.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace xml::detail {

class ReplacingFile {
public:
    // Creates the temporary file (DomError with errno when it cannot); it takes the mode of an
    // existing target, else 0644.
    explicit ReplacingFile(const std::filesystem::path& path);
    // Removes the temporary file unless committed.
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    void Write(std::string_view bytes);
    // Syncs, closes and renames over the target.
    void Commit();

private:
    [[noreturn]] void Fail(int error);

    std::filesystem::path path_;
    std::string temp_;
    int fd_ = -1;
};

}  // namespace xml::detail
