// The folder of the files a pass reads, kept open while its files follow each other, so that each
// file is opened by its name in the folder (openat) instead of by its whole path: the kernel then
// walks one name per file, not every folder above it.
//
//   SourceFolders folders;
//   std::string_view name;
//   const int at = folders.FolderOf("/src/D1/IMG1", name);   // a descriptor of /src/D1/, "IMG1"
//   const DcmOpenedFile opened(at, name);                     // at -1: opened by the path
//
// Its KEY: the file opened by its name in the descriptor is the file the whole path names. The
// descriptor is opened from the folder's own path (O_PATH | O_DIRECTORY, following links as the
// path's open follows them, needing what it needs: search permission) and replaced as soon as a
// file of another folder comes, so a file is reached through the folder its path reached when its
// folder's first file was opened; where the folder cannot be opened so, files are opened by path.
#pragma once

#include <string>
#include <string_view>

class SourceFolders {
public:
    SourceFolders() = default;
    ~SourceFolders();
    SourceFolders(const SourceFolders&) = delete;
    SourceFolders& operator=(const SourceFolders&) = delete;

    // The descriptor of the folder of path (all of it up to its last '/') with name set to the
    // rest; -1 with name the whole path where it has no folder part or no name, or where the
    // folder cannot be opened.
    int FolderOf(const std::string& path, std::string_view& name);
    void Close();

private:
    std::string folder_;  // the folder part of the path the descriptor was opened from
    int fd_ = -1;
};
