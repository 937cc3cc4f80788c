/*
 * Tests the queueing, marking and flushing that the buffer base class supplies, using a subclass
 * whose source and sink live in memory. A long random run compares the buffer with plain vectors
 * after each step, and the smaller tests then pin down single rules with fixed numbers. Reads pull
 * from the source when the queue is short, and consumed blocks stay around while a mark is held so
 * that the position can go back. Writes collect in blocks that reach the sink on a flush.
 */
#include "core/upperlayer/DcmBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Counts up by 1 and wraps at 256, so the part of a stream starting at offset k is again a
// Sequence with first raised by k. Many expectations below rely on this.
Bytes Sequence(size_t n, uint8_t first = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
}

// A buffer whose source hands out a fixed byte stream in chunks of a chosen size (or of
// random sizes), and whose sink records every block it is given.
class TestBuffer : public DcmBuffer {
public:
    // The chunk is an upper limit per delivery. A small one forces the queue to consist of many
    // blocks, which the block and mark tests need.
    explicit TestBuffer(Bytes stream = {}, uint32_t chunk = DcmBuffer::kMaxPull)
        : stream_(std::move(stream)), chunk_(chunk) {}

    void UseRandomChunks(std::mt19937* rng) { rng_ = rng; }
    // The source answers "nothing yet" this many times before each delivery.
    void SetIdleAnswers(int n) { idle_ = idleLeft_ = n; }

    size_t SourceLeft() const { return stream_.size() - next_; }
    // Counts idle answers and end reports as well as deliveries.
    int readCalls = 0;
    std::vector<Bytes> sinkBlocks;
    Bytes delivered;  // everything the source handed out, in order

    Bytes SinkBytes() const {
        Bytes all;
        for (const Bytes& b : sinkBlocks) all.insert(all.end(), b.begin(), b.end());
        return all;
    }

protected:
    // Answers in the three ways a source can: a positive count for bytes delivered, 0 for nothing
    // yet, and -1 for the end. The base asks again after 0, so the idle phase has to run out at
    // some point.
    int32_t ReadBlock(uint8_t* destination, uint32_t n) override {
        ++readCalls;
        if (idleLeft_ > 0) {
            --idleLeft_;
            return 0;
        }
        // Rearmed before the end check, so the end report is preceded by idle answers just as a
        // delivery is.
        idleLeft_ = idle_;
        if (next_ >= stream_.size()) return -1;
        uint32_t count = std::min<uint32_t>(n, chunk_);
        // Random sizes replace the fixed chunk and run from 1 to n. Zero is left out because it
        // would mean nothing yet.
        if (rng_ != nullptr) count = std::uniform_int_distribution<uint32_t>(1, n)(*rng_);
        count = static_cast<uint32_t>(std::min<size_t>(count, stream_.size() - next_));
        std::memcpy(destination, stream_.data() + next_, count);
        // The log lets the model learn what was pulled without predicting when, or in what sizes,
        // the buffer asks its source.
        delivered.insert(delivered.end(), stream_.begin() + next_, stream_.begin() + next_ + count);
        next_ += count;
        return static_cast<int32_t>(count);
    }
    // Stores each call as its own entry, since the tests check how the output was cut into blocks
    // as well as its bytes.
    int32_t WriteBlock(const uint8_t* source, uint32_t n) override {
        sinkBlocks.emplace_back(source, source + n);
        return 1;
    }

private:
    Bytes stream_;
    size_t next_ = 0;
    uint32_t chunk_;
    std::mt19937* rng_ = nullptr;
    int idle_ = 0;
    int idleLeft_ = 0;
};

Bytes ReadBytes(DcmBuffer& buffer, uint32_t n, int* result = nullptr) {
    Bytes out(n, 0xEE);
    const int r = buffer.Read(out.data(), n);
    if (result != nullptr) *result = r;
    return out;
}

// ------------------------------------------------------------------ model comparison

