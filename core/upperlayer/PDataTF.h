// The P-DATA-TF record of an association: the PDU in progress and the buffer that collects
// the presentation data values read (for the data-set reader) or queues an encoded command
// or data set to send.
#pragma once

#include <cstdint>

#include "core/upperlayer/DcmLinkedBuffer.h"

// A linked buffer whose pulls from its link can be limited to an exact byte count, so a
// presentation data value is moved in without touching the bytes after it.
class PDataBuffer : public DcmLinkedBuffer {
public:
    // Moves exactly n bytes from source into this buffer's incoming queue (owned copies);
    // 1, or 0 when source ended first (the bytes moved so far stay). Leaves the buffer
    // unlinked.
    [[nodiscard]] int MoveFrom(DcmBuffer& source, uint32_t n);

protected:
    int32_t ReadBlock(uint8_t* destination, uint32_t n) override;

private:
    uint32_t quota_ = 0;
};

class PDataTF {
public:
    static constexpr uint32_t kFragmentSize = 4096;            // value bytes per PDU sent
    static constexpr uint32_t kMaxPduLength = 64u << 20;       // largest PDU accepted
    static constexpr uint32_t kMaxHeldBytes = 256u << 20;      // most bytes waiting in Buffer

    PDataTF() = default;
    virtual ~PDataTF() = default;
    PDataTF(const PDataTF&) = delete;
    PDataTF& operator=(const PDataTF&) = delete;

    // Sends everything queued in Buffer as P-DATA-TF PDUs of at most 4096 value bytes, one
    // PDV each, with context ID PresentationContextID and the command bit of
    // MessageControlHeader; bit 1 only on the last. No PDU is longer than PeerMaximumLength
    // (its length field counts the PDV's 4-byte length, context ID and header too), so a peer
    // that accepts fewer than 4102 bytes gets smaller fragments. Nothing is sent when nothing
    // is queued.
    bool Write(DcmBuffer& out);

    // Value bytes of each PDV sent: 4096, or fewer so that the PDU fits the peer's maximum.
    uint32_t FragmentSize() const;

    // Reads the PDVs of the current P-DATA-TF PDU (the caller has read its type byte when
    // Length is 0) into Buffer, stopping after a PDV with bit 1 set; PDVs left in the PDU stay
    // for the next call. 0, or DcmPduConnectionCorrupt when the PDU is malformed (a PDV length
    // below 2 or beyond the PDU, a PDU or PDV beyond the sane caps) or the data ends within
    // it; Length is then 0 and the association is expected to abort.
    int32_t Read(DcmBuffer& in);

    uint8_t PduType = 0x04;
    uint8_t Reserved1 = 0;
    // Bytes of the PDU in progress not yet read (0 between PDUs).
    uint32_t Length = 0;
    // Sending: the context and bit 0 (1 command, 0 data set) to put on every PDV.
    // Receiving: the context and header of the last PDV read.
    uint8_t PresentationContextID = 0;
    uint8_t MessageControlHeader = 0;
    // Sending: the maximum PDU length the peer announced, 0 when it set no limit.
    uint32_t PeerMaximumLength = 0;
    // 1 once a PDV with bit 1 set was read by the last call.
    int32_t LastFragment = 0;
    PDataBuffer Buffer;
};
