// Follows the PDUs of a byte stream a replay receives, only as far as needed to say why a
// replay ended early: the type of the last PDU that began, whether an A-ASSOCIATE-AC came and
// accepted none of the proposed presentation contexts, the maximum PDU length it announced,
// and, on a stream that answers an A-ASSOCIATE-RQ, a first PDU that may not come first. A
// replay also follows what it sends, for the largest P-DATA-TF. The bytes themselves are passed
// on untouched by the replay; this keeps at most one A-ASSOCIATE-AC body (64 KiB).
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
    static constexpr uint8_t kPData = 0x04;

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

    // The stream answers an A-ASSOCIATE-RQ: its first PDU must be an A-ASSOCIATE-AC, an
    // A-ASSOCIATE-RJ or an A-ABORT.
    void ExpectAssociateAnswer() { expectAnswer_ = true; }
    // A whole A-ASSOCIATE-AC came (its header alone, or one longer than the 64 KiB kept, is not
    // acceptance).
    bool Accepted() const { return accepted_; }
    // The maximum length of P-DATA-TF PDUs the A-ASSOCIATE-AC announced (its user information's
    // maximum length item); 0 when it announced none or no limit.
    uint32_t PeerMaxPdu() const { return peerMaxPdu_; }
    // On a stream that answers an A-ASSOCIATE-RQ, a first PDU that may not come first:
    // "the peer sent P-DATA-TF before A-ASSOCIATE-AC, a protocol error", or an A-ASSOCIATE-AC
    // longer than is kept ("the peer's A-ASSOCIATE-AC claims N byte(s), more than 65536"); empty
    // otherwise.
    std::string ProtocolError() const;
    // The largest length field of the P-DATA-TF PDUs whose header came.
    uint64_t LargestPData() const { return largestPData_; }

    // The name of a PDU type ("A-ASSOCIATE-RQ", ..., "a PDU of unknown type 0x0A").
    static std::string TypeName(uint8_t type);

private:
    void Finish();

    uint8_t header_[6] = {};
    size_t headerBytes_ = 0;
    uint64_t remaining_ = 0;  // body bytes of the current PDU still to come
    uint8_t lastType_ = 0;
    bool keep_ = false;       // the body of the current PDU is kept (an A-ASSOCIATE-AC)
    std::vector<uint8_t> body_;
    bool refusedEveryContext_ = false;
    bool expectAnswer_ = false;
    uint8_t firstType_ = 0;  // 0 before any PDU header came
    bool accepted_ = false;
    uint64_t oversizedAc_ = 0;  // the length an A-ASSOCIATE-AC claimed beyond what is kept
    uint32_t peerMaxPdu_ = 0;
    uint64_t largestPData_ = 0;
};

}  // namespace capture
