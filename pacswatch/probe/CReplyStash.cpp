/*
 * Holds replies in one mutex-guarded vector until a Take with their serial moves them out; Add and
 * Take first drop expired entries, so no timer is needed.
 */
#include "pacswatch/probe/CReplyStash.h"

#include <algorithm>

CReplyStash& CReplyStash::Instance() {
    static CReplyStash stash;
    return stash;
}

// The caller holds mutex_. The unsigned difference stays right across a tick wrap, and doubling in
// 64 bits cannot overflow: with lifetime 1000 an entry stays at age 2000 and goes at 2001.
void CReplyStash::RemoveExpired(uint32_t now) {
    std::erase_if(replies_, [now](const PingReply& reply) {
        return static_cast<uint64_t>(now - reply.receiveTick) > 2 * static_cast<uint64_t>(reply.lifetime);
    });
}

void CReplyStash::Add(const PingReply& reply, uint32_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    RemoveExpired(now);
    replies_.push_back(reply);
}

bool CReplyStash::Take(uint64_t serial, std::vector<PingReply>& list, uint32_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    RemoveExpired(now);
    bool moved = false;
    for (auto it = replies_.begin(); it != replies_.end();) {
        if (it->serial == serial) {
            list.push_back(*it);
            it = replies_.erase(it);
            moved = true;
        } else {
            ++it;
        }
    }
    return moved;
}

size_t CReplyStash::Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return replies_.size();
}
