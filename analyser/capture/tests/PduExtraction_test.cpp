// Cutting hand-built segment chains into PDUs: runs, holes, cut frames, new SYNs, failures.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <stop_token>
#include <string>
#include <vector>

#include "analyser/capture/PduExtraction.h"
#include "analyser/capture/tests/CapturedTestSupport.h"

using namespace captest;

namespace {

const Ipv4Address kAcceptor = {10, 0, 0, 2};
using Bytes = std::vector<uint8_t>;

class PduExtraction : public ::testing::Test {
protected:
    void SetUp() override { LoadVRSource(); }
    void TearDown() override { FreePduList(&list); }

    // One call from cursor; appends to the list.
    int Extract(TcpSegment*& cursor) {
        PduListNode** slot = &list;
        while (*slot != nullptr) slot = &(*slot)->next;
        return ExtractPdus(cursor, kAcceptor, 104, slot, &text, nullptr);
    }
    std::vector<int> Types() const {
        std::vector<int> types;
        for (const PduListNode* n = list; n != nullptr; n = n->next) types.push_back(n->pduType);
        return types;
    }

    PduListNode* list = nullptr;
    DcmDiagText text;
};

TEST_F(PduExtraction, SynWithoutPayloadIsPassedOverAndReleasesFormOneRun) {
    Chain chain;
    chain.Add({}, 1, 999, 0x02);
    chain.Add(ReleaseRQ(), 3);
    chain.Add(ReleaseRP(), 4);
    TcpSegment* cursor = chain.head();
    int calls = 0;
    while (cursor != nullptr && calls < 10) {
        EXPECT_EQ(Extract(cursor), 0);
        ++calls;
    }
    EXPECT_EQ(Types(), (std::vector<int>{5, 6}));
    EXPECT_EQ(list->receiverIp, kAcceptor);
    EXPECT_EQ(list->receiverPort, 104);
    EXPECT_EQ(text.str(), "");
}

TEST_F(PduExtraction, SecondSynStartsANewRun) {
    Chain chain;
    chain.Add(ReleaseRQ(), 1);
    TcpSegment* syn = chain.Add({}, 2, 50000, 0x02);
    chain.Add(ReleaseRP(), 3);
    TcpSegment* cursor = chain.head();
    EXPECT_EQ(Extract(cursor), 0);
    EXPECT_EQ(cursor, syn);
    EXPECT_EQ(Types(), (std::vector<int>{5}));
    EXPECT_EQ(Extract(cursor), 0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(Types(), (std::vector<int>{5, 6}));
}

TEST_F(PduExtraction, PduCutByAHoleResumesWhereItsDeclaredEndFalls) {
    // A P-DATA-TF of 106 bytes: 20 in the first segment, a hole of 30, the rest of it and an
    // A-RELEASE-RQ in a later segment.
    const auto pdata = PData({{1, 0x02, std::vector<uint8_t>(94, 0x11)}});
    ASSERT_EQ(pdata.size(), 106u);
    Chain chain;
    chain.Add({pdata.begin(), pdata.begin() + 20}, 1, 1000);
    std::vector<uint8_t> rest(pdata.begin() + 50, pdata.end());
    const auto release = ReleaseRQ();
    rest.insert(rest.end(), release.begin(), release.end());
    TcpSegment* later = chain.Add(rest, 3, 1050);

    TcpSegment* cursor = chain.head();
    EXPECT_EQ(Extract(cursor), kExtractPData);
    EXPECT_EQ(text.str(),
              "No enough data to read data/command set for PDV, only read 8 bytes, check the length 96 of PDV and "
              "length 100 of P-Data-TF\r\n - start pack number: 1, end pack number: 1.\r\n"
              " - 30 bytes were not captured (a hole between pack number 1 and 3).\r\n");
    ASSERT_EQ(cursor, later);
    EXPECT_EQ(later->consumed, 56);
    text.clear();
    EXPECT_EQ(Extract(cursor), 0);
    EXPECT_EQ(Types(), (std::vector<int>{4, 5}));
    EXPECT_EQ(list->next->bytes.startOffset, 56);
    EXPECT_EQ(list->next->bytes.endOffset, 66);
}

// The declared end of a cut PDU falls inside a segment that was itself captured short: the
// next run starts at the end of what was captured instead of before its start.
TEST_F(PduExtraction, SkippingIntoAShortCapturedSegmentNeverCopiesBackwards) {
    const auto pdata = PData({{1, 0x02, std::vector<uint8_t>(94, 0x11)}});
    Chain chain;
    chain.Add({pdata.begin(), pdata.begin() + 20}, 1, 1000);
    TcpSegment* later = chain.Add(std::vector<uint8_t>(10, 0x22), 3, 1050, 0x18, 66);
    TcpSegment* cursor = chain.head();
    EXPECT_EQ(Extract(cursor), kExtractPData);
    ASSERT_EQ(cursor, later);
    EXPECT_EQ(later->consumed, 10);
    EXPECT_EQ(Extract(cursor), 0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(Types(), (std::vector<int>{4}));
}

TEST_F(PduExtraction, FrameCapturedShortEndsItsRun) {
    Chain chain;
    TcpSegment* cut = chain.Add(ReleaseRQ(), 1, 1000, 0x18, 40);
    TcpSegment* next = chain.Add(ReleaseRP(), 2, 1040);
    TcpSegment* cursor = chain.head();
    EXPECT_EQ(Extract(cursor), 0);
    EXPECT_EQ(cursor, next);
    EXPECT_EQ(list->bytes.firstSegment, cut);
    EXPECT_EQ(Extract(cursor), 0);
    EXPECT_EQ(Types(), (std::vector<int>{5, 6}));
}

TEST_F(PduExtraction, UnreadableTypeBytesEndTheRunWithoutANode) {
    struct Case {
        uint8_t type;
        int status;
        const char* text;
    };
    for (const Case& c : {Case{0x08, kExtractTypeAbove7, "Expected PDU Item type can not be read\r\n"},
                          Case{0x00, kExtractTypeZero, "Unexpected PDU Item type 0x00.\r\n"}}) {
        SCOPED_TRACE(static_cast<int>(c.type));
        Chain chain;
        chain.Add(ReleaseRQ(), 1);
        chain.Add({c.type, 0, 0, 0, 0, 4, 0, 0, 0, 0}, 2);
        TcpSegment* after = chain.Add(ReleaseRP(), 3, 5000);  // after a hole
        TcpSegment* cursor = chain.head();
        text.clear();
        EXPECT_EQ(Extract(cursor), c.status);
        EXPECT_EQ(text.str(), c.text);
        EXPECT_EQ(cursor, after);
        EXPECT_EQ(Types(), (std::vector<int>{5}));
        FreePduList(&list);
    }
}

TEST_F(PduExtraction, FailedReleaseTextsAndPackNumbers) {
    struct Case {
        uint8_t type;
        int status;
        const char* ending;
    };
    for (const Case& c :
         {Case{6, kExtractReleaseRP, "AReleaseRP can not be read. - start pack number: 30, end pack number: 30.\r\n"},
          Case{5, kExtractReleaseRQ,
               "AReleaseRQ can not be read.\r\n - start pack number: 30, end pack number: 30.\r\n"}}) {
        SCOPED_TRACE(static_cast<int>(c.type));
        Chain chain;
        chain.Add({c.type, 0, 0, 0, 0, 4, 0, 0}, 30);  // two bytes short
        TcpSegment* cursor = chain.head();
        text.clear();
        EXPECT_EQ(Extract(cursor), c.status);
        const std::string t = text.str();
        ASSERT_GE(t.size(), std::string(c.ending).size());
        EXPECT_EQ(t.substr(t.size() - std::string(c.ending).size()), c.ending) << t;
        EXPECT_EQ(Types(), (std::vector<int>{c.type}));
        EXPECT_EQ(cursor, nullptr);
        FreePduList(&list);
    }
}

TEST_F(PduExtraction, PduFillingOneSegmentHasItsWholeRange) {
    Chain chain;
    TcpSegment* only = chain.Add(ReleaseRQ(), 7);
    TcpSegment* cursor = chain.head();
    EXPECT_EQ(Extract(cursor), 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->bytes.firstSegment, only);
    EXPECT_EQ(list->bytes.lastSegment, only);
    EXPECT_EQ(list->bytes.startOffset, 0);
    EXPECT_EQ(list->bytes.endOffset, only->capturedLength);
    EXPECT_EQ(list->firstFrame, 7.0);
    EXPECT_EQ(list->lastFrame, 7.0);
    int32_t length = 0;
    EXPECT_EQ(GetPduByteLength(&list->bytes, &length), 0);
    EXPECT_EQ(length, 10);
}

TEST_F(PduExtraction, PduSpanningSegmentsRecordsBothEnds) {
    const auto pdata = PData({{1, 0x03, std::vector<uint8_t>(40, 0x33)}});
    const auto release = ReleaseRQ();
    Chain chain;
    TcpSegment* a = chain.Add(Concat({release, {pdata.begin(), pdata.begin() + 20}}), 1);
    TcpSegment* b = chain.Add({pdata.begin() + 20, pdata.end()}, 2);
    TcpSegment* cursor = chain.head();
    EXPECT_EQ(Extract(cursor), 0);
    ASSERT_EQ(Types(), (std::vector<int>{5, 4}));
    const PduListNode* node = list->next;
    EXPECT_EQ(node->bytes.firstSegment, a);
    EXPECT_EQ(node->bytes.startOffset, 10);
    EXPECT_EQ(node->bytes.lastSegment, b);
    EXPECT_EQ(node->bytes.endOffset, b->capturedLength);
    EXPECT_EQ(node->firstFrame, 1.0);
    EXPECT_EQ(node->lastFrame, 2.0);
    std::vector<uint8_t> copy(pdata.size());
    int32_t length = static_cast<int32_t>(copy.size());
    EXPECT_EQ(CopyPduBytes(&node->bytes, copy.data(), &length), 0);
    EXPECT_EQ(copy, pdata);
}

// A PDV value is kept as the stretches of captured payload that hold it, however many
// segments it spans (two are held in place, more spill into a list of their own).
TEST_F(PduExtraction, PdvValueKeptWhereItLiesAcrossAnyNumberOfSegments) {
    std::vector<uint8_t> value(60);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i + 1);
    const auto pdata = PData({{1, 0x02, value}});
    for (const size_t segments : {1u, 2u, 3u, 5u}) {
        SCOPED_TRACE(segments);
        FreePduList(&list);
        Chain chain;
        const size_t step = (pdata.size() + segments - 1) / segments;
        for (size_t at = 0, frame = 1; at < pdata.size(); at += step, ++frame) {
            const size_t end = std::min(pdata.size(), at + step);
            chain.Add({pdata.begin() + static_cast<std::ptrdiff_t>(at), pdata.begin() + static_cast<std::ptrdiff_t>(end)},
                      static_cast<double>(frame));
        }
        TcpSegment* cursor = chain.head();
        ASSERT_EQ(Extract(cursor), 0);
        ASSERT_NE(list, nullptr);
        const PdvRecord* pdv = list->AsPData()->pdvs;
        ASSERT_NE(pdv, nullptr);
        EXPECT_EQ(pdv->value, nullptr) << "not copied";
        EXPECT_EQ(pdv->pieces.size(), segments);
        std::vector<uint8_t> joined;
        pdv->ForEachValuePiece([&](const uint8_t* data, uint32_t length) { joined.insert(joined.end(), data, data + length); });
        EXPECT_EQ(joined, value);
        std::vector<uint8_t> scratch;
        EXPECT_EQ(std::vector<uint8_t>(pdv->ValueBytes(scratch), pdv->ValueBytes(scratch) + value.size()), value);
    }
}

TEST_F(PduExtraction, NullCursorGivesTwo) {
    TcpSegment* cursor = nullptr;
    EXPECT_EQ(Extract(cursor), kExtractNoCursor);
}

}  // namespace

// One stream (a P-DATA-TF with three values, then an A-RELEASE-RQ) cut into segments of 100
// bytes at sequence numbers near 0, 2^31 and 2^32, with copies of earlier bytes kept in the
// chain the way a capture keeps retransmissions. The values must come out as they were sent,
// each byte once: a kept copy holds different bytes here, so any byte taken from it shows.
TEST_F(PduExtraction, EachStreamByteIsTakenOnceInSequenceSpace) {
    const std::vector<uint8_t> values[3] = {std::vector<uint8_t>(150, 0x11), std::vector<uint8_t>(170, 0x22),
                                            std::vector<uint8_t>(130, 0x33)};
    std::vector<uint8_t> stream = PData({{1, 0x00, values[0]}, {1, 0x00, values[1]}, {1, 0x02, values[2]}});
    const auto release = ReleaseRQ();
    stream.insert(stream.end(), release.begin(), release.end());
    auto piece = [&](size_t from, size_t length) {
        return std::vector<uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(from),
                                    stream.begin() + static_cast<std::ptrdiff_t>(std::min(from + length, stream.size())));
    };