// Random writes, reads, marks and rewinds on the buffer and on a plain vector model; after
// every step both must agree on the bytes, the counters and the mark depth.
TEST(DcmBufferModel, RandomOperationsAgreeWithVectorModel) {
    // Fixed seeds let a failing run be repeated with the same steps; the trace names the seed.
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        // Both limits are included. The source chunks draw from the same generator, so a change in
        // how often the buffer pulls also changes the later steps.
        auto pick = [&](uint32_t lo, uint32_t hi) { return std::uniform_int_distribution<uint32_t>(lo, hi)(rng); };

        Bytes source(40000);
        for (uint8_t& b : source) b = static_cast<uint8_t>(pick(0, 255));
        TestBuffer buffer(source);
        buffer.UseRandomChunks(&rng);

        // Incoming model: every byte that entered the incoming queue, in order, and the read
        // position in it. Attached memory must outlive the buffer.
        Bytes queued;
        // Consumed bytes stay in the model, so going back to a mark is just setting this index to
        // an earlier value.
        size_t pos = 0;
        size_t deliveredSeen = 0;
        // Growing the outer vector moves the inner ones without moving their bytes, so pointers
        // already given to the buffer stay valid while further blocks are added.
        std::vector<Bytes> attached;
        struct HeldMark {
            DcmBufferMark mark;
            size_t pos;
        };
        // Held marks, innermost last, each with the model position at which it was taken. The size
        // of this list is the depth the buffer must report.
        std::vector<HeldMark> marks;
        // Outgoing model.
        Bytes written;
        // Number of written bytes that should have reached the sink by now.
        size_t flushed = 0;
        size_t sinkBlocksSeen = 0;
        size_t sinkBytes = 0;

        // Appends what the source handed out since the last call. It has to run before attached
        // bytes are added to the model, or the two kinds of input would end up in the wrong order;
        // the call at the end of each step sees to that.
        auto syncDelivered = [&] {
            queued.insert(queued.end(), buffer.delivered.begin() + static_cast<std::ptrdiff_t>(deliveredSeen),
                          buffer.delivered.end());
            deliveredSeen = buffer.delivered.size();
        };
        // Applies the rule of plain reads to the model: a zero length returns 0, a failure is
        // allowed when source and queue together cannot supply n bytes and moves nothing, and a
        // success advances by exactly n.
        auto expectRead = [&](int result, size_t n, const uint8_t* got) {
            syncDelivered();
            if (n == 0) {
                EXPECT_EQ(result, 0);
            } else if (result == 0) {
                EXPECT_EQ(buffer.SourceLeft(), 0u) << "gave up while the source still had data";
                EXPECT_LT(queued.size(), pos + n);
            } else {
                // A failing ASSERT leaves just this lambda, not the test, and does so before the
                // position moves.
                ASSERT_LE(pos + n, queued.size());
                if (got != nullptr) {
                    EXPECT_TRUE(std::equal(got, got + n, queued.begin() + static_cast<std::ptrdiff_t>(pos)));
                }
                pos += n;
            }
        };
        // Rebuilds the expected number from single bytes. For 01 02 and width 2, little endian
        // gives 0x0201 and big endian 0x0102.
        auto value = [&](size_t at, int width, DcmByteOrder order) {
            uint32_t v = 0;
            for (int i = 0; i < width; ++i) {
                const uint32_t b = queued[at + i];
                v |= order == DcmLittleEndian ? b << (8 * i) : b << (8 * (width - 1 - i));
            }
            return v;
        };

        for (int step = 0; step < 1500; ++step) {
            const uint32_t op = pick(0, 15);
            switch (op) {
            case 0:
            case 1: {  // plain read
                const uint32_t n = pick(0, 2500);
                int r = 0;
                const Bytes got = ReadBytes(buffer, n, &r);
                expectRead(r, n, got.data());
                break;
            }
            case 2: {  // typed reads in a random order
                const DcmByteOrder order = pick(0, 1) ? DcmLittleEndian : DcmBigEndian;
                buffer.SetInputByteOrder(order);
                // One third each for widths 1, 2 and 4: a third goes to 1 and the rest is split
                // evenly.
                const uint32_t width = pick(0, 2) == 0 ? 1 : pick(0, 1) ? 2 : 4;
                const size_t before = pos;
                uint32_t v = 0;
                if (width == 1) {
                    uint8_t b = 0;
                    buffer.ReadByte(b);
                    v = b;
                } else if (width == 2) {
                    uint16_t h = 0;
                    buffer.ReadUInt16(h);
                    v = h;
                } else {
                    buffer.ReadUInt32(v);
                }
                syncDelivered();
                // The value is checked when the data covered the full width. Otherwise just the
                // position is modelled: with 3 bytes left a 32-bit read advances by 2, while a
                // 16-bit read with 1 left does not move.
                if (before + width <= queued.size()) {
                    EXPECT_EQ(v, value(before, static_cast<int>(width), order));
                    pos += width;
                } else {
                    // A 32-bit read short of data still takes the 16-bit half that is there.
                    pos = std::min(queued.size(), before + (width == 4 && before + 2 <= queued.size() ? 2 : 0));
                }
                break;
            }
            case 3: {  // skip what is there, without pulling
                const uint32_t n = pick(0, 3000);
                // Taken before the call, because Skip may use just these bytes.
                const size_t have = queued.size() - pos;
                const int r = buffer.Skip(n);
                syncDelivered();
                EXPECT_EQ(queued.size() - pos, have) << "Skip pulled from the source";
                const size_t take = std::min<size_t>(n, have);
                // A partial skip counts as success: with 100 bytes queued, Skip(3000) takes 100
                // and returns 1. It returns 0 when nothing was taken.
                EXPECT_EQ(r, take > 0 ? 1 : 0);
                pos += take;
                break;
            }
            case 4: {  // discard, pulling as needed
                // Unlike Read, a discard that runs out of data returns 0 and still consumes what
                // there was, so the model moves to the end of the queue.
                const uint32_t n = pick(0, 4000);
                const int r = buffer.Discard(n);
                syncDelivered();
                if (n > 0 && pos + n <= queued.size()) {
                    EXPECT_EQ(r, 1);
                    pos += n;
                } else {
                    EXPECT_EQ(r, 0);
                    if (n > 0) {
                        EXPECT_EQ(buffer.SourceLeft(), 0u);
                        pos = queued.size();
                    }
                }
                break;
            }
            case 5: {  // read ahead
                const uint32_t n = pick(0, 3000);
                // The length asks for new bytes on top of those already queued, so the target
                // starts from the whole queue and not from the read position. A length of 0 is met
                // at once and returns 1.
                const size_t target = queued.size() + n;
                const int r = buffer.ReadAhead(n);
                syncDelivered();
                EXPECT_EQ(r, queued.size() >= target ? 1 : 0);
                if (r == 0) {
                    EXPECT_EQ(buffer.SourceLeft(), 0u);
                }
                EXPECT_EQ(buffer.GetBlockSize(), DcmBuffer::kDefaultBlockSize);
                break;
            }
            case 6: {  // caller memory or a gap
                const uint32_t n = pick(1, 700);
                // One attachment in four is a gap. Its bytes read as zeros, so the model stores
                // zeros for it.
                if (pick(0, 3) == 0) {
                    ASSERT_EQ(buffer.AttachIncoming(nullptr, n), 1);
                    queued.insert(queued.end(), n, 0);
                } else {
                    attached.push_back(Bytes(n));
                    for (uint8_t& b : attached.back()) b = static_cast<uint8_t>(pick(0, 255));
                    ASSERT_EQ(buffer.AttachIncoming(attached.back().data(), n), 1);
                    queued.insert(queued.end(), attached.back().begin(), attached.back().end());
                }
                break;
            }
            case 7:  // take and hold a mark
                // Six levels bound how much consumed data the holds can keep alive.
                if (marks.size() < 6) {
                    marks.push_back({buffer.GetMark(), pos});
                    buffer.HoldMark();
                }
                break;
            case 8:  // go back to the innermost mark and stay under it
                if (!marks.empty()) {
                    // Going back leaves the hold in place, so the same mark can be used again; the
                    // depth check after the step confirms it.
                    ASSERT_EQ(buffer.RewindToMark(marks.back().mark), 1);
                    pos = marks.back().pos;
                }
                break;
            case 9: {  // release the innermost mark, with or without going back
                if (marks.empty()) break;
                const bool rewind = pick(0, 1) == 1;
                // Both forms give up one hold. With 1 the position returns to the mark, with 0 it
                // stays where it is.
                ASSERT_EQ(buffer.ReleaseMark(marks.back().mark, rewind ? 1 : 0), 1);
                if (rewind) pos = marks.back().pos;
                marks.pop_back();
                break;
            }
            case 10: {  // the second-attempt pattern: mark 2 after an attempt, back to 1, retry, return to 2
                // The second mark has no hold of its own; the one taken for the first mark keeps
                // its blocks alive. Releasing with the second mark therefore uses up that single
                // hold and moves to the second position, forwards or backwards depending on how
                // far the retry got.
                if (marks.empty()) break;
                const DcmBufferMark second = buffer.GetMark();
                const size_t secondPos = pos;
                ASSERT_EQ(buffer.RewindToMark(marks.back().mark), 1);
                pos = marks.back().pos;
                int r = 0;
                const uint32_t n = pick(0, 1500);
                const Bytes got = ReadBytes(buffer, n, &r);
                expectRead(r, n, got.data());
                ASSERT_EQ(buffer.ReleaseMark(second, 1), 1);
                pos = secondPos;
                marks.pop_back();
                break;
            }
            case 11:
            case 12: {  // writes
                const DcmByteOrder order = pick(0, 1) ? DcmLittleEndian : DcmBigEndian;
                buffer.SetOutputByteOrder(order);
                const uint32_t kind = pick(0, 3);
                if (kind == 0) {
                    const uint32_t v = pick(0, 0xFFFFFFFFu);
                    buffer.WriteUInt32(v);
                    // Big endian takes the shifts 24, 16, 8, 0, and little endian the reverse.
                    for (int i = 0; i < 4; ++i) {
                        const int shift = order == DcmLittleEndian ? 8 * i : 8 * (3 - i);
                        written.push_back(static_cast<uint8_t>(v >> shift));
                    }
                } else if (kind == 1) {
                    const uint16_t v = static_cast<uint16_t>(pick(0, 0xFFFF));
                    buffer.WriteUInt16(v);
                    written.push_back(static_cast<uint8_t>(order == DcmLittleEndian ? v : v >> 8));
                    written.push_back(static_cast<uint8_t>(order == DcmLittleEndian ? v >> 8 : v));
                } else {
                    // Lengths reach past the 32600-byte block, so one write can fill a block and
                    // continue in the next. An empty write is possible too and must return 1.
                    Bytes chunk(pick(0, 40000));
                    for (uint8_t& b : chunk) b = static_cast<uint8_t>(pick(0, 255));
                    ASSERT_EQ(buffer.Write(chunk.data(), static_cast<uint32_t>(chunk.size())), 1);
                    written.insert(written.end(), chunk.begin(), chunk.end());
                }
                break;
            }
            case 13: {  // hand some of the queued bytes on
                const uint32_t n = pick(0, 50000);
                const size_t calls = buffer.sinkBlocks.size();
                const int r = buffer.FlushBytes(n);
                EXPECT_EQ(r, 1);
                // Asking for more than is queued is not an error: the flush ends with the queue
                // and still returns 1.
                flushed = std::min(written.size(), flushed + n);
                // However large the request, no single call to the sink may exceed the block size.
                for (size_t i = calls; i < buffer.sinkBlocks.size(); ++i) {
                    EXPECT_LE(buffer.sinkBlocks[i].size(), DcmBuffer::kDefaultBlockSize);
                }
                break;
            }
            case 14: {  // hand everything on: whole 32600-byte blocks, the last one partial
                const size_t calls = buffer.sinkBlocks.size();
                EXPECT_EQ(buffer.Flush(), 1);
                flushed = written.size();
                // The first may be what an earlier FlushBytes left of its block.
                for (size_t i = calls + 1; i + 1 < buffer.sinkBlocks.size(); ++i) {
                    EXPECT_EQ(buffer.sinkBlocks[i].size(), DcmBuffer::kDefaultBlockSize);
                }
                break;
            }
            default: {  // a read of exactly what is left in the queue and a little more
                // Aims at the end of the queue. With 0 extra the read stops exactly at the last
                // queued byte; with 1 to 3 it has to pull. An empty queue can make n zero, which
                // expectRead allows for.
                const uint32_t n = static_cast<uint32_t>(queued.size() - pos) + pick(0, 3);
                int r = 0;
                const Bytes got = ReadBytes(buffer, n, &r);
                expectRead(r, n, got.data());
                break;
            }
            }
            // Covers operations that did not sync themselves. A repeated call adds nothing, since
            // deliveredSeen has already moved on.
            syncDelivered();
            // ASSERT ends the run at the first mismatch; after that the model would be off in each
            // later step as well.
            ASSERT_EQ(buffer.GetConsumedBytes(), pos) << "step " << step << " op " << op;
            ASSERT_EQ(buffer.GetBytesAvailable(), queued.size() - pos) << "step " << step << " op " << op;
            ASSERT_EQ(buffer.GetMarkDepth(), static_cast<int32_t>(marks.size()));
            ASSERT_EQ(buffer.GetQueuedSize(), written.size() - flushed);
            // Looks just at blocks that arrived in this step, comparing them with the next stretch
            // of written bytes, so order and content are covered without rereading the whole
            // output.
            for (; sinkBlocksSeen < buffer.sinkBlocks.size(); ++sinkBlocksSeen) {
                const Bytes& block = buffer.sinkBlocks[sinkBlocksSeen];
                ASSERT_LE(sinkBytes + block.size(), written.size());
                ASSERT_TRUE(std::equal(block.begin(), block.end(), written.begin() + static_cast<std::ptrdiff_t>(sinkBytes)));
                sinkBytes += block.size();
            }
            // Equality rules out both bytes held back and bytes sent beyond the amount requested.
            ASSERT_EQ(sinkBytes, flushed);
        }
        // Without marks every consumed block is let go by the next read.
        while (!marks.empty()) {
            // Released without going back, so the position stays at the one the model holds.
            EXPECT_NE(0, buffer.ReleaseMark(marks.back().mark, 0));
            marks.pop_back();
        }
        // The extra byte guarantees that something is left to read, as a read of length 0 would
        // return 0 and free nothing.
        const uint8_t last = 1;
        ASSERT_EQ(buffer.AttachIncoming(&last, 1), 1);
        // A null destination consumes the bytes without copying them. The last block remains
        // afterwards because a block used up exactly is kept until the next read.
        ASSERT_EQ(buffer.Read(nullptr, buffer.GetBytesAvailable()), 1);
        EXPECT_EQ(buffer.GetIncomingBlockCount(), 1u);
    }
}

