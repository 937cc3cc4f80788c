// What one load of the data dictionary yields: UID entries, element entries and the groups met.
// A loaded content is published whole and never changed afterwards.
//
// Entries view text that the content keeps (Keep): a text dictionary is kept as the one file it
// was read from, so that loading makes no string per field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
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
    // Entries view the kept texts: a copy would view the original's.
    DcmDictContent(const DcmDictContent&) = delete;
    DcmDictContent& operator=(const DcmDictContent&) = delete;

    void Reserve(size_t uidCount, size_t elementCount);

    // Keeps text as long as the content lives; the view stays valid that long.
    std::string_view Keep(std::string text);

    // The texts an entry views must have been kept by this content (or outlive it).
    // Keyed by the UID value; a later entry with the same key replaces the earlier one.
    void AddUid(DcmDictUidEntry entry);
    // Keyed by Group followed by Element; a later entry replaces the earlier one. The group
    // joins the known-group list unless the list holds it already.
    void AddElement(DcmDictElemEntry entry);

    const DcmDictUidEntry* FindUid(const std::string& uid) const;
    const DcmDictElemEntry* FindElement(const std::string& key) const;

    // Entries with a non-zero mask, in the order their keys were first loaded.
    template <typename Visit>
    const DcmDictElemEntry* FirstWildcard(Visit&& matches) const {
        for (const std::string& key : wildcardKeys_) {
            const DcmDictElemEntry* entry = FindElement(key);
            if (entry != nullptr && entry->Wildcard != 0 && matches(*entry)) return entry;
        }
        return nullptr;
    }

    const std::vector<std::string>& KnownGroups() const { return knownGroups_; }
    size_t UidCount() const { return uids_.size(); }
    size_t ElementCount() const { return elements_.size(); }

private:
    std::deque<std::string> texts_;  // a deque never moves what it holds
    std::unordered_map<std::string_view, DcmDictUidEntry> uids_;
    std::unordered_map<std::string, DcmDictElemEntry> elements_;
    std::vector<std::string> knownGroups_;
    std::unordered_set<std::string> knownGroupSet_;
    std::vector<std::string> wildcardKeys_;
    std::unordered_set<std::string> wildcardKeySet_;
};