    enum Layout { InOrder, CopyAfterLater, PartialCopy, CopyAtTheEnd };
    for (const uint32_t isn : {0u, 0x7FFFFF40u, 0xFFFFFF40u, 0xFFFFFFFFu}) {
        for (const Layout layout : {InOrder, CopyAfterLater, PartialCopy, CopyAtTheEnd}) {
            SCOPED_TRACE(testing::Message() << "isn " << isn << " layout " << layout);
            FreePduList(&list);
            text.clear();
            Chain chain;
            double frame = 1;
            for (size_t at = 0; at < stream.size(); at += 100) {
                chain.Add(piece(at, 100), frame++, isn + static_cast<uint32_t>(at));
                if (at == 300 && layout == CopyAfterLater)  // bytes 100..199 again, damaged
                    chain.Add(std::vector<uint8_t>(100, 0xEE), frame++, isn + 100u);
                if (at == 400 && layout == PartialCopy)  // bytes 250..349 again as one segment
                    chain.Add(std::vector<uint8_t>(100, 0xEE), frame++, isn + 250u);
            }
            if (layout == CopyAtTheEnd) chain.Add(std::vector<uint8_t>(60, 0xEE), frame++, isn + 400u);

            TcpSegment* cursor = chain.head();
            for (int calls = 0; cursor != nullptr && calls < 20; ++calls) EXPECT_EQ(Extract(cursor), 0);
            // The damaged copies are told, never taken.
            if (layout == InOrder) {
                EXPECT_EQ(text.str(), "");
            } else {
                EXPECT_NE(text.str().find("were captured again with other values; the first copy is kept."),
                          std::string::npos)
                    << text.str();
            }
            ASSERT_EQ(Types(), (std::vector<int>{4, 5}));
            const PdvRecord* pdv = list->AsPData()->pdvs;
            for (const auto& value : values) {
                ASSERT_NE(pdv, nullptr);
                std::vector<uint8_t> joined;
                const uint8_t* bytes = pdv->ValueBytes(joined);
                ASSERT_NE(bytes, nullptr);
                EXPECT_TRUE(std::vector<uint8_t>(bytes, bytes + pdv->valueLength) == value);
                pdv = pdv->next;
            }
        }
    }
}