// ------------------------------------------------------------------ reads

TEST(DcmBufferRead, ZeroLengthAndShortSourceConsumeNothing) {
    TestBuffer buffer(Sequence(10));
    // Zero bytes count as nothing done, so the result is 0 just as for a failure; callers cannot
    // tell the two apart from the result alone.
    EXPECT_EQ(buffer.Read(nullptr, 0), 0);
    EXPECT_EQ(buffer.Discard(0), 0);
    int r = 1;
    ReadBytes(buffer, 11, &r);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(buffer.GetConsumedBytes(), 0u);
    // The failed read has pulled the 10 bytes into the queue, where they stay available for the
    // next attempt.
    EXPECT_EQ(buffer.GetBytesAvailable(), 10u);
    EXPECT_EQ(ReadBytes(buffer, 10, &r), Sequence(10));
    EXPECT_EQ(r, 1);
}

TEST(DcmBufferRead, BlockEndingExactlyIsKeptUntilTheNextRead) {
    TestBuffer buffer(Sequence(12), 4);  // blocks of 4 bytes
    ASSERT_EQ(buffer.ReadAhead(12), 1);
    ASSERT_EQ(buffer.GetIncomingBlockCount(), 3u);
    EXPECT_EQ(ReadBytes(buffer, 4), Sequence(4));
    EXPECT_EQ(buffer.GetIncomingBlockCount(), 3u);  // consumed, not yet freed
    // This read has to move on to the second block, and that is when the first one is freed.
    EXPECT_EQ(ReadBytes(buffer, 1), Sequence(1, 4));
    EXPECT_EQ(buffer.GetIncomingBlockCount(), 2u);
}

