// The folders of a run's destination, made and opened one level at a time from the destination's
// own descriptor: mkdirat, then openat with O_NOFOLLOW | O_DIRECTORY. A link planted in the
// destination while the run makes its folders is never followed: the run's files are written
// through the descriptor of the folder they belong in, never through the folder's path.
//
//   DestinationFolders folders;
//   if (!folders.Open("/data/out")) ...                  // errno says why
//   std::string reason;
//   std::string through = folders.Reach("/data/out/SE1", reason);   // "/proc/self/fd/7", or "" and reason
//   write JoinPath(through, name) ...
#pragma once

#include <string>

class DestinationFolders {
public:
    DestinationFolders() = default;
    ~DestinationFolders();
    DestinationFolders(const DestinationFolders&) = delete;
    DestinationFolders& operator=(const DestinationFolders&) = delete;

    // Opens the destination folder itself (an absolute path; a link there is the user's choice
    // and is followed once, here). False with errno when it is no folder that can be opened, or
    // when the system gives no way to reach a folder by its descriptor (/proc/self/fd).
    bool Open(const std::string& root);
    void Close();
    bool IsOpen() const { return root_ >= 0; }

    // The path that reaches the folder through its descriptor, the folder being the destination
    // or below it: each missing level made (mode 0777 less the umask) and each level opened from
    // its parent's descriptor, never following a link. A folder outside the destination is given
    // back as it is. "" with the reason (and the level) when a level cannot be made or opened.
    std::string Reach(const std::string& folder, std::string& reason);
    // The descriptor of the folder the last Reach gave a path through (the destination's or the
    // folder's; the folders keep it open until the next Reach or Close), -1 when it gave none.
    int Reached() const { return reached_; }

private:
    int root_ = -1;
    std::string rootPath_;
    // The folder reached last (files of a folder follow each other).
    std::string lastFolder_;
    int last_ = -1;
    int reached_ = -1;
};
