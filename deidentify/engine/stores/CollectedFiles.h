// The files of the folders a run collects, in memory that stops growing with their number: the
// lists of all folders of a tree are ranges of one record array and one store of names, paged
// (PagedStore.h) up to a budget in memory and beyond it in the run's temporary file. A list hands
// out copies only, never a view into its pages, so its store trims itself as it is used; the file
// loops trim it between files as well (Spill).
//
//   CollectedFiles files;                    // a list with a store of its own
//   files.push_back({"IMG1", "IM1", 0});
//   for (size_t i = 0; i < files.size(); ++i) {
//       CollectedFile file = files[i];       // a copy
//       ... file.state = 1;
//       files.SetState(i, file.state);
//   }
//
// Copies of a list share its store and its files' states. Lists sharing one store keep their
// ranges apart: a list that grows while another list's files follow its own moves its range to
// the end of the store first (the walk adds a folder's files before those of its sub-folders, so
// it never has to).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/PlaceIterator.h"
#include "deidentify/engine/stores/PagedStore.h"

inline constexpr int32_t kFileSkipped = 4;

struct CollectedFile {
    std::string name;     // in the source folder
    std::string newName;  // in the destination folder
    // 0 not written, 1 written as DICOM, 2 as a DICOMDIR, 3 as XML, kFileSkipped left behind as
    // neither DICOM nor XML.
    int32_t state = 0;
};

// What each of a store's two paged parts (records, names) keeps in memory at most.
inline constexpr size_t kCollectedFilesBudget = size_t{256} << 10;

// The records and names of the files of one tree, in the order added.
class CollectedFileStore {
public:
    explicit CollectedFileStore(size_t budgetBytes = kCollectedFilesBudget);

    size_t size() const { return records_.size(); }
    // Adds a file at the end; its index.
    size_t Append(const CollectedFile& file);
    // Adds copies of the files [first, first + count) at the end; the index of the first copy.
    size_t AppendCopies(size_t first, size_t count);
    CollectedFile Get(size_t i);
    std::string Name(size_t i);
    int32_t State(size_t i);
    void SetState(size_t i, int32_t state);
    void Clear();
    // Writes pages out until the budget holds.
    void Trim();
    // Whether pages have left memory for the temporary file.
    bool Spilled() const { return records_.Store().Spilled() || names_.Pages().Spilled(); }

private:
    struct Record {
        PagedText::Handle name = 0;
        PagedText::Handle newName = 0;
        uint32_t nameSize = 0;
        uint32_t newNameSize = 0;
        int32_t state = 0;
    };
    // Counts a use; every so often the pages go down to the budget (no view is held out).
    void Used();

    PagedArray<Record> records_;
    PagedText names_;
    uint32_t uses_ = 0;
};

// One folder's files: a range of a store.
class CollectedFiles {
public:
    // An empty list; it gets a store of its own when a file is added.
    CollectedFiles() = default;
    // An empty list whose files go to store.
    explicit CollectedFiles(std::shared_ptr<CollectedFileStore> store) : store_(std::move(store)) {}

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    CollectedFile operator[](size_t i) const { return store_->Get(first_ + i); }
    CollectedFile front() const { return (*this)[0]; }
    // Only the source name or the state of file i.
    std::string Name(size_t i) const { return store_->Name(first_ + i); }
    int32_t State(size_t i) const { return store_->State(first_ + i); }
    void SetState(size_t i, int32_t state) { store_->SetState(first_ + i, state); }
    void push_back(const CollectedFile& file);
    // Empties the list (the store keeps the records of other lists).
    void clear();
    // Brings the store's pages down to its budget; called between files.
    void Spill() {
        if (store_ != nullptr) store_->Trim();
    }
    bool Spilled() const { return store_ != nullptr && store_->Spilled(); }
    // The same files in a copy of their store (PagedStore.h: the original is only read, so
    // threads may copy one tree at once); lists that share a store share its copy, which
    // copies keeps by the original.
    using StoreCopies = std::map<const CollectedFileStore*, std::shared_ptr<CollectedFileStore>>;
    CollectedFiles CopiedWith(StoreCopies& copies) const;

    // Iteration yields copies.
    using const_iterator = PlaceIterator<CollectedFiles, CollectedFile, std::input_iterator_tag>;
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, count_}; }

private:
    std::shared_ptr<CollectedFileStore> store_;
    size_t first_ = 0;
    size_t count_ = 0;
};