TEST(DcmBufferRead, TypedValuesFollowTheInputByteOrder) {
    struct Case {
        DcmByteOrder order;
        uint16_t u16;
        uint32_t u32;
    };
    // Stream 01 02 03 04 for each read; any order other than 1 is big endian.
    for (const Case& c : {Case{DcmLittleEndian, 0x0201, 0x04030201u}, Case{DcmBigEndian, 0x0102, 0x01020304u},
                          Case{0, 0x0102, 0x01020304u}, Case{7, 0x0102, 0x01020304u}}) {
        SCOPED_TRACE(c.order);
        // Seven bytes, laid out to serve one 32-bit, one 16-bit and one 8-bit read in turn.
        TestBuffer buffer({1, 2, 3, 4, 1, 2, 1});
        buffer.SetInputByteOrder(c.order);
        uint32_t u32 = 0;
        uint16_t u16 = 0;
        uint8_t u8 = 0;
        buffer.ReadUInt32(u32).ReadUInt16(u16).ReadByte(u8);
        EXPECT_EQ(u32, c.u32);
        EXPECT_EQ(u16, c.u16);
        EXPECT_EQ(u8, 1);
        // Nothing left: values read as 0.
        u32 = u16 = u8 = 0xAA;
        buffer.ReadUInt32(u32).ReadUInt16(u16).ReadByte(u8);
        EXPECT_EQ(u32, 0u);
        EXPECT_EQ(u16, 0u);
        EXPECT_EQ(u8, 0u);
    }
}

