// The tree of source files a run processes, with the names they get in the destination.
//
//   CFileCollector collector(parameters);
//   int32_t total = collector.Collect();
//   const CollectedFiles& files = collector.Root().files;
//   for (size_t i = 0; i < files.size(); ++i) files[i] ...   // copies (CollectedFiles.h)
//
// Folder listings are sorted by name; only regular files are collected and links are not
// followed. Filters fold ASCII case. A folder that cannot be listed, an entry that cannot be
// looked at (a path longer than the system allows, say) and a folder nested too deep are not
// collected but kept in Unreachable(); a link, FIFO, socket or device that the filters let
// through is kept in Skipped() with what it is. The run counts both as failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "deidentify/engine/stores/CollectedFiles.h"

struct RunParameters {
    int32_t isFileMode = 0;
    std::string source;
    std::string destination;
    int32_t modifyFolderName = 0;
    std::string initFolderName;
    int32_t modifyFileName = 0;
    std::string initFileName;
    int32_t includeSubfolder = 0;
    std::string includeFile;
    std::string excludeFile;
    std::string includeFolder;
    std::string excludeFolder;
};

struct CollectedFolder {
    std::string name;     // root: the source folder; below: the folder's own name
    std::string newName;  // root: the destination folder; below: its name in the destination
    // The files of a collected tree share one store, in bounded memory (CollectedFiles.h).
    CollectedFiles files;
    std::vector<CollectedFolder> subFolders;
    // What a folder run's walk numbers here (every file but the DICOMDIRs), as the collection or
    // CountWalkFiles (ShardRun.h) counted it; it stands while the lists have the sizes they had then.
    struct WalkCount {
        uint64_t own = 0;           // the folder's own files
        uint64_t all = 0;           // and its sub-folders'
        size_t files = SIZE_MAX;    // files.size() when counted; SIZE_MAX: never counted
        size_t subFolders = 0;      // subFolders.size() when counted
    } walk;
};

// A tree of its own with the same folders and files as root (their store copied once): a run's
// workers each take one of the tree the run collected instead of walking the source again.
// root is only read, so threads may copy it at once while nobody changes it.
CollectedFolder CopyCollectedTree(const CollectedFolder& root);

// A path the collection could not enter or look at, and why.
struct UnreachablePath {
    std::string path;
    std::string reason;
};

class CFileCollector {
public:
    // listBudgetBytes: what each paged part of the list of files keeps in memory at most.
    explicit CFileCollector(RunParameters parameters, size_t listBudgetBytes = kCollectedFilesBudget)
        : parameters_(std::move(parameters)), listBudget_(listBudgetBytes) {}
    // Builds the tree anew; the number of files accepted.
    int32_t Collect();
    CollectedFolder& Root() { return root_; }
    // What the last Collect could not reach, in the order met; not counted in its result.
    const std::vector<UnreachablePath>& Unreachable() const { return unreachable_; }
    // The entries of the last Collect that are no regular file nor folder, with what each is
    // ("a FIFO, not a regular file", "a link to a folder (links to folders are not followed)"
    // ...), in the order met; not counted in its result.
    const std::vector<UnreachablePath>& Skipped() const { return skipped_; }
    // Files and folders the last Collect left out by the filters.
    int32_t Excluded() const { return excluded_; }

private:
    int32_t ScanFolder(const std::string& path, CollectedFolder& folder, uint32_t depth);

    RunParameters parameters_;
    size_t listBudget_;
    // The files of every folder of the tree, anew for each Collect.
    std::shared_ptr<CollectedFileStore> files_;
    CollectedFolder root_;
    std::vector<UnreachablePath> unreachable_;
    std::vector<UnreachablePath> skipped_;
    int32_t excluded_ = 0;
    std::vector<std::string> includeFile_, excludeFile_, includeFolder_, excludeFolder_;
};

// What an entry of a folder that is neither a regular file nor a folder is, as the log names it
// ("a FIFO, not a regular file", "a link whose target does not exist" ...).
std::string SkippedEntryText(const std::string& path);

// Wildcard match with "*" and "?" (one step of backtracking after a "*"; a pattern ending in "."
// takes only names without a dot). Null pattern matches, null name does not.
bool MatchWildcard(const char* pattern, const char* name, bool ignoreCase);

// A renamed file (ModifyFileName) is InitFileName and its number, followed by the name's last
// suffix only when that is a usual DICOM or image suffix or ".xml" (KeptSuffix); any other suffix
// could carry what the name held ("scan.Doe_Jane"). XML files are renamed like the others.
// DICOMDIR keeps its name.
std::string MakeNewFileName(const RunParameters& parameters, const std::string& name, int32_t counter);
// The name's last suffix, from its last "." and in its own case, when it is one of ".dcm",
// ".dic", ".dicom", ".ima", ".img" or ".xml" in any case; else "".
std::string KeptSuffix(const std::string& name);
std::string MakeNewFolderName(const RunParameters& parameters, const std::string& name, int32_t counter);

// The patterns of a ";"-separated filter text (empty pieces dropped).
std::vector<std::string> SplitFilter(const std::string& text);
