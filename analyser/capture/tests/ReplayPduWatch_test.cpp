// What a replay learns of the peer's PDUs, fed a byte at a time and in one piece: the last
// type, an accept that refused every context, and whether a PDU is still incomplete.
#include "analyser/capture/ReplayPduWatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// An A-ASSOCIATE-AC with one presentation context item per result.
Bytes AssociateAc(const std::vector<uint8_t>& results) {
    Bytes body = {0, 1, 0, 0};
    body.resize(body.size() + 64, ' ');
    uint8_t id = 1;
    for (uint8_t result : results) {
        body.insert(body.end(), {0x21, 0, 0, 8, id, 0, result, 0, 0x40, 0, 0, 0});
        id += 2;
    }
    Bytes pdu = {0x02, 0, 0, 0, static_cast<uint8_t>(body.size() >> 8), static_cast<uint8_t>(body.size())};
    pdu.insert(pdu.end(), body.begin(), body.end());
    return pdu;
}

TEST(ReplayPduWatch, TellsWhyThePeerEnded) {
    const Bytes pdata = {0x04, 0, 0, 0, 0, 2, 0, 0};
    struct Case {
        const char* name;
        std::vector<Bytes> pdus;
        std::string ended;
    } cases[] = {
        {"accepted", {AssociateAc({0}), pdata}, ""},
        {"one of three accepted", {AssociateAc({3, 0, 4})}, ""},
        {"every context refused", {AssociateAc({3, 4})}, "the peer accepted no presentation context"},
        {"no context at all", {AssociateAc({})}, "the peer accepted no presentation context"},
        {"reject", {{0x03, 0, 0, 0, 0, 4, 0, 1, 1, 7}}, "the peer sent A-ASSOCIATE-RJ"},
        {"abort after data", {AssociateAc({0}), pdata, {0x07, 0, 0, 0, 0, 4, 0, 0, 0, 0}}, "the peer sent A-ABORT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes stream;
        std::vector<bool> boundary;  // after byte i a PDU is complete
        for (const Bytes& pdu : c.pdus) {
            stream.insert(stream.end(), pdu.begin(), pdu.end());
            boundary.resize(stream.size(), false);
            boundary.back() = true;
        }
        capture::ReplayPduWatch whole;
        whole.Feed(stream.data(), stream.size());
        EXPECT_EQ(whole.PeerEnded(), c.ended);
        EXPECT_FALSE(whole.InsidePdu());
        capture::ReplayPduWatch bytewise;
        for (size_t i = 0; i < stream.size(); ++i) {
            bytewise.Feed(&stream[i], 1);
            EXPECT_EQ(bytewise.InsidePdu(), !boundary[i]) << i;
        }
        EXPECT_EQ(bytewise.PeerEnded(), c.ended);
        EXPECT_FALSE(bytewise.InsidePdu());
    }
}

// Bytes that do not look like PDUs never hold a burst open; a length beyond what is kept still
// counts down without keeping the body.
TEST(ReplayPduWatch, StreamsThatAreNotPdus) {
    capture::ReplayPduWatch counting;
    Bytes bytes;
    for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<uint8_t>(i));
    counting.Feed(bytes.data(), bytes.size());
    EXPECT_FALSE(counting.InsidePdu());
    EXPECT_EQ(counting.PeerEnded(), "");

    capture::ReplayPduWatch huge;
    const Bytes header = {0x02, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    huge.Feed(header.data(), header.size());
    EXPECT_TRUE(huge.InsidePdu());
    const Bytes body(100000, 0);
    huge.Feed(body.data(), body.size());
    EXPECT_TRUE(huge.InsidePdu());
    EXPECT_EQ(huge.PeerEnded(), "");
}

}  // namespace