TEST(DcmBufferRead, DiscardSkipsInBoundedStepsAndStopsAtTheEnd) {
    TestBuffer buffer(Sequence(5000, 3));
    EXPECT_EQ(buffer.Discard(3000), 1);
    // 3003 modulo 256 is 187, so the bytes expected here are 187 and 188.
    EXPECT_EQ(ReadBytes(buffer, 2), Sequence(2, static_cast<uint8_t>(3 + 3000)));
    // A length from the wire far beyond the data: no huge allocation, everything consumed.
    EXPECT_EQ(buffer.Discard(0xFFFFFFF0u), 0);
    // 3002 bytes were gone before; the failed discard took the remaining 1998.
    EXPECT_EQ(buffer.GetConsumedBytes(), 5000u);
    EXPECT_EQ(buffer.GetBytesAvailable(), 0u);
}

TEST(DcmBufferRead, SourceWithNothingYetIsAskedAgainUntilDataOrEnd) {
    TestBuffer buffer(Sequence(3));
    // Three idle answers and the delivery make 4 calls. The next fill gets three more idle answers
    // and the end, which brings the total to 8.
    buffer.SetIdleAnswers(3);
    EXPECT_EQ(buffer.FillBlock(), 1);
    EXPECT_EQ(buffer.readCalls, 4);
    EXPECT_EQ(buffer.FillBlock(), 0);  // three more idle answers, then the end
    EXPECT_EQ(buffer.readCalls, 8);
    EXPECT_EQ(ReadBytes(buffer, 3), Sequence(3));
}

