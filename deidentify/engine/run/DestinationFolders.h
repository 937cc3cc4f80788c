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
//
// Which folders the run made. A folder whose mkdirat succeeded in this run, on this worker or on
// another one sharing the record (ShareMadeWith), held no entry when it was made, and only the
// run's own outputs go into it afterwards.
// Its KEY: a folder is "made" only where this run's mkdirat made it, and the record starts empty
// with every Open (a run): a folder that stood before the run, that another run or process made,
// or that an earlier run of this engine made, is never "made", as any of them may hold a source
// of this run. The run's sources were collected, and learnt, before its first folder was made,
// so none of them lies in a folder the run made.
#pragma once

#include <memory>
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
    // Whether the folder the last Reach gave a path through is one this run made (see above).
    bool ReachedMade() const { return reached_ >= 0 && reachedMade_; }
    // The folders made by run's folders (open, the run's destination) and by these are one
    // record from here on, until the next Open of these: the workers of a run share the run's.
    void ShareMadeWith(const DestinationFolders& run);

private:
    struct MadeFolders;
    // Notes folder as made by this run.
    void NoteMade(const std::string& folder);
    bool WasMade(const std::string& folder) const;

    int root_ = -1;
    std::shared_ptr<MadeFolders> made_;
    std::string rootPath_;
    // The folder reached last (files of a folder follow each other).
    std::string lastFolder_;
    int last_ = -1;
    int reached_ = -1;
    bool lastMade_ = false;     // the folder reached last was made by this run
    bool reachedMade_ = false;
};
