/*
 * Decides what a connection carries from at most the first five captured payload bytes of each
 * direction. ClassifyStreamStart gathers those bytes across segments and hands them to KindOf, and
 * ClassifyConnection merges the answers for the two directions into one. No result is kept between
 * calls, so each call walks the chains again.
 */
#include "analyser/capture/ConnectionContent.h"

#include <cstdio>

namespace {

// The most bytes a TLS record may carry (2^14 plus what compression and encryption add).
constexpr uint32_t kTlsRecordMost = (uint32_t{1} << 14) + 2048;

// Two bytes settle a PDU, while TLS needs all five: 16 03 01 02 00 (hex) is type 22, version 3.1,
// length 512, hence Tls. A lone byte 01 is Other.
StreamStart KindOf(const uint8_t* b, size_t n) {
    if (n >= 2 && b[0] >= 1 && b[0] <= 7 && b[1] == 0) return StreamStart::Pdu;
    if (n >= 5 && b[0] >= 20 && b[0] <= 23 && b[1] == 3 && b[2] <= 4) {
        const uint32_t length = (uint32_t{b[3]} << 8) | b[4];
        if (length >= 1 && length <= kTlsRecordMost) return StreamStart::Tls;
    }
    return StreamStart::Other;
}

}  // namespace

StreamStart ClassifyStreamStart(const TcpSegment* chain) {
    uint8_t head[5];
    size_t n = 0;
    bool started = false;
    uint32_t front = 0;  // sequence number of the next byte wanted
    for (const TcpSegment* s = chain; s != nullptr && n < sizeof head; s = s->next) {
        if (started && (s->flags & kTcpSyn) != 0) break;  // a new incarnation
        if (s->capturedLength <= 0 || s->Payload() == nullptr) continue;
        if (!started) {
            front = s->seq;
            started = true;
        }
        // With three bytes taken from sequence number 100, front is 103; a segment at 101 then
        // gives skip 2 and is copied from its third byte on.
        const int64_t skip = SeqDistance(s->seq, front);  // bytes of s taken already
        if (skip < 0) break;                               // a hole
        for (int64_t i = skip; i < s->capturedLength && n < sizeof head; ++i) head[n++] = s->Payload()[i];
        // A segment that lies wholly before front leaves it alone, so a short retransmission
        // cannot move it back.
        if (skip < s->capturedLength) front = s->seq + static_cast<uint32_t>(s->capturedLength);
        if (s->wireLength != s->capturedLength) break;  // cut short
    }
    return n == 0 ? StreamStart::Empty : KindOf(head, n);
}

StreamStart ClassifyConnection(const TcpConnection& connection) {
    const StreamStart a = ClassifyStreamStart(connection.requestorChain);
    const StreamStart b = ClassifyStreamStart(connection.acceptorChain);
    for (StreamStart kind : {StreamStart::Tls, StreamStart::Pdu, StreamStart::Other}) {
        if (a == kind || b == kind) return kind;
    }
    return StreamStart::Empty;
}

bool IsDicomPort(uint16_t port) { return port == 104 || port == 2761 || port == 2762 || port == 11112; }

std::string TlsConnectionText(const TcpConnection& c) {
    // snprintf ends the text within the buffer, so an overlong one is cut rather than written past
    // it.
    char text[200];
    std::snprintf(text, sizeof text, "The connection %s:%u -> %s:%u carries TLS (encrypted): its contents were not read",
                  c.requestorIp.EndpointText().c_str(), c.requestorPort, c.acceptorIp.EndpointText().c_str(),
                  c.acceptorPort);
    return text;
}