TEST(DcmBufferRead, FailedReadAheadRestoresTheBlockSize) {
    TestBuffer buffer(Sequence(100));
    EXPECT_EQ(buffer.ReadAhead(50), 1);
    EXPECT_EQ(buffer.readCalls, 1);  // asked for exactly 50
    EXPECT_EQ(buffer.GetBytesAvailable(), 50u);
    EXPECT_EQ(buffer.ReadAhead(50000), 0);
    // A read-ahead that falls short keeps what it got: 50 bytes from before and the last 50 of the
    // source.
    EXPECT_EQ(buffer.GetBytesAvailable(), 100u);
    EXPECT_EQ(buffer.GetBlockSize(), DcmBuffer::kDefaultBlockSize);
    // Outgoing blocks show whether the block size survived the failed call: 40000 bytes must leave
    // as 32600 and 7400.
    Bytes big(40000, 1);
    EXPECT_NE(0, buffer.Write(big.data(), static_cast<uint32_t>(big.size())));
    buffer.Flush();
    ASSERT_EQ(buffer.sinkBlocks.size(), 2u);
    EXPECT_EQ(buffer.sinkBlocks[0].size(), 32600u);
}

// The count of available bytes is 32 bits wide, so an attachment that would push it past
// 0xFFFFFFFF is refused and changes nothing. Consuming bytes makes room again, while the consumed
// counter is wider and keeps growing.
TEST(DcmBufferRead, IncomingBytesAreCappedBelowFourGiB) {
    TestBuffer buffer;
    ASSERT_EQ(buffer.AttachIncoming(nullptr, 0xFFFFFFFFu), 1);  // gap blocks: no memory
    EXPECT_EQ(buffer.AttachIncoming(nullptr, 1), 0);
    EXPECT_EQ(buffer.GetBytesAvailable(), 0xFFFFFFFFu);
    EXPECT_EQ(buffer.Skip(0xFFFFFFFFu), 1);
    EXPECT_EQ(buffer.GetConsumedBytes(), 0xFFFFFFFFull);
    ASSERT_EQ(buffer.AttachIncoming(nullptr, 0x10), 1);
    EXPECT_EQ(buffer.Skip(0x10), 1);
    // 0xFFFFFFFF + 0x10 is 0x10000000F.
    EXPECT_EQ(buffer.GetConsumedBytes(), 0x10000000Full);  // the counter goes past 32 bits
}

// ------------------------------------------------------------------ marks

TEST(DcmBufferMarks, RewindAcrossBlocksGivesTheSameBytesAgain) {
    // Whole stream in the buffer before the mark, or pulled block by block after it: either
    // way the rewind makes every byte from the mark onwards available again.
    for (bool prefill : {true, false}) {
        SCOPED_TRACE(prefill);
        TestBuffer buffer(Sequence(40), 8);
        if (prefill) {
            ASSERT_EQ(buffer.ReadAhead(40), 1);
        }
        ReadBytes(buffer, 3);
        const DcmBufferMark mark = buffer.GetMark();
        buffer.HoldMark();
        const uint32_t availableAtMark = buffer.GetBytesAvailable();
        const Bytes first = ReadBytes(buffer, 30);
        EXPECT_EQ(first, Sequence(30, 3));
        ASSERT_EQ(buffer.RewindToMark(mark), 1);
        // With the stream queued beforehand, the count returns to its value at the mark. Otherwise
        // blocks pulled during the read now count too, so the expected number is whatever the
        // source delivered less the 3 bytes before the mark.
        EXPECT_EQ(buffer.GetBytesAvailable(), prefill ? availableAtMark : 40u - 3u - static_cast<uint32_t>(buffer.SourceLeft()));
        EXPECT_EQ(buffer.GetConsumedBytes(), 3u);
        EXPECT_EQ(ReadBytes(buffer, 30), first);
        ASSERT_EQ(buffer.ReleaseMark(mark, 1), 1);
        // 3 + 37 is the whole stream of 40, so the release went back to the mark and lost nothing
        // behind it.
        EXPECT_EQ(ReadBytes(buffer, 37), Sequence(37, 3));
    }
}

// The data-set reader's second attempt: try, note where the try ended (mark 2), go back to
// mark 1, try again (shorter or longer), then return to mark 2 and release.
TEST(DcmBufferMarks, ReturningToTheFirstAttemptsEndResumesThere) {
    // The first attempt runs from 4 to 21. The second ends at 6, 19 or 33, so the return to 21
    // goes forwards in the first two cases and backwards in the last.
    for (uint32_t secondLength : {2u, 15u, 29u}) {
        SCOPED_TRACE(secondLength);
        TestBuffer buffer(Sequence(64), 5);
        ReadBytes(buffer, 4);
        const DcmBufferMark mark1 = buffer.GetMark();
        buffer.HoldMark();
        ReadBytes(buffer, 17);
        // Taken without a hold. It stays usable because the hold for mark1 keeps the blocks from
        // there onwards.
        const DcmBufferMark mark2 = buffer.GetMark();
        ASSERT_EQ(buffer.RewindToMark(mark1), 1);
        EXPECT_EQ(ReadBytes(buffer, secondLength), Sequence(secondLength, 4));
        ASSERT_EQ(buffer.ReleaseMark(mark2, 1), 1);
        EXPECT_EQ(buffer.GetMarkDepth(), 0);
        EXPECT_EQ(buffer.GetConsumedBytes(), 21u);
        // Available plus consumed must equal what the source has delivered, or the rewinds have
        // miscounted a block.
        EXPECT_EQ(buffer.GetBytesAvailable() + 21u, 64u - buffer.SourceLeft());
        EXPECT_EQ(ReadBytes(buffer, 43), Sequence(43, 21));
    }
}

