// The program's private folder for the files a page is made of: one folder (mode 0700) with a
// unique name under $TMPDIR (else /tmp), removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>

class PrivateFolder {
public:
    PrivateFolder();  // Path() is empty when the folder cannot be made
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }
    // Whether the path, resolved with its links, is a file inside the folder.
    bool Contains(const std::filesystem::path& path) const;

private:
    std::filesystem::path path_;
};

// Copies a file to target through a temporary file in the target's folder renamed over it.
// False (target untouched) when the source cannot be read or the copy cannot be written.
bool CopyFileReplacing(const std::filesystem::path& source, const std::filesystem::path& target);
