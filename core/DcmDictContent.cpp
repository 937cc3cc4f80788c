/*
 * Stores a dictionary's UIDs and elements as records whose texts are offset-and-length spans into
 * one shared text, and finds them through open-addressed hash indexes. Reads go through tables_, a
 * set of views over either borrowed arrays or this object's own. A change first calls Own, which
 * copies borrowed arrays once, and ends with Refresh, since the vectors may have moved. Adding
 * keeps a fixed order: Grow makes room, SlotOf finds the cell, Place stores the texts, then the
 * record is appended or replaced.
 */
#include "core/DcmDictContent.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

namespace {

constexpr uint64_t kHashStart = 14695981039346656037ull;

// FNV-1a, continued from hash: the key of an element is hashed as its two texts in turn.
uint64_t HashOn(uint64_t hash, std::string_view text) {
    // Works byte by byte, so the split does not matter: "0010" then "0020" gives the same hash as
    // "00100020", which lets FindElement look up a joined key.
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// The cells for count entries at a load of at most three quarters.
size_t SlotsFor(size_t count) {
    // Doubling from 16 keeps the size a power of two, as the masks need. 11 entries fit 16 cells
    // (12 is not below 12); 12 entries need 32.
    size_t cells = 16;
    while (cells / 4 * 3 < count + 1) cells *= 2;
    return cells;
}

}  // namespace

void DcmDictContent::Own() {
    if (!viewsArrays_) return;
    viewsArrays_ = false;
    text_.assign(tables_.text);
    uids_.assign(tables_.uids.begin(), tables_.uids.end());
    elements_.assign(tables_.elements.begin(), tables_.elements.end());
    // The cells are copied as they stand because entry numbers do not change, and each entry fills
    // one cell, so the entry count is also the number used.
    uidIndex_ = {{tables_.uidCells.begin(), tables_.uidCells.end()}, uids_.size()};
    elementIndex_ = {{tables_.elementCells.begin(), tables_.elementCells.end()}, elements_.size()};
    knownGroups_.assign(tables_.knownGroups.begin(), tables_.knownGroups.end());
    knownGroupSet_.clear();
    for (const DcmDictSpan group : knownGroups_) knownGroupSet_.emplace(View(group));
    wildcards_.assign(tables_.wildcards.begin(), tables_.wildcards.end());
    Refresh();
}

void DcmDictContent::Refresh() {
    tables_ = {text_, uids_, elements_, uidIndex_.cells, elementIndex_.cells, knownGroups_, wildcards_};
}

void DcmDictContent::Reserve(size_t uidCount, size_t elementCount) {
    Own();
    uids_.reserve(uidCount);
    elements_.reserve(elementCount);
    // Only an index without entries is resized here, since assign wipes the cells. A count of 100
    // gives 256 cells (128 would allow just 96), so that many adds cause no rebuild.
    if (uidIndex_.used == 0) uidIndex_.cells.assign(SlotsFor(uidCount), 0);
    if (elementIndex_.used == 0) elementIndex_.cells.assign(SlotsFor(elementCount), 0);
    Refresh();
}

std::string_view DcmDictContent::KeepText(std::string text) {
    Own();
    // Spans already stored would now point into the new text, so this belongs before the first
    // entry. The returned view ends when a later append makes text_ reallocate.
    text_ = std::move(text);
    Refresh();
    return text_;
}

void DcmDictContent::Place(const std::string_view* texts, DcmDictSpan* spans, size_t count) {
    // Texts inside the kept text are placed before anything is appended (which may move it).
    const std::less<const char*> before;
    // Both passes compare with these old addresses, so a text is sorted as inside or outside the
    // same way even after an append has moved text_. std::less is used because it orders pointers
    // into unrelated memory, which a plain < does not promise.
    const char* begin = text_.data();
    const char* end = begin + text_.size();
    bool appends = false;
    for (size_t i = 0; i < count; ++i) {
        const std::string_view t = texts[i];
        if (!t.empty() && !before(t.data(), begin) && !before(end, t.data() + t.size())) {
            spans[i] = {static_cast<uint32_t>(t.data() - begin), static_cast<uint32_t>(t.size())};
        } else {
            spans[i] = {};
            appends = appends || !t.empty();
        }
    }
    if (!appends) return;
    for (size_t i = 0; i < count; ++i) {
        const std::string_view t = texts[i];
        const bool inside = !t.empty() && !before(t.data(), begin) && !before(end, t.data() + t.size());
        if (t.empty() || inside) continue;
        spans[i] = {static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(t.size())};
        text_.append(t);
    }
    // Renewed here already, because AddElement views the new group before it reaches its own
    // Refresh.
    tables_.text = text_;
}

template <typename Matches>
size_t DcmDictContent::SlotOf(std::span<const uint32_t> cells, uint64_t hash, Matches&& matches) {
    // A cell holds an entry number plus one, and 0 means empty. The walk wraps at the end and
    // stops at a match or an empty cell, so the table must keep an empty one or the search for an
    // absent key would not end.
    const size_t mask = cells.size() - 1;
    for (size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const uint32_t held = cells[slot];
        if (held == 0 || matches(held - 1)) return slot;
    }
}

template <typename KeyOf>
void DcmDictContent::Grow(Index& index, size_t entries, KeyOf&& keyOf) {
    // With 16 cells the 12th entry still fits (11 + 1 <= 12); the 13th forces a rebuild for 24
    // entries, which takes 64 cells.
    if (!index.cells.empty() && index.used + 1 <= index.cells.size() / 4 * 3) return;
    index.cells.assign(SlotsFor(std::max(entries, index.used) * 2), 0);
    const size_t mask = index.cells.size() - 1;
    for (uint32_t number = 0; number < entries; ++number) {
        // Stored keys are distinct, so the first free cell will do and no keys are compared.
        size_t slot = keyOf(number) & mask;
        while (index.cells[slot] != 0) slot = (slot + 1) & mask;
        index.cells[slot] = number + 1;
    }
}

void DcmDictContent::AddUid(const DcmDictUidEntry& entry) {
    Own();
    const std::string_view texts[4] = {entry.UIDValue, entry.UIDName, entry.UIDType, entry.Part};
    // Texts that Place will find inside text_ are counted too, so the total is an upper bound on
    // the new size.
    size_t total = text_.size();
    for (const std::string_view t : texts) total += t.size();
    if (total > std::numeric_limits<uint32_t>::max()) return;  // beyond what a span can reach
    Grow(uidIndex_, uids_.size(), [this](uint32_t n) { return HashOn(kHashStart, View(uids_[n].field[0])); });
    // Sought after Grow, which rearranges the cells, and before Place, whose append may move the
    // text that entry itself views.
    const size_t slot = SlotOf(uidIndex_.cells, HashOn(kHashStart, entry.UIDValue),
                               [&](uint32_t n) { return View(uids_[n].field[0]) == entry.UIDValue; });
    DcmDictStoredUid stored;
    Place(texts, stored.field, 4);
    if (uidIndex_.cells[slot] != 0) {
        // A repeated UID keeps its number and cell; the later entry replaces the earlier one.
        uids_[uidIndex_.cells[slot] - 1] = stored;
    } else {
        uids_.push_back(stored);
        uidIndex_.cells[slot] = static_cast<uint32_t>(uids_.size());
        ++uidIndex_.used;
    }
    Refresh();
}

std::string_view DcmDictContent::ElementKeyPart(uint32_t number, size_t part) const {
    return View(tables_.elements[number].field[part]);
}

bool DcmDictContent::ElementKeyIs(uint32_t number, std::string_view first, std::string_view second) const {
    // Whether group + element == first + second, without making either text.
    const std::string_view group = ElementKeyPart(number, 0);
    const std::string_view element = ElementKeyPart(number, 1);
    if (group.size() + element.size() != first.size() + second.size()) return false;
    if (group.size() == first.size()) return group == first && element == second;
    if (second.empty()) return first.substr(0, group.size()) == group && first.substr(group.size()) == element;
    // The two keys may be split at different points: "001" + "00020" equals "0010" + "0020", so
    // the characters are compared by their place in the joined text.
    const auto at = [](std::string_view a, std::string_view b, size_t i) { return i < a.size() ? a[i] : b[i - a.size()]; };
    const size_t size = first.size() + second.size();
    for (size_t i = 0; i < size; ++i) {
        if (at(group, element, i) != at(first, second, i)) return false;
    }
    return true;
}

void DcmDictContent::AddElement(const DcmDictElemEntry& entry) {
    Own();
    const std::string_view texts[6] = {entry.Group, entry.Element, entry.Name, entry.VR, entry.VM, entry.Status};
    size_t total = text_.size();
    for (const std::string_view t : texts) total += t.size();
    if (total > std::numeric_limits<uint32_t>::max()) return;  // beyond what a span can reach
    Grow(elementIndex_, elements_.size(), [this](uint32_t n) {
        return HashOn(HashOn(kHashStart, ElementKeyPart(n, 0)), ElementKeyPart(n, 1));
    });
    tables_.elements = elements_;  // ElementKeyIs reads the tables
    const uint64_t hash = HashOn(HashOn(kHashStart, entry.Group), entry.Element);
    const size_t slot =
        SlotOf(elementIndex_.cells, hash, [&](uint32_t n) { return ElementKeyIs(n, entry.Group, entry.Element); });
    DcmDictStoredElement stored;
    Place(texts, stored.field, 6);
    stored.wildcard = entry.Wildcard;
    // A dictionary lists a group's elements together: the group of the entry before is known.
    const std::string_view group = View(stored.field[0]);
    // A group that returns later passes the comparison with the last one but is refused by the
    // set, so each group is listed once, in order of first appearance.
    if ((knownGroups_.empty() || View(knownGroups_.back()) != group) && knownGroupSet_.emplace(group).second) {
        knownGroups_.push_back(stored.field[0]);
    }
    uint32_t number = 0;
    if (elementIndex_.cells[slot] != 0) {
        number = elementIndex_.cells[slot] - 1;
        // listed records that the number is already in wildcards_; carrying it over keeps a
        // replaced element from being added there twice.
        stored.listed = elements_[number].listed;
        elements_[number] = stored;
    } else {
        elements_.push_back(stored);
        number = static_cast<uint32_t>(elements_.size() - 1);
        elementIndex_.cells[slot] = number + 1;
        ++elementIndex_.used;
    }
    if (entry.Wildcard != 0 && !elements_[number].listed) {
        elements_[number].listed = true;
        wildcards_.push_back(number);
    }
    Refresh();
}

DcmDictElemEntry DcmDictContent::ElementAt(uint32_t number) const {
    // The result holds views, not copies, so it must not outlive the text or an append that moves
    // it.
    const DcmDictStoredElement& e = tables_.elements[number];
    return {View(e.field[0]), View(e.field[1]), View(e.field[2]), View(e.field[3]),
            View(e.field[4]), View(e.field[5]), e.wildcard};
}

DcmDictUidEntry DcmDictContent::UidAt(uint32_t number) const {
    const DcmDictStoredUid& u = tables_.uids[number];
    return {View(u.field[0]), View(u.field[1]), View(u.field[2]), View(u.field[3])};
}

std::vector<std::string> DcmDictContent::KnownGroups() const {
    std::vector<std::string> groups;
    groups.reserve(KnownGroupCount());
    for (size_t i = 0; i < KnownGroupCount(); ++i) groups.emplace_back(KnownGroup(i));
    return groups;
}

std::optional<DcmDictUidEntry> DcmDictContent::FindUid(std::string_view uid) const {
    // An empty dictionary may have no cells at all, and SlotOf would then compute its mask from a
    // size of 0.
    if (tables_.uids.empty()) return std::nullopt;
    const size_t slot = SlotOf(tables_.uidCells, HashOn(kHashStart, uid),
                               [&](uint32_t n) { return View(tables_.uids[n].field[0]) == uid; });
    const uint32_t held = tables_.uidCells[slot];
    if (held == 0) return std::nullopt;
    return UidAt(held - 1);
}

std::optional<DcmDictElemEntry> DcmDictContent::FindElement(std::string_view key) const {
    if (tables_.elements.empty()) return std::nullopt;
    // The whole key goes in as the first part with an empty second, so callers need not know where
    // the group ends.
    const size_t slot =
        SlotOf(tables_.elementCells, HashOn(kHashStart, key), [&](uint32_t n) { return ElementKeyIs(n, key, {}); });
    const uint32_t held = tables_.elementCells[slot];
    if (held == 0) return std::nullopt;
    return ElementAt(held - 1);
}
