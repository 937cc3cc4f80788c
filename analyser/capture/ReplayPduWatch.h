// Follows the PDUs of a byte stream a replay receives, only as far as needed to say why a
// replay ended early: the type of the last PDU that began, and whether an A-ASSOCIATE-AC
// accepted none of the proposed presentation contexts. The bytes themselves are passed on
// untouched by the replay; this keeps at most one A-ASSOCIATE-AC body (64 KiB).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace capture {

class ReplayPduWatch {
public:
    static constexpr uint8_t kAssociateAc = 0x02;
    static constexpr uint8_t kAssociateRj = 0x03;
    static constexpr uint8_t kAbort = 0x07;

    void Feed(const uint8_t* bytes, size_t count);
    void Reset() { *this = ReplayPduWatch{}; }

    // Inside a PDU that looks like one (a known type, a zero reserved byte): its header or body
    // is not complete yet. A stream that does not look like PDUs is never inside one.
    bool InsidePdu() const;

    // The type of the last PDU whose header came in full; 0 before any.
    uint8_t LastType() const { return lastType_; }
    // A whole A-ASSOCIATE-AC came whose every presentation context was refused (or that
    // listed none).
    bool RefusedEveryContext() const { return refusedEveryContext_; }
    // Why the peer ended the association, from what it sent: "the peer sent A-ASSOCIATE-RJ",
    // "the peer sent A-ABORT", "the peer accepted no presentation context"; empty otherwise.
    std::string PeerEnded() const;

private:
    void Finish();

    uint8_t header_[6] = {};
    size_t headerBytes_ = 0;
    uint64_t remaining_ = 0;  // body bytes of the current PDU still to come
    uint8_t lastType_ = 0;
    bool keep_ = false;       // the body of the current PDU is kept (an A-ASSOCIATE-AC)
    std::vector<uint8_t> body_;
    bool refusedEveryContext_ = false;
};

}  // namespace capture
