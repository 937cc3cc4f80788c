// What a connection carries, told by the first bytes of its streams: PDUs, TLS records or neither.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyser/capture/ConnectionContent.h"
#include "analyser/capture/tests/CapturedTestSupport.h"

using namespace captest;

namespace {

using Bytes = std::vector<uint8_t>;

// EXPECT_STREQ compares these names, so a failed row prints the kind in words. A kind added to
// StreamStart needs its own case here: two different kinds without one would both give "?" and
// compare equal.
const char* Name(StreamStart kind) {
    switch (kind) {
        case StreamStart::Empty: return "Empty";
        case StreamStart::Pdu: return "Pdu";
        case StreamStart::Tls: return "Tls";
        case StreamStart::Other: return "Other";
    }
    return "?";
}

// Each row breaks one part of the key: the first captured bytes as a PDU or a TLS record header.
TEST(ConnectionContent, TheFirstCapturedBytesTellWhatAStreamCarries) {
    // The rows fill this by position, so the field order matters. A row that gives only a payload
    // relies on the defaults for the rest.
    struct Segment {
        Bytes payload;
        int64_t seq = -1;  // -1: right after the previous one
        // 0x18 is PSH and ACK, an ordinary data segment; the rows that open with a SYN pass 0x02
        // instead.
        uint8_t flags = 0x18;
    };
    struct Case {
        const char* name;
        std::vector<Segment> segments;
        StreamStart expected;
    };
    // Content type 0x16 (handshake), version 3.1, length 0x0120 = 288, then one byte of the body:
    // the record is far from complete, and the header alone must settle the kind.
    const Bytes hello = {0x16, 0x03, 0x01, 0x01, 0x20, 0x01};
    // Several rows sit on a limit. In the repeated segment row, two bytes at 7 cover 7 and 8, the
    // copy adds nothing, and the bytes at 9 complete the header 16 03 03 00 30. In the hole row,
    // the first segment ends before 12 and the next starts at 20, so the header stays cut and the
    // kind is Other. The length 0x4801 is 18433, one more than 2^14 + 2048. Two bytes are enough
    // for a PDU, but a single byte is not enough for TLS.
    const std::vector<Case> cases = {
        {"nothing at all", {}, StreamStart::Empty},
        {"a SYN without payload", {{{}, 100, 0x02}}, StreamStart::Empty},
        {"a release request after the SYN", {{{}, 100, 0x02}, {ReleaseRQ()}}, StreamStart::Pdu},
        {"an A-ASSOCIATE-RQ header", {{{0x01, 0x00, 0x00, 0x00, 0x00, 0xCD}}}, StreamStart::Pdu},
        {"a P-DATA-TF header of two bytes", {{{0x04, 0x00}}}, StreamStart::Pdu},
        {"a TLS ClientHello", {{{}, 100, 0x02}, {hello}}, StreamStart::Tls},
        {"TLS application data, version 3.3", {{{0x17, 0x03, 0x03, 0x00, 0x45}}}, StreamStart::Tls},
        {"TLS alert, version 3.0", {{{0x15, 0x03, 0x00, 0x00, 0x02}}}, StreamStart::Tls},
        {"a TLS ChangeCipherSpec", {{{0x14, 0x03, 0x03, 0x00, 0x01, 0x01}}}, StreamStart::Tls},
        {"a TLS header across two segments", {{{0x16, 0x03}}, {{0x01, 0x00, 0x30}}}, StreamStart::Tls},
        {"a repeated first segment then the rest", {{{0x16, 0x03}, 7}, {{0x16, 0x03}, 7}, {{0x03, 0x00, 0x30}, 9}},
         StreamStart::Tls},
        {"content type 24 (heartbeat) is not taken", {{{0x18, 0x03, 0x03, 0x00, 0x10}}}, StreamStart::Other},
        {"content type 19", {{{0x13, 0x03, 0x03, 0x00, 0x10}}}, StreamStart::Other},
        {"version 2.x", {{{0x16, 0x02, 0x00, 0x00, 0x10}}}, StreamStart::Other},
        {"version 3.5", {{{0x16, 0x03, 0x05, 0x00, 0x10}}}, StreamStart::Other},
        {"a record length of 0", {{{0x17, 0x03, 0x03, 0x00, 0x00}}}, StreamStart::Other},
        {"a record length beyond any record", {{{0x17, 0x03, 0x03, 0x48, 0x01}}}, StreamStart::Other},
        {"a TLS header cut by a hole", {{{0x16, 0x03}, 10}, {{0x01, 0x00, 0x30}, 20}}, StreamStart::Other},
        {"PDU type 8", {{{0x08, 0x00, 0x00, 0x00, 0x00, 0x04}}}, StreamStart::Other},
        {"a PDU type with a reserved byte set", {{{0x04, 0x01, 0x00, 0x00, 0x00, 0x04}}}, StreamStart::Other},
        {"text", {{{'G', 'E', 'T', ' ', '/'}}}, StreamStart::Other},
        {"one byte", {{{0x16}}}, StreamStart::Other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain;
        // Frame numbers rise from 1 in the order the row lists its segments, whatever their
        // sequence numbers are.
        double frame = 1;
        for (const Segment& s : c.segments) chain.Add(s.payload, frame++, s.seq, s.flags);
        EXPECT_STREQ(Name(ClassifyStreamStart(chain.head())), Name(c.expected));
    }
}

// Either direction's start decides; TLS first, then PDUs, then other payload.
TEST(ConnectionContent, EitherDirectionDecidesTheConnection) {
    // An empty payload means that this direction carries nothing but its opening SYN.
    struct Case {
        const char* name;
        Bytes requestor;
        Bytes acceptor;
        StreamStart expected;
    };
    const Bytes pdu = ReleaseRQ();
    // A bare record header announcing 0x0020 = 32 bytes, none of which follow.
    const Bytes tls = {0x17, 0x03, 0x03, 0x00, 0x20};
    const Bytes text = {'H', 'T', 'T', 'P', '/'};
    const std::vector<Case> cases = {
        {"no payload either way", {}, {}, StreamStart::Empty},
        {"PDUs from the requestor only", pdu, {}, StreamStart::Pdu},
        {"PDUs from the acceptor only (one-way capture)", {}, pdu, StreamStart::Pdu},
        {"TLS from the acceptor only", {}, tls, StreamStart::Tls},
        {"TLS both ways", tls, tls, StreamStart::Tls},
        {"text both ways", text, text, StreamStart::Other},
        {"text and a PDU", text, pdu, StreamStart::Pdu},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chain requestor;
        Chain acceptor;
        // Both directions open with a segment without payload (SYN, then SYN and ACK), so the
        // Empty row tests chains that hold segments but no bytes.
        requestor.Add({}, 1, 100, 0x02);
        acceptor.Add({}, 2, 500, 0x12);
        if (!c.requestor.empty()) requestor.Add(c.requestor, 3);
        if (!c.acceptor.empty()) acceptor.Add(c.acceptor, 4);
        TcpConnection connection;
        // ClassifyConnection takes a whole connection, so each chain is released into the field of
        // its own direction; swapping the two would make the one-way rows test the wrong side.
        connection.requestorChain = requestor.Release();
        connection.acceptorChain = acceptor.Release();
        EXPECT_STREQ(Name(ClassifyConnection(connection)), Name(c.expected));
    }
}

// Only the endpoints are set and no chain is filled, so the text must come from the addresses and
// ports alone. The whole sentence is compared, so any change to its wording has to be made here
// too.
TEST(ConnectionContent, TheTlsTextNamesBothEnds) {
    TcpConnection connection;
    connection.requestorIp = {10, 0, 0, 1};
    connection.requestorPort = 50000;
    connection.acceptorIp = {10, 0, 0, 2};
    connection.acceptorPort = 2762;
    EXPECT_EQ(TlsConnectionText(connection),
              "The connection 10.0.0.1:50000 -> 10.0.0.2:2762 carries TLS (encrypted): its contents were not read");
}

}  // namespace
