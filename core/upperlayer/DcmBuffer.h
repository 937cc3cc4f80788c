// The chunked byte stream every PDU, data set and file of the core passes through.
//
// Bytes flow source -> FillBlock -> incoming queue -> Read, and Write -> outgoing queue ->
// Flush/FlushBytes -> WriteBlock -> sink. Kinds of buffer supply the source (ReadBlock) and
// the sink (WriteBlock). A read position can be marked, held and returned to.
#pragma once

#include "core/upperlayer/DcmBufferBlock.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

// A saved read position: the incoming block and the offset in it, the bytes available
// when the mark was taken, and the position in the incoming stream (which lets the buffer
// refuse a mark that no longer names a kept position).
struct DcmBufferMark {
    uint32_t currentBlock = 0;
    uint32_t currentOffset = 0;
    uint32_t bytesAvailable = 0;
    uint64_t streamPosition = 0;
};

class DcmBuffer {
public:
    static constexpr uint32_t kDefaultBlockSize = 32600;  // outgoing block size
    static constexpr uint32_t kMaxPull = 1024;            // most bytes asked of the source per block
    static constexpr uint32_t kMinDirectRead = 64 * 1024;  // shortest read that bypasses the queue

    DcmBuffer() = default;
    virtual ~DcmBuffer();
    DcmBuffer(const DcmBuffer&) = delete;
    DcmBuffer& operator=(const DcmBuffer&) = delete;

    // Frees every block, zeroes the counters and the mark state, restores the block size
    // and both byte orders (1).
    void Reset();

    int SetInputByteOrder(DcmByteOrder order);   // 1
    int SetOutputByteOrder(DcmByteOrder order);  // 1
    DcmByteOrder GetInputByteOrder() const { return inputOrder_; }
    DcmByteOrder GetOutputByteOrder() const { return outputOrder_; }

    // Pulls one incoming block from the source: 1 when a block was queued, 0 when the source
    // has ended (or the block cannot be allocated, or the incoming queue already holds
    // 4 GiB - 1 bytes). The default asks ReadBlock for at most kMaxPull bytes; a source that
    // can hand over larger blocks queues them with QueueIncoming.
    [[nodiscard]] virtual int FillBlock();

    // Makes length bytes available (pulling from the source) and consumes them, copying them
    // into destination unless it is null. 0 for a length of 0 or when the bytes cannot be had
    // (then nothing is consumed). Bytes of a gap block read as zero. While no mark is held, a
    // read that lacks at least kMinDirectRead queued bytes takes them straight from a source
    // that offers them (DirectReadable); should that source then fall short, the result is 0
    // with the bytes up to that point consumed.
    [[nodiscard]] int Read(void* destination, uint32_t length);

    // Typed reads in the input byte order; the value is zeroed first, so a read that finds
    // no data yields 0.
    DcmBuffer& ReadByte(uint8_t& value);
    DcmBuffer& ReadUInt16(uint16_t& value);
    DcmBuffer& ReadUInt32(uint32_t& value);

    // Consumes min(n, bytes available) without pulling from the source; the result of Read.
    [[nodiscard]] int Skip(uint32_t n);
    // Consumes n bytes, pulling from the source as needed, a bounded step at a time (never
    // allocates by n). 1 when all n were consumed; 0 for n = 0 or when the source ended first
    // (the bytes up to that point are consumed). While no mark is held, bytes a source could
    // deliver directly (DirectReadable) are passed over in it with SkipDirect, never read.
    [[nodiscard]] int Discard(uint32_t n);
    // Pulls from the source until n more bytes than now are available: 1, or 0 when the
    // source ended first.
    [[nodiscard]] int ReadAhead(uint32_t n);

    // Marks. A reader that may return takes GetMark and then calls HoldMark; while the depth
    // is above 0 consumed incoming blocks are kept so the position can be restored. Every
    // HoldMark must be matched by one ReleaseMark.
    DcmBufferMark GetMark() const;
    int HoldMark();
    // Returns the read position to the mark; bytes available become the unread bytes from
    // the mark onwards (blocks pulled after the mark was taken included). 0 (and nothing
    // changes) when the mark no longer refers to a kept position of this buffer.
    [[nodiscard]] int RewindToMark(const DcmBufferMark& mark);
    // Lowers the mark depth; with rewind != 0 returns to the mark as RewindToMark does.
    // 1, or 0 when a rewind was asked and the mark is not valid. A release without a held
    // mark keeps the depth at 0 and frees the consumed blocks.
    [[nodiscard]] int ReleaseMark(const DcmBufferMark& mark, int rewind);
    int32_t GetMarkDepth() const { return markDepth_; }

    // Appends to the outgoing blocks (nothing reaches the sink before a flush). 1, or 0 when
    // a block cannot be allocated (the bytes so far stay queued) or the queue would exceed
    // 4 GiB - 1 (nothing queued).
    [[nodiscard]] int Write(const void* source, uint32_t length);
    // Typed writes in the output byte order.
    DcmBuffer& WriteByte(uint8_t value);
    DcmBuffer& WriteUInt16(uint16_t value);
    DcmBuffer& WriteUInt32(uint32_t value);

