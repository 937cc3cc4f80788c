// The ping job's request bytes, how it reads what an ICMP socket hands it, and the stash.
#include "pacswatch/probe/CPingJob.h"

#include <gtest/gtest.h>

#include <vector>

#include "pacswatch/probe/CReplyStash.h"

namespace {

// Ones' complement sum of 16-bit big-endian words (RFC 1071's own form).
uint32_t OnesSum(const uint8_t* bytes, size_t size) {
    uint32_t sum = 0;
    // An odd last byte counts as the high half of a word with a zero low half. The 45-byte request
    // needs this.
    for (size_t i = 0; i < size; i += 2) sum += (uint32_t{bytes[i]} << 8) | (i + 1 < size ? bytes[i + 1] : 0);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}

TEST(PingJobTest, RequestLayoutAndChecksum) {
    // Every byte of the tick and the serial differs, so a swapped byte order or a shifted field
    // shows up in the comparison.
    const auto request = CPingJob::BuildRequest(0x0201, 0x0001, 0x0A0B0C0D, 0x1122334455667788ULL);
    // The two checksum bytes are copied from the request itself, so this comparison cannot fail on
    // them; the sum below is what tests them.
    const std::vector<uint8_t> expected = {
        8, 0, request[2], request[3], 0x01, 0x02, 0x01, 0x00, 0,            // type .. reserved
        0x0D, 0x0C, 0x0B, 0x0A,                                             // send tick
        0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,                     // serial
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(request.begin(), request.end()), expected);
    // Adding up a message that includes its own correct checksum gives all ones, so the expected
    // value needs no separate calculation.
    EXPECT_EQ(OnesSum(request.data(), request.size()), 0xFFFFu);
}

TEST(PingJobTest, IdentifiersAndSerialsFollowTheCounter) {
    CPingJob first;
    CPingJob second;
    // The cast wraps the sum as the 16-bit identifier does: after 0xFFFF comes 0.
    EXPECT_EQ(second.Identifier(), static_cast<uint16_t>(first.Identifier() + 1));
    // Holds only while the process has made few enough jobs for the identifier not to have
    // wrapped; the serial is wider and keeps counting.
    EXPECT_EQ(first.Serial(), static_cast<uint64_t>(first.Identifier()) + 1);
    EXPECT_EQ(second.Serial(), first.Serial() + 1);
}

// An echo reply as a raw socket hands it over: IP header (with `options` words of options)
// and the ICMP message.
std::vector<uint8_t> RawDatagram(uint8_t type, uint64_t serial, uint32_t tick, size_t options = 0, size_t icmpSize = 45) {
    std::vector<uint8_t> data(20 + options * 4, 0);
    // The low half of the first byte is the header length in 32-bit words: three option words give
    // 0x48, a header of 32 bytes.
    data[0] = static_cast<uint8_t>(0x40 | (5 + options));
    const auto icmp = CPingJob::BuildRequest(7, 1, tick, serial);
    // icmpSize may be at most the request's 45 bytes, and at least 1 so that the type byte written
    // below exists.
    data.insert(data.end(), icmp.begin(), icmp.begin() + static_cast<std::ptrdiff_t>(icmpSize));
    // The type is changed after the checksum was computed, so a reply made here carries a stale
    // one. The rows that expect a reply thus also fix that parsing does not depend on it.
    data[20 + options * 4] = type;
    return data;
}

// Copies the half-open range [from, to); both must lie within data, with from not above to.
std::vector<uint8_t> Slice(const std::vector<uint8_t>& data, size_t from, size_t to) {
    return std::vector<uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(from), data.begin() + static_cast<std::ptrdiff_t>(to));
}