// The extraction reads a run through cursors over the chain, keeping only the run's last MB for
// the comparison of a later copy with the bytes taken (a copy reaching further back is not
// compared). KEY: every reader of the run meets the entries the collection met, and a copy is
// compared with exactly the bytes taken within the last MB. Each row puts a damaged copy at an
// edge of what is kept; the stream of 1.25 MB in 4 KB segments is read whole either way.
TEST_F(PduExtraction, CopiesAreComparedWithTheLastMegabyteTaken) {
    constexpr uint32_t kMb = 1u << 20;
    std::vector<uint8_t> value(kMb + kMb / 4);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 7 + 3);
    std::vector<uint8_t> stream = PData({{1, 0x02, value}});
    const auto release = ReleaseRQ();
    stream.insert(stream.end(), release.begin(), release.end());
    constexpr uint32_t kStep = 4096;
    constexpr uint32_t kIsn = 0xFFF00000u;  // the run crosses 2^32 too
    struct Row {
        const char* name;
        uint32_t copyBack;  // the copy starts this far behind the bytes taken so far
        uint32_t length;    // bytes of the copy
        bool damageFirst;   // the copy differs in its first byte (else in its last)
        bool told;
    };
    const Row rows[] = {
        {"a copy of the last segment taken", kStep, kStep, false, true},
        {"a copy starting exactly a MB back, damaged at the edge", kMb, 16, true, true},
        {"a copy starting exactly a MB back, damaged at its end", kMb, 16, false, true},
        {"a copy starting one byte beyond a MB back", kMb + 1, 16, false, false},
        {"a copy over the MB edge", kMb + 8, 16, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FreePduList(&list);
        text.clear();
        Chain chain;
        double frame = 1;
        const uint32_t copyAfter = kMb + 32 * kStep;  // bytes taken before the copy
        bool copied = false;
        TcpSegment* last = nullptr;
        for (uint32_t at = 0; at < stream.size(); at += kStep) {
            const uint32_t end = std::min<uint32_t>(static_cast<uint32_t>(stream.size()), at + kStep);
            last = chain.Add({stream.begin() + at, stream.begin() + end}, frame++, kIsn + at);
            if (!copied && end >= copyAfter) {
                copied = true;
                const uint32_t from = end - row.copyBack;
                std::vector<uint8_t> copy(stream.begin() + from, stream.begin() + from + row.length);
                (row.damageFirst ? copy.front() : copy.back()) ^= 0xFF;
                chain.Add(copy, frame++, kIsn + from);
            }
        }
        ASSERT_TRUE(copied);
        TcpSegment* cursor = chain.head();
        ASSERT_EQ(Extract(cursor), 0) << text.str();
        const bool told = text.str().find("were captured again with other values") != std::string::npos;
        EXPECT_EQ(told, row.told) << text.str();
        ASSERT_EQ(Types(), (std::vector<int>{4, 5}));
        const PdvRecord* pdv = list->AsPData()->pdvs;
        ASSERT_NE(pdv, nullptr);
        std::vector<uint8_t> joined;
        const uint8_t* bytes = pdv->ValueBytes(joined);
        ASSERT_NE(bytes, nullptr);
        EXPECT_TRUE(std::equal(value.begin(), value.end(), bytes)) << "the copies are never taken";
        EXPECT_EQ(list->next->bytes.lastSegment, last);
    }
}

