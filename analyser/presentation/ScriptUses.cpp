#include "analyser/presentation/ScriptUses.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

namespace presentation {

uint32_t ScriptUses::FolderId(const std::string& folder) {
    const auto it = std::find(folders_.begin(), folders_.end(), folder);
    if (it != folders_.end()) return static_cast<uint32_t>(it - folders_.begin());
    folders_.push_back(folder);
    return static_cast<uint32_t>(folders_.size() - 1);
}

uint64_t ScriptUses::Hash(uint32_t folder, const std::string& peer) {
    const uint64_t text = std::hash<std::string_view>{}(peer);
    return text ^ (uint64_t{folder} + 0x9E3779B97F4A7C15ull + (text << 6) + (text >> 2));
}

size_t ScriptUses::Find(uint32_t folder, const std::string& peer, uint64_t hash) {
    auto matches = [&](size_t place) {
        const Record r = records_[place];
        return r.folder == folder && r.length == peer.size() && std::memcmp(r.text, peer.data(), peer.size()) == 0;
    };
    if (index_.Failure().empty()) {
        size_t found = records_.size();
        index_.Visit(hash, [&](uint64_t value) {
            if (found == records_.size() && value < records_.size() && matches(value)) found = value;
            return false;
        });
        if (index_.Failure().empty()) return found;
    }
    // The lookup's file failed: what was filed since may be missed, so the records tell alone.
    for (size_t place = 0; place < records_.size(); ++place)
        if (matches(place)) return place;
    return records_.size();
}

uint32_t ScriptUses::Add(const std::string& folder, const std::string& peer) {
    const uint32_t id = FolderId(folder);
    if (peer.size() > kTextBytes) return ++longer_[{id, peer}];
    const uint64_t hash = Hash(id, peer);
    const size_t place = Find(id, peer, hash);
    if (place < records_.size()) {
        Record r = records_[place];
        ++r.uses;
        records_.Set(place, r);
        return r.uses;
    }
    Record r{};
    std::memcpy(r.text, peer.data(), peer.size());
    r.length = static_cast<uint8_t>(peer.size());
    r.folder = id;
    r.uses = 1;
    records_.push_back(r);
    index_.Insert(hash, place);
    return 1;
}

uint32_t ScriptUses::Count(const std::string& folder, const std::string& peer) {
    const auto it = std::find(folders_.begin(), folders_.end(), folder);
    if (it == folders_.end()) return 0;
    const auto id = static_cast<uint32_t>(it - folders_.begin());
    if (peer.size() > kTextBytes) {
        const auto found = longer_.find({id, peer});
        return found != longer_.end() ? found->second : 0;
    }
    const size_t place = Find(id, peer, Hash(id, peer));
    return place < records_.size() ? records_[place].uses : 0;
}

bool ScriptUses::Wrote(const std::string& folder, const std::string& scriptName) {
    if (scriptName.size() <= 3 || scriptName.compare(scriptName.size() - 3, 3, ".ds") != 0) return false;
    const std::string stem = scriptName.substr(0, scriptName.size() - 3);
    if (Count(folder, stem) >= 1) return true;  // "<peer>.ds", its first use
    // "<peer>_<n>.ds": n from 2, in digits without a leading zero, at most the peer's count.
    const size_t cut = stem.rfind('_');
    if (cut == std::string::npos || cut + 1 >= stem.size() || stem.size() - cut - 1 > 9 || stem[cut + 1] == '0' ||
        stem.find_first_not_of("0123456789", cut + 1) != std::string::npos)
        return false;
    const auto use = static_cast<uint32_t>(std::stoul(stem.substr(cut + 1)));
    return use >= 2 && Count(folder, stem.substr(0, cut)) >= use;
}

}  // namespace presentation
