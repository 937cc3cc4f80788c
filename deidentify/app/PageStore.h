// The settings store as the sheet's pages read and write it: a missing store or key reads as
// -1 or an empty text, and writes without a store do nothing.
#pragma once

#include <cstdint>
#include <string>

#include "core/CIniStore.h"

namespace pagestore {

inline int32_t ReadInt(const std::string& section, const std::string& key) {
    int32_t value = -1;
    if (CIniStore* store = CIniStore::GetInstance(); store != nullptr) store->ReadInt(section, key, &value);
    return value;
}

inline std::string ReadText(const std::string& section, const std::string& key) {
    std::string value;
    if (CIniStore* store = CIniStore::GetInstance(); store != nullptr) store->ReadString(section, key, &value, 0);
    return value;
}

inline void WriteInt(const std::string& section, const std::string& key, int32_t value) {
    if (CIniStore* store = CIniStore::GetInstance(); store != nullptr) store->WriteInt(section, key, value);
}

inline void WriteText(const std::string& section, const std::string& key, const std::string& value) {
    if (CIniStore* store = CIniStore::GetInstance(); store != nullptr) store->WriteString(section, key, value, 0);
}

}  // namespace pagestore
