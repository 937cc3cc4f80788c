#include "core/DcmDictContent.h"

#include <utility>

void DcmDictContent::Reserve(size_t uidCount, size_t elementCount) {
    // One and a half times the number of lines, as the loaders count them.
    uids_.reserve(uidCount + uidCount / 2);
    elements_.reserve(elementCount + elementCount / 2);
}

std::string_view DcmDictContent::Keep(std::string text) { return texts_.emplace_back(std::move(text)); }

void DcmDictContent::AddUid(DcmDictUidEntry entry) { uids_.insert_or_assign(entry.UIDValue, entry); }

void DcmDictContent::AddElement(DcmDictElemEntry entry) {
    std::string key;
    key.reserve(entry.Group.size() + entry.Element.size());
    key.append(entry.Group).append(entry.Element);
    if (knownGroupSet_.emplace(entry.Group).second) knownGroups_.emplace_back(entry.Group);
    if (entry.Wildcard != 0 && wildcardKeySet_.insert(key).second) wildcardKeys_.push_back(key);
    elements_.insert_or_assign(std::move(key), entry);
}

const DcmDictUidEntry* DcmDictContent::FindUid(const std::string& uid) const {
    auto it = uids_.find(uid);
    return it == uids_.end() ? nullptr : &it->second;
}

const DcmDictElemEntry* DcmDictContent::FindElement(const std::string& key) const {
    auto it = elements_.find(key);
    return it == elements_.end() ? nullptr : &it->second;
}
