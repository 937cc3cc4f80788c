/*
 * Keeps the files of many lists in one shared store: each list is a start and a count, and its
 * index i means record first_ + i. A record holds handles and sizes of names kept apart from it,
 * plus the state. Every read copies what it needs out of the pages before it calls Used, since
 * that call may trim them.
 */
#include "deidentify/engine/stores/CollectedFiles.h"

#include <limits>
#include <stdexcept>
#include <utility>

namespace {

// Uses of a store between two trims of its own.
constexpr uint32_t kUsesPerTrim = 64;

uint32_t TextSize(const std::string& text) {
    if (text.size() > std::numeric_limits<uint32_t>::max()) throw std::length_error("a file name too long to keep");
    return static_cast<uint32_t>(text.size());
}

}  // namespace

CollectedFileStore::CollectedFileStore(size_t budgetBytes) : records_(Record{}, budgetBytes), names_(budgetBytes) {}

// The 64th call resets the count and trims, so it comes last in each caller, when no view is held
// any more.
void CollectedFileStore::Used() {
    if (++uses_ < kUsesPerTrim) return;
    uses_ = 0;
    Trim();
}

size_t CollectedFileStore::Append(const CollectedFile& file) {
    Record record;
    record.nameSize = TextSize(file.name);
    record.name = names_.Store(file.name);
    record.newNameSize = TextSize(file.newName);
    // Most files keep their names: the one text serves both.
    record.newName = file.newName == file.name ? record.name : names_.Store(file.newName);
    record.state = file.state;
    records_.push_back(record);
    Used();
    return records_.size() - 1;
}

// The copied records carry the same name handles, so no text is stored twice; their states are
// separate from then on.
size_t CollectedFileStore::AppendCopies(size_t first, size_t count) {
    const size_t at = records_.size();
    for (size_t i = 0; i < count; ++i) {
        const Record record = std::as_const(records_)[first + i];  // a copy: push_back may load another page
        records_.push_back(record);
        Used();
    }
    return at;
}

CollectedFile CollectedFileStore::Get(size_t i) {
    const Record record = std::as_const(records_)[i];
    CollectedFile file;
    file.name = names_.View(record.name, record.nameSize);
    file.newName = names_.View(record.newName, record.newNameSize);
    file.state = record.state;
    Used();
    return file;
}

std::string CollectedFileStore::Name(size_t i) {
    const Record record = std::as_const(records_)[i];
    std::string name(names_.View(record.name, record.nameSize));
    Used();
    return name;
}

int32_t CollectedFileStore::State(size_t i) {
    const int32_t state = std::as_const(records_)[i].state;
    Used();
    return state;
}

void CollectedFileStore::SetState(size_t i, int32_t state) {
    // A page is written out again only when something on it changed.
    if (std::as_const(records_)[i].state != state) records_[i].state = state;
    Used();
}

void CollectedFileStore::Clear() {
    records_.clear();
    names_.Clear();
    uses_ = 0;
}

void CollectedFileStore::Trim() {
    records_.Trim();
    names_.Trim();
}

// An empty list starts at the store's end and a list that ends there grows in place; any other
// moves first. With first_ 0, count_ 3 and 5 records in the store, the copies take 5 to 7, first_
// becomes 5 and the new file lands at 8. Records 0 to 2 stay, as a copy of the list may still read
// them.
void CollectedFiles::push_back(const CollectedFile& file) {
    if (store_ == nullptr) store_ = std::make_shared<CollectedFileStore>();
    if (count_ == 0) {
        first_ = store_->size();
    } else if (first_ + count_ != store_->size()) {
        first_ = store_->AppendCopies(first_, count_);
    }
    store_->Append(file);
    ++count_;
}

// Indices are the same in the copied store, so the range carries over unchanged. Pass one map for
// all lists of a tree: the first list of a store makes the copy, later ones find it.
CollectedFiles CollectedFiles::CopiedWith(StoreCopies& copies) const {
    CollectedFiles copy;
    copy.first_ = first_;
    copy.count_ = count_;
    if (store_ != nullptr) {
        std::shared_ptr<CollectedFileStore>& to = copies[store_.get()];
        if (to == nullptr) to = std::make_shared<CollectedFileStore>(std::as_const(*store_));
        copy.store_ = to;
    }
    return copy;
}

void CollectedFiles::clear() {
    // A store no other list shares is emptied with the list.
    if (store_ != nullptr && store_.use_count() == 1) store_->Clear();
    first_ = 0;
    count_ = 0;
}