TEST(DcmBufferMarks, NestedMarksReleaseInOrder) {
    TestBuffer buffer(Sequence(50), 6);
    const DcmBufferMark outer = buffer.GetMark();
    buffer.HoldMark();
    ReadBytes(buffer, 10);
    const DcmBufferMark inner = buffer.GetMark();
    buffer.HoldMark();
    ReadBytes(buffer, 20);
    // Giving up the inner hold must not free consumed blocks, because the outer mark at 0 still
    // needs them.
    ASSERT_EQ(buffer.ReleaseMark(inner, 1), 1);  // back to 10, outer still held
    EXPECT_EQ(buffer.GetConsumedBytes(), 10u);
    ReadBytes(buffer, 5);
    ASSERT_EQ(buffer.ReleaseMark(outer, 1), 1);
    EXPECT_EQ(buffer.GetConsumedBytes(), 0u);
    EXPECT_EQ(ReadBytes(buffer, 50), Sequence(50));
}

// A mark taken before any block exists has no block to refer to, so it must stand for the start of
// whatever arrives first.
TEST(DcmBufferMarks, MarkOnAnEmptyBufferCoversWhatArrivesLater) {
    TestBuffer buffer(Sequence(20), 6);
    const DcmBufferMark mark = buffer.GetMark();
    buffer.HoldMark();
    // Going back with nothing queued is valid and changes nothing.
    EXPECT_EQ(buffer.RewindToMark(mark), 1);  // nothing queued yet
    EXPECT_EQ(ReadBytes(buffer, 15), Sequence(15));
    ASSERT_EQ(buffer.RewindToMark(mark), 1);
    EXPECT_EQ(buffer.GetConsumedBytes(), 0u);
    EXPECT_EQ(ReadBytes(buffer, 20), Sequence(20));
    ASSERT_EQ(buffer.ReleaseMark(mark, 1), 1);
    EXPECT_EQ(buffer.GetBytesAvailable(), 20u);
}

TEST(DcmBufferMarks, StaleOrForeignMarksAreRefused) {
    TestBuffer buffer(Sequence(40), 4);
    ReadBytes(buffer, 2);
    // With blocks of 4 bytes, reading on to position 22 frees the block this mark points into.
    const DcmBufferMark unheld = buffer.GetMark();  // never held: its blocks go away
    ReadBytes(buffer, 20);
    const uint64_t consumed = buffer.GetConsumedBytes();
    const uint32_t available = buffer.GetBytesAvailable();
    EXPECT_EQ(buffer.RewindToMark(unheld), 0);
    EXPECT_EQ(buffer.RewindToMark(DcmBufferMark{99, 0, 5}), 0);
    EXPECT_EQ(buffer.RewindToMark(DcmBufferMark{0, 1, 3}), 0);  // bytes available do not match
    // A refused rewind must leave the position alone; both counters and the next four bytes,
    // starting at 22, confirm that.
    EXPECT_EQ(buffer.GetConsumedBytes(), consumed);
    EXPECT_EQ(buffer.GetBytesAvailable(), available);
    EXPECT_EQ(ReadBytes(buffer, 4), Sequence(4, 22));
}

TEST(DcmBufferMarks, ReleaseWithoutHoldKeepsDepthAtZero) {
    TestBuffer buffer(Sequence(30), 4);
    const DcmBufferMark mark = buffer.GetMark();
    buffer.HoldMark();
    ReadBytes(buffer, 9);
    ASSERT_EQ(buffer.ReleaseMark(mark, 0), 1);
    const DcmBufferMark here = buffer.GetMark();
    // A release without a hold still succeeds, but the depth stops at 0. If it went negative, the
    // next HoldMark would not protect anything.
    EXPECT_EQ(buffer.ReleaseMark(here, 0), 1);  // unmatched
    EXPECT_EQ(buffer.GetMarkDepth(), 0);
    // Position 9 lies in the third block of 4, so the two blocks before it are gone without
    // waiting for another read.
    EXPECT_EQ(buffer.GetIncomingBlockCount(), 1u);  // the consumed blocks are let go
    // Hold and mark come in the opposite order here. Nothing is read between them, so the mark is
    // covered all the same.
    buffer.HoldMark();  // a new hold works normally
    const DcmBufferMark again = buffer.GetMark();
    ReadBytes(buffer, 10);
    ASSERT_EQ(buffer.RewindToMark(again), 1);
    EXPECT_EQ(ReadBytes(buffer, 21), Sequence(21, 9));
}