    // Hands every outgoing block to WriteBlock, oldest first, and frees them; 1.
    int Flush();
    // Hands exactly the first n queued bytes to WriteBlock (n above the queued bytes: Flush).
    int FlushBytes(uint32_t n);
    uint32_t GetQueuedSize() const { return bytesQueued_; }

    // Queues the caller's memory as a borrowed incoming block (not copied, never freed). A
    // null data pointer stands for length bytes that were lost (a gap). 1, or 0 when the
    // incoming queue would exceed 4 GiB - 1 bytes or the block cannot be queued.
    [[nodiscard]] int AttachIncoming(const void* data, uint32_t length);

    // Bytes a reader may rely on: the unread bytes of the incoming blocks (a memory buffer
    // counts only those before its first gap).
    virtual uint32_t GetAvailable() const { return bytesAvailable_; }
    // The unread bytes of all incoming blocks, gaps included.
    uint32_t GetBytesAvailable() const { return bytesAvailable_; }
    // Bytes consumed from the incoming stream since construction or Reset (64-bit; a rewind
    // lowers it to the mark's position). A reader measures what it consumed as the
    // difference of two readings.
    uint64_t GetConsumedBytes() const { return incomingTotal_ - bytesAvailable_; }

    // Where the next unread byte lies in a file the buffer reads as it is (no inflation, no
    // copy in memory): its descriptor and offset, true; false (the default) for any other source.
    // A reader may leave a value there unread (DcmDeferredValue.h).
    virtual bool SourceFilePosition(int& /*fd*/, uint64_t& /*offset*/) const { return false; }

    uint32_t GetBlockSize() const { return blockSize_; }
    size_t GetIncomingBlockCount() const { return incoming_.size(); }
    size_t GetOutgoingBlockCount() const { return outgoing_.size(); }

protected:
    // Called with each borrowed incoming block (not a gap) that the buffer lets go once it was
    // read through and no mark keeps it: its owner may give its memory back. Nothing by default.
    virtual void OnBorrowedBlockPassed(const uint8_t* /*data*/, uint32_t /*size*/) {}

    // Delivers up to n bytes (n <= kMaxPull) into destination: the count delivered (1 to n),
    // 0 when nothing is there yet but a later call may bring data, or -1 when the source has
    // ended. A source should wait for data itself rather than answer 0; repeated answers of
    // 0 are retried with a growing pause, never in a busy loop.
    virtual int32_t ReadBlock(uint8_t* destination, uint32_t n) = 0;
    // Hands n bytes to the sink; the buffer does not examine the result.
    virtual int32_t WriteBlock(const uint8_t* source, uint32_t n) = 0;

    // How many of its next bytes the source can deliver straight into a reader's memory with
    // ReadDirect (bytes not yet queued); 0 (the default) when it cannot.
    virtual uint32_t DirectReadable() const { return 0; }
    // Delivers up to n of the source's next bytes into destination: the count (1 to n), or -1
    // when the source has ended or failed.
    virtual int32_t ReadDirect(uint8_t* /*destination*/, uint32_t /*n*/) { return -1; }
    // Passes over up to n of the source's next bytes (as ReadDirect would deliver them) without
    // reading them: the count (1 to n), or -1 when the source has ended or cannot.
    virtual int32_t SkipDirect(uint32_t /*n*/) { return -1; }
    // Queues a block the source filled (its unread bytes) as FillBlock does: 1, or 0 when the
    // incoming queue would exceed 4 GiB - 1 bytes or cannot grow.
    [[nodiscard]] int QueueIncoming(DcmBufferBlock&& block) { return AppendIncoming(std::move(block)); }

    const std::deque<DcmBufferBlock>& IncomingBlocks() const { return incoming_; }
    // Index of the first incoming block that holds the next unread byte's position: the
    // current block while a mark is held, else the first block.
    size_t ReadStartIndex() const;
    // How many queued incoming blocks stand for lost bytes (null data).
    size_t QueuedGapBlocks() const { return gapBlocks_; }

private:
    bool RoomFor(uint32_t length);
    [[nodiscard]] int AppendIncoming(DcmBufferBlock&& block);
    [[nodiscard]] int AppendOutgoing();
    // Keeps one of the written blocks for the thread's next outgoing block (when none is kept).
    static void KeepSpareOutgoing(std::deque<DcmBufferBlock>& blocks);
    void FreeFirstIncoming();
    bool ResolveMark(const DcmBufferMark& mark) const;
    void ApplyMark(const DcmBufferMark& mark);
    void DropConsumedBeforeCurrent();

    uint32_t blockSize_ = kDefaultBlockSize;
    DcmByteOrder inputOrder_ = DcmLittleEndian;
    DcmByteOrder outputOrder_ = DcmLittleEndian;
    std::deque<DcmBufferBlock> incoming_;
    std::deque<DcmBufferBlock> outgoing_;
    int32_t markDepth_ = 0;
    uint32_t bytesAvailable_ = 0;
    uint32_t bytesQueued_ = 0;
    uint32_t currentBlock_ = 0;
    uint32_t currentOffset_ = 0;
    uint64_t incomingTotal_ = 0;  // bytes ever queued incoming since the last reset
    size_t gapBlocks_ = 0;        // incoming blocks with null data
};
