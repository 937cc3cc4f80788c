// What one load of the data dictionary yields: UID entries, element entries and the groups met.
// A loaded content is published whole and never changed afterwards.
//
// Flat storage, for a load that touches few pages: every text an entry holds lies in the one
// text the content keeps (a text dictionary is that text, the file read whole; other texts are
// appended to it), entries are fixed-size records of offsets into it in one array each, and the
// lookup is an open-addressed table of entry numbers. Its KEY: an element's key is its group
// text followed by its element text, a UID's its value; a later entry with a key already loaded
// takes the earlier one's place (its number stays, so the order of first loading stays).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

struct DcmDictUidEntry {
    std::string_view UIDValue;
    std::string_view UIDName;
    std::string_view UIDType;
    std::string_view Part;
};

struct DcmDictElemEntry {
    std::string_view Group;
    std::string_view Element;
    std::string_view Name;
    std::string_view VR;
    std::string_view VM;
    std::string_view Status;
    // Wildcard digits: bit 7 the first group digit ... bit 0 the last element digit.
    uint8_t Wildcard = 0;
};

class DcmDictContent {
public:
    DcmDictContent() = default;
    // Entries view the kept text: a copy would view the original's.
    DcmDictContent(const DcmDictContent&) = delete;
    DcmDictContent& operator=(const DcmDictContent&) = delete;

    void Reserve(size_t uidCount, size_t elementCount);

    // Takes text as the content's own (before any entry is added), for entries to view. The view
    // returned holds until an entry with a text from elsewhere is added (which appends to it).
    std::string_view KeepText(std::string text);

    // An entry's texts are copied into the kept text unless they lie in it already.
    // Keyed by the UID value; a later entry with the same key replaces the earlier one.
    void AddUid(const DcmDictUidEntry& entry);
    // Keyed by Group followed by Element; a later entry replaces the earlier one. The group
    // joins the known-group list unless the list holds it already.
    void AddElement(const DcmDictElemEntry& entry);

    std::optional<DcmDictUidEntry> FindUid(std::string_view uid) const;
    std::optional<DcmDictElemEntry> FindElement(std::string_view key) const;

    // Entries with a non-zero mask, in the order their keys were first loaded.
    template <typename Visit>
    std::optional<DcmDictElemEntry> FirstWildcard(Visit&& matches) const {
        for (const uint32_t number : wildcards_) {
            const DcmDictElemEntry entry = ElementAt(number);
            if (entry.Wildcard != 0 && matches(entry)) return entry;
        }
        return std::nullopt;
    }

    const std::vector<std::string>& KnownGroups() const { return knownGroups_; }
    size_t UidCount() const { return uids_.size(); }
    size_t ElementCount() const { return elements_.size(); }

private:
    // A text of the kept text: where it starts and how long it is.
    struct Span {
        uint32_t at = 0;
        uint32_t size = 0;
    };
    struct StoredUid {
        Span field[4];
    };
    struct StoredElement {
        Span field[6];  // group, element, name, VR, VM, status
        uint8_t wildcard = 0;
        bool listed = false;  // among wildcards_
    };
    // Entry numbers by key: cell value number + 1, 0 an empty cell; a power of two of cells.
    struct Index {
        std::vector<uint32_t> cells;
        size_t used = 0;
    };

    std::string_view View(Span span) const { return std::string_view(text_).substr(span.at, span.size); }
    // Where each text lies in the kept text, appending those that lie elsewhere.
    void Place(const std::string_view* texts, Span* spans, size_t count);
    DcmDictElemEntry ElementAt(uint32_t number) const;
    DcmDictUidEntry UidAt(uint32_t number) const;
    std::string_view ElementKeyPart(uint32_t number, size_t part) const;
    // Whether the element's key is first followed by second.
    bool ElementKeyIs(uint32_t number, std::string_view first, std::string_view second) const;
    // The slot of the key of that hash in index: the one holding it (matches), or the empty one
    // where it would go.
    template <typename Matches>
    static size_t SlotOf(const Index& index, uint64_t hash, Matches&& matches);
    template <typename KeyOf>
    static void Grow(Index& index, size_t entries, KeyOf&& keyOf);

    std::string text_;
    std::vector<StoredUid> uids_;
    std::vector<StoredElement> elements_;
    Index uidIndex_;
    Index elementIndex_;
    std::vector<std::string> knownGroups_;
    std::unordered_set<std::string> knownGroupSet_;
    std::vector<uint32_t> wildcards_;  // numbers of elements loaded with a mask, in that order
};
