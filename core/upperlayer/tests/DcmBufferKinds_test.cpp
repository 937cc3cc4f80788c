/*
 * Checks the concrete buffer kinds end to end: a buffer over fixed memory, one fed by attached
 * blocks, one that passes its traffic on to another buffer, and one over a stdio stream. Bytes
 * come in through a source or AttachIncoming, wait in an incoming queue and leave it through the
 * read calls. Written bytes wait in an outgoing queue until a flush moves them to the sink or the
 * linked buffer. The tests compare contents, return values and counters at both ends, and
 * CaptureSink closes a chain so that its output can be inspected.
 */
#include "core/upperlayer/DcmFileBuffer.h"
#include "core/upperlayer/DcmLinkedBuffer.h"
#include "core/upperlayer/DcmMemoryBuffer.h"
#include "core/upperlayer/DcmMemorySourceBuffer.h"

#include "testsupport/Oracle.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Steps by 7 modulo 256, so values repeat after 256 bytes and neighbours differ clearly.
// Sequence(4, 100) gives 100, 107, 114, 121.
Bytes Sequence(size_t n, uint8_t first = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i * 7);
    return b;
}

// The end of a chain: records every byte handed to its sink.
class CaptureSink : public DcmBuffer {
public:
    Bytes received;
    int writeCalls = 0;

protected:
    // There is no source behind this end of the chain; -1 reports the end, whereas 0 would mean
    // nothing yet and be asked again.
    int32_t ReadBlock(uint8_t*, uint32_t) override { return -1; }
    int32_t WriteBlock(const uint8_t* source, uint32_t n) override {
        ++writeCalls;
        received.insert(received.end(), source, source + n);
        return 1;
    }
};

// The 0xEE fill makes bytes that a failed read left untouched distinguishable from the zeros that
// a gap yields.
Bytes ReadBytes(DcmBuffer& buffer, uint32_t n, int* result = nullptr) {
    Bytes out(n, 0xEE);
    const int r = buffer.Read(out.data(), n);
    if (result != nullptr) *result = r;
    return out;
}

// ------------------------------------------------------------------ memory source