// The shortest readable reply is 21 ICMP bytes: 8 of header, 1 reserved, 4 of tick and 8 of
// serial. At 20 the serial lacks its last byte. A first byte of 0x44 claims a 16-byte IP header,
// below the minimum of 20, and 0x65 claims version 6.
TEST(PingJobTest, OnlyEchoRepliesLongEnoughAreRead) {
    const std::vector<uint8_t> reply = RawDatagram(0, 42, 1000);
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        bool withIpHeader;
        bool reply;
    } cases[] = {
        {"plain reply", RawDatagram(0, 42, 1000), true, true},
        {"IP options", RawDatagram(0, 42, 1000, 3), true, true},
        {"our own request", RawDatagram(8, 42, 1000), true, false},
        {"unreachable", RawDatagram(3, 42, 1000), true, false},
        {"21 ICMP bytes", RawDatagram(0, 42, 1000, 0, 21), true, true},
        {"20 ICMP bytes", RawDatagram(0, 42, 1000, 0, 20), true, false},
        {"header only", Slice(reply, 0, 20), true, false},
        {"bad header length", [] { auto d = RawDatagram(0, 42, 1000); d[0] = 0x44; return d; }(), true, false},
        {"not IPv4", [] { auto d = RawDatagram(0, 42, 1000); d[0] = 0x65; return d; }(), true, false},
        {"datagram socket", Slice(reply, 20, reply.size()), false, true},
        {"empty", {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For the empty row data() may be null, so the size has to be checked before any byte is
        // read.
        const auto parsed = CPingJob::ParseReply(c.data.data(), c.data.size(), c.withIpHeader);
        ASSERT_EQ(parsed.has_value(), c.reply);
        if (parsed) {
            EXPECT_EQ(parsed->serial, 42u);
            EXPECT_EQ(parsed->sendTick, 1000u);
        }
    }
}

// A reply belongs to the job whose identifier, serial and one of whose sequences it carries;
// each row breaks one of them (sequences wrap).
TEST(PingJobTest, AReplyBelongsToTheJobOfItsIdentifierSerialAndSequence) {
    // Both ends of first..last belong to the job, and distances count modulo 65536. From 0xFFFF to
    // 1 the span is 2: sequence 0 lies 1 past the first and belongs, sequence 2 lies 3 past it and
    // does not.
    struct Case {
        const char* name;
        uint16_t identifier;
        uint64_t serial;
        uint16_t sequence;
        uint16_t first;
        uint16_t last;
        bool belongs;
    } cases[] = {
        {"the current request", 7, 42, 3, 1, 3, true},
        {"an earlier request", 7, 42, 1, 1, 3, true},
        {"another identifier", 8, 42, 2, 1, 3, false},
        {"another serial", 7, 43, 2, 1, 3, false},
        {"a sequence not yet sent", 7, 42, 4, 1, 3, false},
        {"a sequence before the job's", 7, 42, 0, 1, 3, false},
        {"across the wrap", 7, 42, 0, 0xFFFF, 1, true},
        {"beyond the wrap", 7, 42, 2, 0xFFFF, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CPingJob::ParsedReply reply;
        reply.identifier = c.identifier;
        reply.serial = c.serial;
        reply.sequence = c.sequence;
        EXPECT_EQ(CPingJob::BelongsTo(reply, 7, 42, c.first, c.last), c.belongs);
    }
    // Identifier and sequence as the request carries them.
    const auto request = CPingJob::BuildRequest(0x0201, 0x0403, 5, 42);
    // Turning the request's type from 8 into 0 makes it the answer a datagram socket would
    // deliver, without an IP header. The four bytes of identifier and sequence all differ, so
    // mixing up fields or byte order would be noticed.
    std::vector<uint8_t> answer(request.begin(), request.end());
    answer[0] = 0;
    const auto parsed = CPingJob::ParseReply(answer.data(), answer.size(), false);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->identifier, 0x0201);
    EXPECT_EQ(parsed->sequence, 0x0403);
}

TEST(PingJobTest, StashKeepsForeignRepliesUntilTheyExpire) {
    CReplyStash& stash = CReplyStash::Instance();
    // The stash is one instance shared by the whole process, so entries under these serials are
    // taken out first; leftovers would spoil the counts below.
    std::vector<PingReply> drop;
    stash.Take(9001, drop, 0);
    stash.Take(9002, drop, 0);
    const uint32_t now = 0xFFFFFF00u;  // the tick wraps before the expiry
    stash.Add({9001, now - 5, now, 100}, now);
    stash.Add({9002, now - 3, now, 100}, now);
    stash.Add({9001, now - 7, now + 1, 100}, now + 1);

    std::vector<PingReply> list;
    EXPECT_FALSE(stash.Take(9003, list, now + 2));
    // An entry survives up to and including twice its lifetime: the first was added at now with
    // lifetime 100 and is exactly 200 old here. Both replies for 9001 come back in the order they
    // were added.
    EXPECT_TRUE(stash.Take(9001, list, now + 200));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].sendTick, now - 5);
    EXPECT_EQ(list[1].sendTick, now - 7);
    // 9002 has been in the stash more than twice its lifetime.
    EXPECT_FALSE(stash.Take(9002, list, now + 201));
    // The failed Take left the list as it was, still holding the two replies for 9001.
    EXPECT_EQ(list.size(), 2u);
}

TEST(PingJobTest, UnknownHostAndNoAttempts) {
    CPingJob job;
    // The top-level domain .invalid is reserved and never resolves, so the lookup fails on any
    // network.
    job.host = "no-such-host.invalid";
    job.attempts = 2;
    CProbeResult result = job.Probe();
    // Where the system grants no ICMP socket the job ends with that error instead of the lookup's,
    // which says nothing about host names, so the test is skipped.
    if (result.errorText && result.errorText->rfind("socket()", 0) == 0) GTEST_SKIP() << "no ICMP socket: " << *result.errorText;
    // The failed lookup ends the job before its first request, so neither of the two attempts
    // counts as sent.
    EXPECT_EQ(result.sent, 0u);
    EXPECT_EQ(result.errorText.value_or(""), "Host not found: no-such-host.invalid");
}

}  // namespace
