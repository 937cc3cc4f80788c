// What one load of the data dictionary yields: UID entries, element entries and the groups met.
// A loaded content is published whole and never changed afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct DcmDictUidEntry {
    std::string UIDValue;
    std::string UIDName;
    std::string UIDType;
    std::string Part;
};

struct DcmDictElemEntry {
    std::string Group;
    std::string Element;
    std::string Name;
    std::string VR;
    std::string VM;
    std::string Status;
    // Wildcard digits: bit 7 the first group digit ... bit 0 the last element digit.
    uint8_t Wildcard = 0;
};

class DcmDictContent {
public:
    void Reserve(size_t uidCount, size_t elementCount);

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
    std::unordered_map<std::string, DcmDictUidEntry> uids_;
    std::unordered_map<std::string, DcmDictElemEntry> elements_;
    std::vector<std::string> knownGroups_;
    std::unordered_set<std::string> knownGroupSet_;
    std::vector<std::string> wildcardKeys_;
    std::unordered_set<std::string> wildcardKeySet_;
};
