/*
 * Keeps four paths per file as texts in a paged store, with a record of their handles, sizes,
 * written flag and two name keys. Add computes the keys once, so a search can compare OldKeys by
 * number and fetch texts through Old only for pairs whose key fits. Reads count as uses too and
 * may trim pages, so they return or fill copies.
 */
#include "deidentify/engine/stores/FileNamePairs.h"

#include <limits>
#include <stdexcept>
#include <utility>

namespace {

// Uses of the list between two trims of its own.
constexpr uint32_t kUsesPerTrim = 64;

}  // namespace

// Equal keys do not prove equal paths: "a/IMG1" and "b/img1 " both hash "img1", so a match still
// needs the texts compared. A path ending in a slash has an empty name and gives nothing.
std::optional<uint32_t> FileNameKey(std::string_view path) {
    const size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    constexpr std::string_view blanks = " \t\r\n\v\f";  // as Trimmed takes them
    const size_t first = name.find_first_not_of(blanks);
    if (first == std::string_view::npos) return std::nullopt;
    name = name.substr(first, name.find_last_not_of(blanks) - first + 1);
    uint32_t hash = 2166136261u;  // FNV-1a
    for (char c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // The cast keeps bytes above 127 from being sign-extended where char is signed, which
        // would change the upper bits of the hash.
        hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    }
    return hash;
}

FileNamePairs::FileNamePairs(size_t budgetBytes) : records_(Record{}, budgetBytes), names_(budgetBytes) {}

void FileNamePairs::Used() const {
    if (++uses_ < kUsesPerTrim) return;
    uses_ = 0;
    records_.Trim();
    names_.Trim();
}

size_t FileNamePairs::Add(const FileNamePair& pair) {
    Record record;
    // This order fixes the places in the record: operator[] lists the same four, and Old relies on
    // 0 and 1 being the old names.
    const std::string* texts[4] = {&pair.oldRelative, &pair.oldFull, &pair.newRelative, &pair.newFull};
    for (size_t k = 0; k < 4; ++k) {
        if (texts[k]->size() > std::numeric_limits<uint32_t>::max()) throw std::length_error("a path too long to keep");
        record.size[k] = static_cast<uint32_t>(texts[k]->size());
        record.text[k] = names_.Store(*texts[k]);
    }
    record.written = pair.written ? 1 : 0;
    // A blank name is kept as 0, a value a real hash may also take.
    record.keys = Keys{FileNameKey(pair.oldRelative).value_or(0), FileNameKey(pair.oldFull).value_or(0)};
    records_.push_back(record);
    Used();
    return records_.size() - 1;
}

FileNamePair FileNamePairs::operator[](size_t i) const {
    const Record record = std::as_const(records_)[i];
    FileNamePair pair;
    std::string* texts[4] = {&pair.oldRelative, &pair.oldFull, &pair.newRelative, &pair.newFull};
    for (size_t k = 0; k < 4; ++k) texts[k]->assign(names_.View(record.text[k], record.size[k]));
    pair.written = record.written != 0;
    Used();
    return pair;
}

void FileNamePairs::Old(size_t i, std::string& relative, std::string& full) const {
    const Record record = std::as_const(records_)[i];
    relative.assign(names_.View(record.text[0], record.size[0]));
    full.assign(names_.View(record.text[1], record.size[1]));
    Used();
}

FileNamePairs::Keys FileNamePairs::OldKeys(size_t i) const {
    const Keys keys = std::as_const(records_)[i].keys;
    Used();
    return keys;
}

void FileNamePairs::SetWritten(size_t i) {
    records_[i].written = 1;
    Used();
}

void FileNamePairs::clear() {
    records_.clear();
    names_.Clear();
    uses_ = 0;
}

void FileNamePairs::Spill() {
    records_.Trim();
    names_.Trim();
}
