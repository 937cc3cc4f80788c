/*
 * Cuts queued value bytes into P-DATA PDUs for sending and gathers received fragments into Buffer.
 * Write emits one PDU holding one PDV per fragment. Read takes PDVs until the PDU is used up or a
 * last fragment arrives, and keeps the remaining count in Length for the next call. PDataBuffer
 * moves the bytes under a quota, so that a pull cannot run into the next PDV header.
 */
#include "core/upperlayer/PDataTF.h"

#include <algorithm>

#include "core/DcmBytes.h"
#include "core/DcmError.h"

int PDataBuffer::MoveFrom(DcmBuffer& source, uint32_t n) {
    SetLink(&source);
    quota_ = n;
    int ok = 1;
    while (quota_ > 0) {
        if (FillBlock() == 0) {
            ok = 0;
            break;
        }
    }
    // Quota and link are cleared even after a failure, so a later read of the buffer cannot pull
    // from the source.
    quota_ = 0;
    SetLink(nullptr);
    return ok;
}

int32_t PDataBuffer::ReadBlock(uint8_t* destination, uint32_t n) {
    if (quota_ == 0) return -1;
    const int32_t got = DcmLinkedBuffer::ReadBlock(destination, std::min(n, quota_));
    if (got > 0) quota_ -= static_cast<uint32_t>(got);
    return got;
}

uint32_t PDataTF::FragmentSize() const {
    // The PDU length field counts the PDV's length field, context ID and header (6 bytes).
    constexpr uint32_t kPdvOverhead = 6;
    // A peer limit of 16384 gives at most 16378 value bytes per PDU.
    if (PeerMaximumLength == 0 || PeerMaximumLength >= kFragmentSize + kPdvOverhead) return kFragmentSize;
    // A peer announcing no room for a value byte still gets one per PDU.
    return PeerMaximumLength > kPdvOverhead ? PeerMaximumLength - kPdvOverhead : 1;
}

bool PDataTF::Write(DcmBuffer& out) {
    const uint32_t total = Buffer.GetQueuedSize();
    const uint32_t fragment = FragmentSize();
    uint32_t sent = 0;
    while (sent < total) {
        const uint32_t n = std::min(fragment, total - sent);
        sent += n;
        // Bit 0 is carried over from the message; bit 1 is set on the final fragment only.
        const uint8_t header = static_cast<uint8_t>((MessageControlHeader & 0x01) | (sent == total ? 0x02 : 0x00));
        // Ten bytes in fragments of 4 go out as 4, 4 and 2; the first PDU has length 10 and its
        // PDV length 6. An empty buffer sends no PDU.
        out.WriteByte(PduType).WriteByte(Reserved1).WriteUInt32(n + 6);
        out.WriteUInt32(n + 2).WriteByte(PresentationContextID).WriteByte(header);
        static_cast<void>(Buffer.FlushInto(&out, n));
        out.Flush();
    }
    Buffer.SetLink(nullptr);
    return true;
}

int32_t PDataTF::Read(DcmBuffer& in) {
    const auto fail = [this]() {
        Length = 0;
        return static_cast<int32_t>(DcmPduConnectionCorrupt);
    };
    const auto readU8 = [&in](uint8_t& value) { return in.Read(&value, 1) != 0; };
    const auto readU32 = [&in](uint32_t& value) {
        uint8_t b[4];
        if (in.Read(b, 4) == 0) return false;
        value = ReadU32(b, in.GetInputByteOrder() == DcmLittleEndian);
        return true;
    };

    // A Length left over from the previous call means that more PDVs follow in the same PDU, so no
    // new PDU header is read. The type byte is not read here and must already be consumed.
    if (Length == 0) {
        uint32_t length = 0;
        if (!readU8(Reserved1) || !readU32(length)) return fail();
        if (length > kMaxPduLength) return fail();
        Length = length;
    }
    LastFragment = 0;
    while (Length > 0) {
        uint32_t itemLength = 0;
        uint8_t id = 0;
        uint8_t header = 0;
        // A PDV needs its 4-byte length, the context ID and the header, and may not reach
        // past the PDU.
        if (Length < 6 || !readU32(itemLength) || !readU8(id) || !readU8(header)) return fail();
        if (itemLength < 2 || itemLength > Length - 4) return fail();
        const uint32_t valueLength = itemLength - 2;
        // The inner min keeps the subtraction from wrapping when a single value exceeds the limit.
        if (Buffer.GetBytesAvailable() > kMaxHeldBytes - std::min(valueLength, kMaxHeldBytes)) return fail();
        if (valueLength > 0 && Buffer.MoveFrom(in, valueLength) == 0) return fail();
        Length -= itemLength + 4;
        PresentationContextID = id;
        MessageControlHeader = header;
        if (header & 0x02) {
            LastFragment = 1;
            break;
        }
    }
    // Returning 0 with LastFragment still 0 means that this PDU ended and the message continues in
    // the next one.
    return 0;
}