// A hole across 2^32 ends the run; the cut PDU's declared end is found past the wrap and the
// next PDU is read from there.
TEST_F(PduExtraction, HoleAcrossTheWrapIsSeenAndSkipped) {
    const auto pdata = PData({{1, 0x02, std::vector<uint8_t>(194, 0x11)}});
    ASSERT_EQ(pdata.size(), 206u);
    const auto release = ReleaseRQ();
    Chain chain;
    chain.Add({pdata.begin(), pdata.begin() + 50}, 1, 0xFFFFFFC0u);  // 64 bytes before 2^32
    std::vector<uint8_t> rest(pdata.begin() + 120, pdata.end());      // bytes 50..119 lost
    rest.insert(rest.end(), release.begin(), release.end());
    TcpSegment* later = chain.Add(rest, 3, 0xFFFFFFC0u + 120u);
    TcpSegment* cursor = chain.head();
    EXPECT_EQ(Extract(cursor), kExtractPData);
    EXPECT_NE(text.str(), "");
    ASSERT_EQ(cursor, later);
    EXPECT_EQ(later->consumed, 86);
    EXPECT_EQ(Extract(cursor), 0);
    EXPECT_EQ(Types(), (std::vector<int>{4, 5}));
}

namespace {

// Where the extraction of a stream whose start was not captured begins. A candidate chain of PDU
// headers is taken only when it holds together to the end of the stream's bytes or up to an
// A-RELEASE or A-ABORT, or when it carries a command that the other direction answers (or asked
// for: the same command field and Message ID); a few plausible headers inside a value are not
// enough. Each row breaks that key.
TEST(PduResync, TheFirstPduIsOneWhoseChainIsConfirmed) {
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Bytes tiny = PData({{1, 3, {}}});  // 12 bytes: a P-DATA-TF with an empty PDV
    ASSERT_EQ(tiny.size(), 12u);
    const Bytes command = PData({{1, 3, Command(0x0030, 1)}});
    const Bytes data = PData({{1, 2, Bytes(40, 0x11)}});
    const Bytes ob(20, 0xFF);        // bytes of a value that no header can begin in
    const Bytes tail = {0x42, 0x42, 0x42, 0x42, 0x42};  // the end of a PDU begun before the capture
    const Bytes abort = PduBytes().U8(7).U8(0).U32(4).U32(0).data();
    const Bytes storeRq = PData({{1, 3, Command(0x0001, 7, "1.2.840.10008.5.1.4.1.1.7")}});
    const Bytes storeRsp = PData({{1, 3, Command(0x8001, 7, "1.2.840.10008.5.1.4.1.1.7")}});
    const Bytes otherRsp = PData({{1, 3, Command(0x8001, 8, "1.2.840.10008.5.1.4.1.1.7")}});
    const Bytes echoRsp = PData({{1, 3, Command(0x8030, 7)}});
    // In front of the real PDUs, two headers that hold together and fail after; behind them, bytes
    // that end every chain: only the other direction can confirm the real one.
    const Bytes decoy = join({tail, tiny, tiny, ob});
    struct Case {
        const char* name;
        Bytes bytes;
        bool syn;
        uint64_t skipped;  // bytes in front of the first PDU
        Bytes other;       // the other direction's bytes
    };
    const std::vector<Case> cases = {
        {"it begins at a PDU", join({command, data, ReleaseRQ()}), false, 0, {}},
        {"the tail of a PDU, then PDUs to the end", join({tail, command, data}), false, 5, {}},
        {"three 12-byte P-DATA-TF in an OB value are not taken",
         join({tail, tiny, tiny, tiny, ob, command, data, ReleaseRQ()}), false, 5 + 36 + 20, {}},
        {"a chain that reaches an A-ABORT is confirmed there", join({tail, command, abort, ob}), false, 5, {}},
        {"a chain whose last PDU runs past the captured bytes",
         join({tail, command, Bytes(data.begin(), data.begin() + 20)}), false, 5, {}},
        {"nothing holds together to the end: the first two headers that do",
         join({tail, tiny, tiny, ob}), false, 5, {}},
        {"a stream that begins with its SYN is not searched", join({tail, command}), true, 0, {}},
        {"a C-STORE-RQ whose C-STORE-RSP the other side sent", join({decoy, storeRq, data, ob}), false, 5 + 24 + 20,
         join({tail, storeRsp})},
        {"a C-STORE-RSP to the other side's C-STORE-RQ", join({decoy, storeRsp, ob}), false, 5 + 24 + 20,
         join({storeRq, data})},
        {"an answer to another Message ID confirms nothing", join({decoy, storeRq, data, ob}), false, 5,
         join({tail, otherRsp})},
        {"an answer of another command confirms nothing", join({decoy, storeRq, data, ob}), false, 5,
         join({tail, echoRsp})},
        {"a request answered by a request confirms nothing", join({decoy, storeRq, data, ob}), false, 5, storeRq},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chain chain;
        if (c.syn) chain.Add({}, 1, 99, 0x02);
        // The bytes in two segments, so that the first PDU may lie in either.
        const size_t half = c.bytes.size() / 2;
        chain.Add(Bytes(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(half)), 2, 100);
        chain.Add(Bytes(c.bytes.begin() + static_cast<std::ptrdiff_t>(half), c.bytes.end()), 3);
        Chain other;
        if (!c.other.empty()) other.Add(c.other, 4, 5000);
        DcmDiagText text;
        TcpSegment* at = SkipToFirstPdu(chain.head(), &text, other.head());
        if (c.skipped == 0) {
            EXPECT_EQ(at, chain.head());
            EXPECT_EQ(text.str(), "");
            continue;
        }
        ASSERT_NE(at, nullptr);
        EXPECT_EQ(at->seq + static_cast<uint32_t>(at->consumed), 100 + c.skipped);
        EXPECT_NE(text.str().find("; " + std::to_string(c.skipped) + " bytes up to the first PDU"), std::string::npos)
            << text.str();
    }
}

// A segment record on a page that can not be read: a walk that reaches it ends the test.
class Unreadable {
public:
    Unreadable() {
        bytes_ = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
        page_ = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (page_ == MAP_FAILED) page_ = nullptr;
        if (page_ != nullptr) segment_ = new (page_) TcpSegment;
    }
    ~Unreadable() {
        if (page_ == nullptr) return;
        ::mprotect(page_, bytes_, PROT_READ | PROT_WRITE);
        segment_->~TcpSegment();
        ::munmap(page_, bytes_);
    }
    Unreadable(const Unreadable&) = delete;
    Unreadable& operator=(const Unreadable&) = delete;