// ------------------------------------------------------------------ writes

TEST(DcmBufferWrite, ExactBlockLeavesAnEmptyBlockAndFlushSkipsIt) {
    TestBuffer buffer;
    // Exactly one block of the default size. The write opens the next block as soon as this one is
    // full, which is why two are counted although one is empty; the flush must not pass the empty
    // one to the sink.
    const Bytes data(32600, 0x5A);
    ASSERT_EQ(buffer.Write(data.data(), 32600), 1);
    EXPECT_EQ(buffer.GetOutgoingBlockCount(), 2u);
    EXPECT_EQ(buffer.GetQueuedSize(), 32600u);
    EXPECT_TRUE(buffer.sinkBlocks.empty());  // nothing reaches the sink before a flush
    EXPECT_EQ(buffer.Flush(), 1);
    ASSERT_EQ(buffer.sinkBlocks.size(), 1u);
    EXPECT_EQ(buffer.sinkBlocks[0], data);
    EXPECT_EQ(buffer.GetOutgoingBlockCount(), 0u);
    EXPECT_EQ(buffer.GetQueuedSize(), 0u);
}

TEST(DcmBufferWrite, TypedValuesFollowTheOutputByteOrder) {
    struct Case {
        DcmByteOrder order;
        Bytes expected;
    };
    // In the little endian case the bytes are reversed within each value, not across the sequence,
    // and the single byte is the same in both.
    for (const Case& c : {Case{DcmLittleEndian, {0x04, 0x03, 0x02, 0x01, 0x06, 0x05, 0x07}},
                          Case{DcmBigEndian, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}}}) {
        TestBuffer buffer;
        buffer.SetOutputByteOrder(c.order);
        buffer.WriteUInt32(0x01020304u).WriteUInt16(0x0506).WriteByte(0x07);
        buffer.Flush();
        EXPECT_EQ(buffer.SinkBytes(), c.expected) << c.order;
    }
}

TEST(DcmBufferWrite, FlushBytesHandsOnExactlyThePrefix) {
    const Bytes data = Sequence(70000);
    struct Case {
        uint32_t n;
        std::vector<size_t> blocks;  // sizes handed to the sink
        uint32_t left;
    };
    // 70000 bytes are queued as 32600, 32600 and 4800. A prefix of 40000 takes the first block and
    // 7400 of the second, leaving 30000. Asking for 90000 hands over everything and is not an
    // error.
    for (const Case& c : {Case{10, {10}, 69990}, Case{32600, {32600}, 37400}, Case{40000, {32600, 7400}, 30000},
                          Case{70000, {32600, 32600, 4800}, 0}, Case{90000, {32600, 32600, 4800}, 0}}) {
        SCOPED_TRACE(c.n);
        TestBuffer buffer;
        EXPECT_NE(0, buffer.Write(data.data(), static_cast<uint32_t>(data.size())));
        EXPECT_EQ(buffer.FlushBytes(c.n), 1);
        std::vector<size_t> sizes;
        for (const Bytes& b : buffer.sinkBlocks) sizes.push_back(b.size());
        EXPECT_EQ(sizes, c.blocks);
        EXPECT_EQ(buffer.GetQueuedSize(), c.left);
        // What stays queued comes next, in order.
        buffer.Flush();
        // Joining the blocks of both flushes must give the original data, so a block cut by the
        // first flush has to continue at the right byte.
        EXPECT_EQ(buffer.SinkBytes(), data);
    }
}

TEST(DcmBufferWrite, ResetDropsEverythingAndRestoresDefaults) {
    TestBuffer buffer(Sequence(20));
    // Big endian is set first because the defaults are little endian; otherwise the order checks
    // below could not tell whether Reset did anything.
    buffer.SetInputByteOrder(DcmBigEndian);
    buffer.SetOutputByteOrder(DcmBigEndian);
    buffer.WriteUInt32(7);
    ReadBytes(buffer, 5);
    // Leaves a hold open on purpose, since Reset has to clear the depth too.
    buffer.HoldMark();
    buffer.Reset();
    EXPECT_EQ(buffer.GetQueuedSize(), 0u);
    EXPECT_EQ(buffer.GetBytesAvailable(), 0u);
    EXPECT_EQ(buffer.GetConsumedBytes(), 0u);
    EXPECT_EQ(buffer.GetMarkDepth(), 0);
    EXPECT_EQ(buffer.GetInputByteOrder(), DcmLittleEndian);
    EXPECT_EQ(buffer.GetOutputByteOrder(), DcmLittleEndian);
    // The four bytes written earlier were dropped and not sent, so this flush has nothing to hand
    // on.
    buffer.Flush();
    EXPECT_TRUE(buffer.sinkBlocks.empty());
}

}  // namespace
