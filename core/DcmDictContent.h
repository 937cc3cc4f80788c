// What one load of the data dictionary yields: UID entries, element entries and the groups met.
// A loaded content is published whole and never changed afterwards.
//
// Flat storage, for a load that touches few pages: every text an entry holds lies in the one
// text the content keeps (a text dictionary is that text, the file read whole; other texts are
// appended to it), entries are fixed-size records of offsets into it in one array each, and the
// lookup is an open-addressed table of entry numbers. Its KEY: an element's key is its group
// text followed by its element text, a UID's its value; a later entry with a key already loaded
// takes the earlier one's place (its number stays, so the order of first loading stays).
//
// The storage is plain arrays of numbers (DcmDictTables): a content is either built by a load, or
// views arrays the build compiled from the shipped dictionary file (DcmDictCompiled.h), the same
// arrays that file's load builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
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

// A text of the content's one text: where it starts and how long it is.
struct DcmDictSpan {
    uint32_t at = 0;
    uint32_t size = 0;
    friend bool operator==(const DcmDictSpan&, const DcmDictSpan&) = default;
};
struct DcmDictStoredUid {
    DcmDictSpan field[4];  // value, name, type, part
    friend bool operator==(const DcmDictStoredUid&, const DcmDictStoredUid&) = default;
};
struct DcmDictStoredElement {
    DcmDictSpan field[6];  // group, element, name, VR, VM, status
    uint8_t wildcard = 0;
    bool listed = false;  // among the wildcard entries
    friend bool operator==(const DcmDictStoredElement&, const DcmDictStoredElement&) = default;
};

// A content's storage as arrays. Index cells hold an entry's number + 1, 0 an empty cell; their
// count is a power of two.
struct DcmDictTables {
    std::string_view text;
    std::span<const DcmDictStoredUid> uids;
    std::span<const DcmDictStoredElement> elements;
    std::span<const uint32_t> uidCells;
    std::span<const uint32_t> elementCells;
    std::span<const DcmDictSpan> knownGroups;  // in the order first met
    std::span<const uint32_t> wildcards;       // numbers of elements loaded with a mask, in that order
};

class DcmDictContent {
public:
    DcmDictContent() = default;
    // A content over arrays that outlive it (the compiled dictionary's). A change copies them
    // into storage of its own first.
    explicit DcmDictContent(const DcmDictTables& tables) : tables_(tables), viewsArrays_(true) {}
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
        for (const uint32_t number : tables_.wildcards) {
            const DcmDictElemEntry entry = ElementAt(number);
            if (entry.Wildcard != 0 && matches(entry)) return entry;
        }
        return std::nullopt;
    }

    size_t KnownGroupCount() const { return tables_.knownGroups.size(); }
    std::string_view KnownGroup(size_t i) const { return View(tables_.knownGroups[i]); }
    std::vector<std::string> KnownGroups() const;
    size_t UidCount() const { return tables_.uids.size(); }
    size_t ElementCount() const { return tables_.elements.size(); }
    DcmDictUidEntry UidAt(uint32_t number) const;
    DcmDictElemEntry ElementAt(uint32_t number) const;

    // The storage, as the arrays a compiled content is made of. Valid until the next change.
    const DcmDictTables& Tables() const { return tables_; }

private:
    // Entry numbers by key.
    struct Index {
        std::vector<uint32_t> cells;
        size_t used = 0;
    };

    std::string_view View(DcmDictSpan span) const { return tables_.text.substr(span.at, span.size); }
    // Where each text lies in the kept text, appending those that lie elsewhere.
    void Place(const std::string_view* texts, DcmDictSpan* spans, size_t count);
    std::string_view ElementKeyPart(uint32_t number, size_t part) const;
    // Whether the element's key is first followed by second.
    bool ElementKeyIs(uint32_t number, std::string_view first, std::string_view second) const;
    // The slot of the key of that hash among cells: the one holding it (matches), or the empty
    // one where it would go.
    template <typename Matches>
    static size_t SlotOf(std::span<const uint32_t> cells, uint64_t hash, Matches&& matches);
    template <typename KeyOf>
    static void Grow(Index& index, size_t entries, KeyOf&& keyOf);
    // Before a change: the arrays viewed copied into the content's own storage.
    void Own();
    // Points the tables at the content's own storage, after each change of it.
    void Refresh();

    DcmDictTables tables_;      // what lookups read
    bool viewsArrays_ = false;  // tables_ are another's arrays, not the storage below
    std::string text_;
    std::vector<DcmDictStoredUid> uids_;
    std::vector<DcmDictStoredElement> elements_;
    Index uidIndex_;
    Index elementIndex_;
    std::vector<DcmDictSpan> knownGroups_;
    std::unordered_set<std::string> knownGroupSet_;
    std::vector<uint32_t> wildcards_;
};