    TcpSegment* segment() const { return segment_; }
    bool Lock() { return page_ != nullptr && ::mprotect(page_, bytes_, PROT_NONE) == 0; }

private:
    size_t bytes_ = 0;
    void* page_ = nullptr;
    TcpSegment* segment_ = nullptr;
};

// A read that ends before its run does (a stop between two PDUs, as a window's reading stops once
// its bounded queue of PDUs is taken no further) walks the run only as far as the PDUs it read and
// the header of the next one. KEY: the run is collected as the reading needs its bytes. In each
// row the segment after the last one those need is a record that can not be read, followed by what
// a walk to the run's end would meet: more PDUs, a copy with other bytes, a hole, a frame cut short.
TEST_F(PduExtraction, AReadStoppedBetweenPdusWalksNoFurtherThanItRead) {
    const std::vector<uint8_t> pdata = PData({{1, 0x03, std::vector<uint8_t>(40, 0x21)}});  // 52 bytes
    struct Row {
        const char* name;
        int read;                          // PDUs read before the stop
        std::vector<size_t> cuts;          // where the stream of the PDUs is cut into segments
        enum Beyond { MorePdus, OtherCopy, Hole, CutFrame } beyond;
    };
    const size_t n = pdata.size();
    const Row rows[] = {
        {"a PDU a segment, stopped after the first", 1, {n, 2 * n}, Row::MorePdus},
        {"a PDU a segment, stopped after the third", 3, {n, 2 * n, 3 * n, 4 * n}, Row::OtherCopy},
        {"a PDU over three segments", 1, {10, 30, n, 2 * n}, Row::Hole},
        {"the next PDU's header over two segments", 1, {n, n + 3, 2 * n}, Row::CutFrame},
        {"the next PDU's header in the segment the first PDU ends in", 1, {n + 6}, Row::OtherCopy},
        {"two PDUs in one segment, the next header in the following one", 2, {2 * n, 3 * n}, Row::Hole},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<uint8_t> stream;
        for (int i = 0; i < 5; ++i) stream.insert(stream.end(), pdata.begin(), pdata.end());
        Chain chain;
        TcpSegment* last = nullptr;
        size_t from = 0;
        double frame = 1;
        for (const size_t cut : row.cuts) {
            last = chain.Add(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(from),
                                   stream.begin() + static_cast<std::ptrdiff_t>(cut)),
                             frame++, 1000 + static_cast<int64_t>(from));
            from = cut;
        }
        // Past the segment that can not be read: the rest of the stream, as the row has it.
        Chain beyond;
        const int64_t at = 1000 + static_cast<int64_t>(from);
        const Bytes rest(stream.begin() + static_cast<std::ptrdiff_t>(from), stream.end());
        switch (row.beyond) {
            case Row::MorePdus:
                beyond.Add(rest, 20, at);
                break;
            case Row::OtherCopy: {
                Bytes copy(stream.begin(), stream.begin() + 10);
                copy[5] ^= 0xFF;
                beyond.Add(copy, 20, 1000);
                beyond.Add(rest, 21, at);
                break;
            }
            case Row::Hole:
                beyond.Add(rest, 20, at + 7);
                break;
            case Row::CutFrame:
                beyond.Add(Bytes(rest.begin(), rest.begin() + 8), 20, at, 0x18, static_cast<int32_t>(rest.size()));
                break;
        }
        Unreadable wall;
        ASSERT_NE(wall.segment(), nullptr);
        wall.segment()->next = beyond.head();
        last->next = wall.segment();
        ASSERT_TRUE(wall.Lock());

        std::stop_source stop;
        std::vector<PduListNode*> handed;
        const PduHandOver handOver = [&](PduListNode* node) {
            handed.push_back(node);
            if (static_cast<int>(handed.size()) == row.read) stop.request_stop();
        };
        TcpSegment* cursor = chain.head();
        PduListNode* slot = nullptr;
        EXPECT_EQ(ExtractPdus(cursor, kAcceptor, 104, &slot, &text, nullptr, stop.get_token(), &handOver), 0);
        last->next = nullptr;  // the chains go on their own
        EXPECT_EQ(cursor, nullptr);
        EXPECT_EQ(handed.size(), static_cast<size_t>(row.read));
        for (PduListNode* node : handed) {
            EXPECT_EQ(node->pduType, 4);
            FreePduList(&node);
        }
    }
}