TEST(DcmMemorySourceBuffer, ParsesItsBlockInPlaceAndHasNothingMore) {
    const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The 0 leaves the memory with the caller, here the vector, which therefore has to outlive the
    // buffer.
    DcmMemorySourceBuffer buffer(data.data(), 10, 0, DcmBigEndian);
    EXPECT_EQ(buffer.GetAvailable(), 10u);
    int r = 1;
    // A read is all or nothing: 11 bytes wanted from 10 gives 0, and the count below shows that
    // none were consumed.
    ReadBytes(buffer, 11, &r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(buffer.GetAvailable(), 10u);
    uint32_t v = 0;
    buffer.ReadUInt32(v);
    EXPECT_EQ(v, 0x01020304u);
    EXPECT_EQ(ReadBytes(buffer, 6), Bytes({5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(buffer.FillBlock(), 0);
    // No sink: writes are dropped when flushed.
    buffer.WriteUInt32(1);
    EXPECT_EQ(buffer.Flush(), 1);
    EXPECT_EQ(buffer.GetQueuedSize(), 0u);
}

TEST(DcmMemorySourceBuffer, OwnedMemoryGoesWithTheBuffer) {
    // The leak checker of the sanitizer build watches both forms.
    auto* raw = new uint8_t[4]{9, 8, 7, 6};
    {
        // With 1 the buffer takes over the array and frees it, so the test has no delete of its
        // own. The bytes 9, 8 read in little endian order give 0x0809.
        DcmMemorySourceBuffer owned(raw, 4, 1, DcmLittleEndian);
        uint16_t v = 0;
        owned.ReadUInt16(v);
        EXPECT_EQ(v, 0x0809);
    }
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[3]{1, 2, 3});
    DcmMemorySourceBuffer fromUnique(std::move(bytes), 3, DcmLittleEndian);
    EXPECT_EQ(ReadBytes(fromUnique, 3), Bytes({1, 2, 3}));
}

// ------------------------------------------------------------------ memory buffer

TEST(DcmMemoryBuffer, ReadersStopAtAGapAndPeekDoesNotConsume) {
    const Bytes a = {0x10, 0x11, 0x12};
    const Bytes b = {0x20, 0x21, 0x22, 0x23};
    const Bytes c = {0x30, 0x31};
    DcmMemoryBuffer buffer(DcmLittleEndian);
    // The queue becomes 3 + 4 data bytes, a gap of 5 and 2 more data bytes. GetBytesAvailable
    // counts the gap and gives 14, while GetAvailable stops in front of it and gives 7.
    EXPECT_NE(0, buffer.AttachIncoming(a.data(), 3));
    EXPECT_NE(0, buffer.AttachIncoming(b.data(), 4));
    EXPECT_NE(0, buffer.AttachIncoming(nullptr, 5));  // lost bytes
    EXPECT_NE(0, buffer.AttachIncoming(c.data(), 2));
    EXPECT_EQ(buffer.GetAvailable(), 7u);
    EXPECT_EQ(buffer.GetBytesAvailable(), 14u);

    struct Peek {
        uint32_t index;
        int result;
        uint8_t value;
    };
    // Indexes count from the read position: 5 is b[2], 7 to 11 lie in the gap, 12 is c[0] and 14
    // is past the end. The 0xAA preset shows that a miss stores 0 rather than leaving the value
    // alone.
    for (const Peek& p : {Peek{0, 1, 0x10}, Peek{5, 1, 0x22}, Peek{6, 1, 0x23}, Peek{7, 0, 0}, Peek{11, 0, 0},
                          Peek{12, 1, 0x30}, Peek{13, 1, 0x31}, Peek{14, 0, 0}}) {
        uint8_t value = 0xAA;
        EXPECT_EQ(buffer.PeekByte(p.index, value), p.result) << p.index;
        EXPECT_EQ(value, p.value) << p.index;
    }
    // Several bytes at once: across blocks in one call, short at the gap (the rest zeroed).
    uint8_t run[6];
    EXPECT_EQ(buffer.PeekBytes(1, run, 5), 5u);
    EXPECT_EQ(Bytes(run, run + 5), Bytes({0x11, 0x12, 0x20, 0x21, 0x22}));
    // Index 5 is two bytes short of the gap, so 2 are copied although c holds further data behind
    // it.
    EXPECT_EQ(buffer.PeekBytes(5, run, 6), 2u);
    EXPECT_EQ(Bytes(run, run + 6), Bytes({0x22, 0x23, 0, 0, 0, 0}));
    EXPECT_EQ(buffer.PeekBytes(12, run, 6), 2u);
    EXPECT_EQ(Bytes(run, run + 6), Bytes({0x30, 0x31, 0, 0, 0, 0}));
    EXPECT_EQ(buffer.GetConsumedBytes(), 0u);

    // A loop while GetAvailable is not 0 stops before the gap.
    Bytes got;
    while (buffer.GetAvailable() != 0) {
        uint8_t v = 0;
        buffer.ReadByte(v);
        got.push_back(v);
    }
    EXPECT_EQ(got, Bytes({0x10, 0x11, 0x12, 0x20, 0x21, 0x22, 0x23}));
    // Reading through the gap yields zeros, and the bytes after it count again.
    EXPECT_EQ(ReadBytes(buffer, 6), Bytes({0, 0, 0, 0, 0, 0x30}));
    // The last read took the 5 gap bytes and c[0], which leaves c[1].
    EXPECT_EQ(buffer.GetAvailable(), 1u);
}

// A peek index is relative to the current position, not to the mark. After 5 of 8 bytes index 0 is
// b[1]; once the release has gone back to the start, the same byte is at index 5.
TEST(DcmMemoryBuffer, PeekFollowsTheReadPositionUnderAMark) {
    const Bytes a = Sequence(4);
    const Bytes b = Sequence(4, 100);
    DcmMemoryBuffer buffer;
    EXPECT_NE(0, buffer.AttachIncoming(a.data(), 4));
    EXPECT_NE(0, buffer.AttachIncoming(b.data(), 4));
    const DcmBufferMark mark = buffer.GetMark();
    buffer.HoldMark();
    ReadBytes(buffer, 5);
    uint8_t value = 0;
    ASSERT_EQ(buffer.PeekByte(0, value), 1);
    EXPECT_EQ(value, b[1]);
    EXPECT_EQ(buffer.GetAvailable(), 3u);
    ASSERT_EQ(buffer.ReleaseMark(mark, 1), 1);
    ASSERT_EQ(buffer.PeekByte(5, value), 1);
    EXPECT_EQ(value, b[1]);
    EXPECT_EQ(buffer.GetAvailable(), 8u);
}

// ------------------------------------------------------------------ linked buffers

TEST(DcmLinkedBuffer, ReadsWhatTheLinkHoldsEvenWhenShortOfABlock) {
    // The sizes lie below, at and above 1024, the pull limit the file test below counts with. A
    // source that delivers less than asked must not make the read fail while the bytes are there.
    for (uint32_t size : {5u, 1024u, 3000u}) {
        SCOPED_TRACE(size);
        const Bytes data = Sequence(size);
        DcmMemorySourceBuffer source(data.data(), size, 0, DcmLittleEndian);
        DcmLinkedBuffer linked(&source);
        linked.SetInputByteOrder(DcmBigEndian);  // each buffer has its own order
        EXPECT_EQ(ReadBytes(linked, size), data);
        int r = 1;
        ReadBytes(linked, 1, &r);
        EXPECT_EQ(r, 0);
        EXPECT_EQ(linked.GetConsumedBytes(), size);
        // Pulling through the link consumes the bytes in the source buffer too, so both counters
        // end at the same value.
        EXPECT_EQ(source.GetConsumedBytes(), size);
    }
    DcmLinkedBuffer unlinked;
    EXPECT_EQ(unlinked.FillBlock(), 0);
}

TEST(DcmLinkedBuffer, FlushIntoPassesExactPrefixesDownTheChain) {
    // A writer queues a message, then hands it on in fragments of at most 4096 bytes.
    const Bytes message = Sequence(10000);
    DcmMemoryBuffer staging;
    ASSERT_EQ(staging.Write(message.data(), 10000), 1);
    CaptureSink sink;
    DcmLinkedBuffer middle(&sink);
    std::vector<size_t> fragments;
    while (staging.GetQueuedSize() != 0) {
        // The last fragment is shorter: 10000 - 2 * 4096 leaves 1808.
        const uint32_t n = std::min<uint32_t>(4096, staging.GetQueuedSize());
        const size_t before = sink.received.size();
        ASSERT_EQ(staging.FlushInto(&middle, n), 1);
        // Anything still queued in the middle has to be sent on before the sink is measured, or a
        // fragment would look too short and its rest would be counted with the next.
        middle.Flush();
        fragments.push_back(sink.received.size() - before);
    }
    EXPECT_EQ(fragments, std::vector<size_t>({4096, 4096, 1808}));
    EXPECT_EQ(sink.received, message);
    // The link made by FlushInto stays in place after the call.
    EXPECT_EQ(staging.GetLink(), &middle);

    // Unlinked, a memory buffer has no sink: flushed bytes are dropped.
    DcmMemoryBuffer alone;
    alone.WriteUInt16(7);
    EXPECT_EQ(alone.Flush(), 1);
    EXPECT_EQ(alone.GetQueuedSize(), 0u);
}

// ------------------------------------------------------------------ file buffer

TEST(DcmFileBuffer, WritesAFileAndReadsItBackWhole) {
    testsupport::TempDir dir;
    const std::string path = (dir / "out.bin").string();
    // With the 4 bytes in front this is more than two outgoing blocks of 32600, so the write
    // crosses block borders.
    const Bytes payload = Sequence(70000, 3);
    {
        DcmFileBuffer out;
        out.SetStream(std::fopen(path.c_str(), "wb"));
        ASSERT_NE(out.GetStream(), nullptr);
        out.SetOutputByteOrder(DcmBigEndian);
        out.WriteUInt32(0x44494331u);  // "DIC1"
        EXPECT_NE(0, out.Write(payload.data(), static_cast<uint32_t>(payload.size())));
        EXPECT_EQ(out.Flush(), 1);
        // The stream must be closed before the file is read back, because stdio may still hold
        // bytes of its own.
        EXPECT_EQ(out.Close(), 1);
    }
    const std::string text = testsupport::ReadFile(path);
    ASSERT_EQ(text.size(), payload.size() + 4);
    EXPECT_EQ(text.substr(0, 4), "DIC1");
    EXPECT_EQ(0, std::memcmp(text.data() + 4, payload.data(), payload.size()));

    DcmFileBuffer in(std::fopen(path.c_str(), "rb"));
    ASSERT_NE(in.GetStream(), nullptr);
    int steps = 0;
    while (in.ReadAhead(50000) != 0) ++steps;
    // The first call brings in 50000 bytes. The second finds 20004, reports 0, but keeps them
    // queued, so the whole file is available afterwards.
    EXPECT_EQ(steps, 1);
    EXPECT_EQ(in.GetAvailable(), payload.size() + 4);
    // For 70004 bytes the rounded-up division gives 69 blocks.
    EXPECT_EQ(in.GetIncomingBlockCount(), (payload.size() + 4 + 1023) / 1024);  // at most 1024 per pull
    uint32_t magic = 0;
    // Setting the order after the bytes were pulled is enough, since it applies when a value is
    // decoded.
    in.SetInputByteOrder(DcmBigEndian);
    in.ReadUInt32(magic);
    EXPECT_EQ(magic, 0x44494331u);
    EXPECT_EQ(ReadBytes(in, static_cast<uint32_t>(payload.size())), payload);
    EXPECT_EQ(in.FillBlock(), 0);
    EXPECT_EQ(in.Close(), 1);
    EXPECT_EQ(in.FillBlock(), 0);  // no stream: the source has ended
}

// On Linux, writes to /dev/full fail for lack of space. Write still succeeds because it just
// queues the bytes; the failure arises when they go to the stream, and Close is where the caller
// learns of it.
TEST(DcmFileBuffer, FailedWriteIsReportedByClose) {
    std::FILE* full = std::fopen("/dev/full", "wb");
    ASSERT_NE(full, nullptr);
    DcmFileBuffer out(full);
    const Bytes data(100000, 1);
    EXPECT_NE(0, out.Write(data.data(), static_cast<uint32_t>(data.size())));
    out.Flush();
    EXPECT_EQ(out.Close(), 0);
}

}  // namespace
