// The process-wide stash of ICMP echo replies that a ping job read but does not own; the
// owning job collects them by its serial. Entries expire after twice their lifetime.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

struct PingReply {
    uint64_t serial = 0;
    uint32_t sendTick = 0;
    uint32_t receiveTick = 0;
    uint32_t lifetime = 0;  // ms
    uint16_t sequence = 0;  // of the request answered, so that no request is counted twice
};

class CReplyStash {
public:
    static CReplyStash& Instance();

    void Add(const PingReply& reply, uint32_t now);
    // Moves every entry with the serial, in stash order, to the end of the list; true when any.
    bool Take(uint64_t serial, std::vector<PingReply>& list, uint32_t now);
    size_t Count() const;

private:
    void RemoveExpired(uint32_t now);

    mutable std::mutex mutex_;  // "ReceivedReplies"
    std::vector<PingReply> replies_;
};