// The remark on bytes captured again with other values leads a run's remarks, though the reading
// meets the copy only as far as it has read. KEY: the text is the one made by offering the remark
// first and then each remark of the run's PDUs, each taken when it fits in the text's capacity.
// Rows: where the copy is met (after the first PDU's remark, after the last, after the run's end
// when a read fails there), and the room the text has (for everything; for the run's remarks but
// not the repeat's with them; not even for the repeat's at the start; for a short remark after a
// long one that did not fit).
TEST_F(PduExtraction, RepeatRemarkLeadsTheRemarksOfItsRun) {
    // P-DATA-TF PDUs with an even context ID: each gives one remark, of a length that grows with
    // its value's.
    const std::vector<size_t> values = {1, 2000, 20, 300, 4};
    std::vector<Bytes> pdus;
    for (const size_t v : values) pdus.push_back(PData({{2, 0x03, Bytes(v, 0x30)}}));
    // The run ends with an A-RELEASE-RQ, or with a PDU whose type byte is 0 (the read fails there,
    // and what the run holds after it is walked only then).
    const Bytes endings[] = {ReleaseRQ(), Bytes{0, 0, 0, 0, 0, 4, 0, 0, 0, 0}};
    // `copyAfter`: the segment after which a copy of the first PDU's first bytes, with another
    // byte, is linked (-1: none; the PDUs' count: after the run's last PDU).
    auto build = [&](Chain& chain, const Bytes& ending, int copyAfter) {
        uint32_t seq = 1000;
        for (size_t i = 0; i <= pdus.size(); ++i) {
            const Bytes& bytes = i < pdus.size() ? pdus[i] : ending;
            chain.Add(bytes, 1 + static_cast<double>(i), seq);
            seq += static_cast<uint32_t>(bytes.size());
            if (static_cast<int>(i) == copyAfter) {
                Bytes copy(pdus[0].begin(), pdus[0].begin() + 8);
                copy[7] ^= 0xFF;
                chain.Add(copy, 50, 1000);
            }
        }
    };
    const std::string repeat =
        " - Bytes of pack number 1 were captured again with other values; the first copy is kept.\r\n";
    const std::string before = "A remark of an earlier run.\r\n";
    for (const Bytes& ending : endings) {
        const bool fails = ending[0] == 0;
        // The remarks of the run, one by one, from a read of it without the copy.
        std::vector<std::string> remarks;
        {
            Chain chain;
            build(chain, ending, -1);
            DcmDiagText all(1 << 20);
            TcpSegment* cursor = chain.head();
            PduListNode* list = nullptr;
            EXPECT_EQ(ExtractPdus(cursor, kAcceptor, 104, &list, &all, nullptr), fails ? kExtractTypeZero : 0);
            FreePduList(&list);
            for (size_t from = 0; from < all.size();) {
                const size_t end = all.str().find("\r\n", from);
                ASSERT_NE(end, std::string::npos);
                remarks.push_back(all.str().substr(from, end + 2 - from));
                from = end + 2;
            }
            ASSERT_EQ(remarks.size(), pdus.size() + (fails ? 1 : 0));
        }
        size_t all = 0;
        for (const std::string& r : remarks) all += r.size();
        ASSERT_LT(remarks[2].size(), remarks[1].size());

        struct Room {
            const char* name;
            size_t capacity;
            bool earlierRemark;
        };
        const Room rooms[] = {
            {"room for everything", kDcmDiagMaxChars, false},
            {"room for everything, to the byte", repeat.size() + all, false},
            {"room for one byte less than everything", repeat.size() + all - 1, true},
            {"room for the run's remarks only", before.size() + all, true},
            {"no room for the repeat's remark at the start", before.size() + repeat.size() - 1, true},
            {"room for a shorter remark after a long one", repeat.size() + remarks[0].size() + remarks[1].size() - 1,
             false},
        };
        for (const int copyAfter : {-1, 0, 3, 4, 5}) {
            for (const Room& room : rooms) {
                SCOPED_TRACE(std::string(room.name) + ", the copy after segment " + std::to_string(copyAfter) +
                             (fails ? ", the run ending in a failed read" : ""));
                const std::string prefix = room.earlierRemark ? before : std::string();
                std::string want = prefix;
                std::vector<std::string> offered = remarks;
                if (copyAfter >= 0) offered.insert(offered.begin(), repeat);
                for (const std::string& m : offered) {
                    if (want.size() + m.size() <= room.capacity) want += m;
                }
                Chain chain;
                build(chain, ending, copyAfter);
                DcmDiagText got(room.capacity);
                static_cast<void>(got.Append(prefix));
                TcpSegment* cursor = chain.head();
                PduListNode* list = nullptr;
                EXPECT_EQ(ExtractPdus(cursor, kAcceptor, 104, &list, &got, nullptr), fails ? kExtractTypeZero : 0);
                EXPECT_EQ(got.str(), want);
                int count = 0;
                for (const PduListNode* node = list; node != nullptr; node = node->next) ++count;
                EXPECT_EQ(count, static_cast<int>(pdus.size()) + (fails ? 0 : 1));
                FreePduList(&list);
            }
        }
    }
}

}  // namespace
