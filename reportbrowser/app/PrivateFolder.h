// The program's private folder for the files a page is made of: one folder (mode 0700) with a
// unique name under $TMPDIR (else /tmp), removed with everything in it when the object goes.
// The folder holds a lock for as long as the program runs, so that a later start can tell the
// folders of a run that was killed (which hold the pages of reports, patient names included)
// and removes them.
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

    // Removes the folders under base that earlier runs of this user left: a folder named like
    // ours, owned by the user, whose lock nobody holds. Returns how many went.
    static int RemoveLeftFolders(const std::filesystem::path& base);

private:
    std::filesystem::path path_;
    int lock_ = -1;  // held open (and locked) while the folder is in use
};

// Copies a file to target through a temporary file in the target's folder renamed over it.
// False (target untouched) when the source cannot be read or the copy cannot be written.
bool CopyFileReplacing(const std::filesystem::path& source, const std::filesystem::path& target);
