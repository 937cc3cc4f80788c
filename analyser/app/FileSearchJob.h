// The DICOM file search as a job: walks a folder tree, reads every file whose name fits the
// pattern, keeps those whose elements satisfy every criterion, and hands the hits with the
// values of the chosen result tags to its events as copies, in batches. Plain C++; it runs on
// any thread.
//
//   FileSearchSettings settings;
//   SplitLookIn("/data/studies/*.dcm", settings.folder, settings.pattern);
//   settings.criteria = {{"00100020", "PID001"}};
//   settings.resultTags = {0x00100010};
//   RunFileSearch(settings, &events, stopSource.get_token());
//
// The walk lists sub-folders first and then files, each list sorted by name. Symlinked folders
// are never entered and only regular files (also behind a link) are read, so link loops and
// FIFOs cannot hold it up. Each file's nodes are freed before the next file is read. A file
// without the "DICM" marker that does not read cleanly is taken as not DICOM: no match.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "analyser/capture/EngineEvents.h"

namespace sondrel {

// One criterion: a tag mask ("ggggeeee", "x" for any digit) and a value criterion, empty for
// "the element is there".
struct FileSearchCriterion {
    std::string tag;
    std::string value;
    bool operator==(const FileSearchCriterion&) const = default;
};

struct FileSearchSettings {
    std::string folder;   // where the walk starts
    std::string pattern = "*";  // file names to read: "*" and "?" wildcards, case ignored
    std::vector<FileSearchCriterion> criteria;
    std::vector<uint32_t> resultTags;  // group in the high 16 bits
    int32_t wholeWord = 0;
    int32_t matchCase = 0;
    // Files larger than this are examined but never read: no match.
    uint64_t maxFileBytes = uint64_t{1} << 30;
    // Sub-folders deeper than this below the look-in folder are not entered.
    int32_t maxFolderDepth = 1024;
    // Hits go out together with the counts (about ten times a second), or sooner once this
    // many are waiting.
    int32_t rowsPerBatch = 256;
};

// A matching file: its path and one value text per result tag (empty where the file lacks it).
struct FileSearchRow {
    std::string path;
    std::vector<std::string> values;
    bool operator==(const FileSearchRow&) const = default;
};

// What the job reports. Status carries the path last examined and Progress (matched,
// examined); both come at most about ten times a second, and once more, exact, at the end.
// Every hit comes through Rows, in walk order, in batches of at most rowsPerBatch: the hits
// counted by a Progress have all gone out before it, and all of them before the closing
// Results (items: the number of matches; end Stopped when the stop token ended the walk).
class FileSearchEvents : public capture::EngineEvents {
public:
    virtual void Rows(std::vector<FileSearchRow> rows) = 0;
};

// Splits a look-in text: an existing folder (trailing "/" or "\" removed) with pattern "*", or
// else the folder before the last component with that component as the pattern.
void SplitLookIn(std::string_view lookIn, std::string& folder, std::string& pattern);

// Whether a file name fits the pattern ("*" any run, "?" any one character, case ignored).
bool FitsFilePattern(std::string_view name, std::string_view pattern);

// Runs the search to its end or until stop is requested. Returns the counts as Progress gave
// them last: matched files and examined files.
struct FileSearchCounts {
    int32_t matched = 0;
    int32_t examined = 0;
};
FileSearchCounts RunFileSearch(const FileSearchSettings& settings, FileSearchEvents* events, std::stop_token stop);

// The elapsed-time text of the search: "in %Ss", "in %Mm%Ss", "in %Hh%Mm%Ss" or
// "in %Dd%Hh%Mm%Ss" (two digits but for the leading field).
std::string FormatSearchTime(int64_t seconds);

}  // namespace sondrel
