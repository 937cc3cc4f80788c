// The old and new names of the files a run wrote, which the DICOMDIRs it rewrites look up for
// their File IDs: kept to the end of the run, in memory that stops growing with their number
// (paged up to a budget, beyond it in the run's temporary file: PagedStore.h). The list hands
// out copies only, never a view into its pages, so it trims itself as it is used; the file loops
// trim it between files as well (Spill).
//
//   FileNamePairs pairs;
//   const size_t i = pairs.Add({"a/IMG1", "/in/a/IMG1", "SE1/IM1", "/out/SE1/IM1"});
//   pairs.SetWritten(i);
//   FileNamePair pair = pairs[i];   // a copy
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "deidentify/engine/stores/PagedStore.h"

struct FileNamePair {
    std::string oldRelative;
    std::string oldFull;
    std::string newRelative;
    std::string newFull;
    bool written = false;  // the de-identified file was written
};

// A key of the file name of a path: its last component ("/"-separated), blanks trimmed, ASCII
// case folded, hashed. Paths equal but for ASCII case have the same key, and so have a path and
// any of its tails that starts at a component (blanks trimmed). Nothing when that name is blank.
std::optional<uint32_t> FileNameKey(std::string_view path);

// What each of the list's two paged parts (records, names) keeps in memory at most.
inline constexpr size_t kFileNamePairsBudget = size_t{256} << 10;

class FileNamePairs {
public:
    explicit FileNamePairs(size_t budgetBytes = kFileNamePairsBudget);

    // Adds a pair at the end; its index.
    size_t Add(const FileNamePair& pair);
    FileNamePair operator[](size_t i) const;
    // Only the old names of pair i, into strings the caller keeps (their memory is reused).
    void Old(size_t i, std::string& relative, std::string& full) const;
    // The FileNameKey of the old relative and old full path of pair i (0 for a blank name), read
    // without their texts, to pass over pairs that cannot be the one looked for.
    struct Keys {
        uint32_t oldRelative = 0;
        uint32_t oldFull = 0;
    };
    Keys OldKeys(size_t i) const;
    void SetWritten(size_t i);
    size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    void clear();
    // Brings the pages down to the budget; called between files.
    void Spill();
    // Whether pages have left memory for the temporary file.
    bool Spilled() const { return records_.Store().Spilled() || names_.Pages().Spilled(); }

private:
    struct Record {
        PagedText::Handle text[4] = {};
        uint32_t size[4] = {};
        uint32_t written = 0;
        Keys keys;
    };
    // Counts a use; every so often the pages go down to the budget (no view is held out).
    void Used() const;

    mutable PagedArray<Record> records_;
    mutable PagedText names_;
    mutable uint32_t uses_ = 0;
};
