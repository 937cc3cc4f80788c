#include "core/upperlayer/DcmBuffer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <thread>
#include <utility>

#include "core/DcmBytes.h"

namespace {

constexpr uint32_t kMaxCount = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kMaxBlockBytes = static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
// Longest pause between two asks of a source that answered "nothing yet".
constexpr int kMaxIdlePauseMs = 64;

bool IsLittle(DcmByteOrder order) { return order == DcmLittleEndian; }

// One flushed outgoing block kept per thread for the next buffer that writes: a writer per file
// otherwise allocated and freed a block of its own per file, and every such allocation set the
// allocator consolidating its free lists.
DcmBufferBlock& SpareOutgoing() {
    thread_local DcmBufferBlock spare;
    return spare;
}

}  // namespace

DcmBuffer::~DcmBuffer() = default;

void DcmBuffer::Reset() {
    incoming_.clear();
    outgoing_.clear();
    blockSize_ = kDefaultBlockSize;
    inputOrder_ = DcmLittleEndian;
    outputOrder_ = DcmLittleEndian;
    markDepth_ = 0;
    bytesAvailable_ = 0;
    bytesQueued_ = 0;
    currentBlock_ = 0;
    currentOffset_ = 0;
    incomingTotal_ = 0;
    gapBlocks_ = 0;
}

int DcmBuffer::SetInputByteOrder(DcmByteOrder order) {
    inputOrder_ = order;
    return 1;
}

int DcmBuffer::SetOutputByteOrder(DcmByteOrder order) {
    outputOrder_ = order;
    return 1;
}

// ---------------------------------------------------------------- incoming side

// The incoming queue, consumed blocks kept under marks included, never holds more than
// 4 GiB - 1 bytes, so bytes available fit their 32-bit counter even after a rewind.
bool DcmBuffer::RoomFor(uint32_t length) {
    auto kept = [this] { return incoming_.empty() ? 0u : incomingTotal_ - incoming_.front().streamOffset; };
    if (length <= kMaxCount - kept()) return true;
    if (markDepth_ > 0) return false;
    DropConsumedBeforeCurrent();  // what the next read would let go anyway
    return length <= kMaxCount - kept();
}

int DcmBuffer::AppendIncoming(DcmBufferBlock&& block) {
    const uint32_t length = block.Unread();
    if (!RoomFor(length)) return 0;
    block.streamOffset = incomingTotal_;
    const bool gap = block.data == nullptr;
    try {
        incoming_.push_back(std::move(block));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    if (gap) ++gapBlocks_;
    bytesAvailable_ += length;
    incomingTotal_ += length;
    return 1;
}

void DcmBuffer::FreeFirstIncoming() {
    if (incoming_.empty()) return;
    const DcmBufferBlock& front = incoming_.front();
    if (front.data == nullptr && gapBlocks_ > 0) --gapBlocks_;
    if (front.data != nullptr && front.borrowed != 0 && front.FullyConsumed() && front.size > 0) {
        OnBorrowedBlockPassed(front.data, static_cast<uint32_t>(front.size));
    }
    incoming_.pop_front();
}

int DcmBuffer::FillBlock() {
    const uint32_t want = std::clamp<uint32_t>(blockSize_, 1u, kMaxPull);
    uint8_t scratch[kMaxPull];
    int32_t got = 0;
    int pauseMs = 1;
    for (;;) {
        got = ReadBlock(scratch, want);
        if (got != 0) break;
        // The source has nothing yet: wait a little before asking again.
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        pauseMs = std::min(pauseMs * 2, kMaxIdlePauseMs);
    }
    if (got < 0 || static_cast<uint32_t>(got) > want) return 0;
    const uint32_t count = static_cast<uint32_t>(got);
    if (!RoomFor(count)) return 0;
    DcmBufferBlock block(got);
    if (block.data == nullptr) return 0;
    std::memcpy(block.data, scratch, count);
    return AppendIncoming(std::move(block));
}

int DcmBuffer::Read(void* destination, uint32_t length) {
    if (destination != nullptr && markDepth_ == 0 && length > bytesAvailable_ &&
        length - bytesAvailable_ >= kMinDirectRead && length - bytesAvailable_ <= DirectReadable()) {
        // A long value: what is queued, then the rest straight from the source.
        uint8_t* out = static_cast<uint8_t*>(destination);
        const uint32_t queued = bytesAvailable_;
        if (queued > 0 && Read(out, queued) == 0) return 0;
        DropConsumedBeforeCurrent();  // the queue is empty now, so a mark names the new position
        for (uint32_t done = queued; done < length;) {
            const int32_t got = ReadDirect(out + done, length - done);
            if (got <= 0 || static_cast<uint32_t>(got) > length - done) return 0;
            done += static_cast<uint32_t>(got);
            incomingTotal_ += static_cast<uint32_t>(got);
        }
        return 1;
    }
    while (bytesAvailable_ < length) {
        if (FillBlock() == 0) return 0;
    }
    if (length == 0 || incoming_.empty()) return 0;

    uint8_t* out = static_cast<uint8_t*>(destination);
    uint32_t remaining = length;
    while (remaining > 0) {
        const size_t index = markDepth_ > 0 ? currentBlock_ : 0;
        if (index >= incoming_.size()) return 0;  // counters and blocks disagree: stop
        DcmBufferBlock& block = incoming_[index];
        if (block.FullyConsumed()) {
            if (markDepth_ > 0) {
                ++currentBlock_;
            } else {
                FreeFirstIncoming();
                currentBlock_ = 0;
            }
            currentOffset_ = 0;
            continue;
        }
        const uint32_t take = std::min(remaining, block.Unread());
        if (out != nullptr) {
            if (block.data != nullptr) {
                std::memcpy(out, block.data + block.position, take);
            } else {
                std::memset(out, 0, take);  // bytes of a gap read as zero
            }
            out += take;
        }
        block.position += take;
        bytesAvailable_ -= take;
        remaining -= take;
        currentOffset_ = block.position;
    }
    return 1;
}

DcmBuffer& DcmBuffer::ReadByte(uint8_t& value) {
    value = 0;
    static_cast<void>(Read(&value, 1));
    return *this;
}

DcmBuffer& DcmBuffer::ReadUInt16(uint16_t& value) {
    value = 0;
    uint8_t b[2] = {0, 0};
    if (Read(b, 2) != 0) {
        value = ReadU16(b, IsLittle(inputOrder_));
    }
    return *this;
}

DcmBuffer& DcmBuffer::ReadUInt32(uint32_t& value) {
    value = 0;
    uint16_t h0 = 0;
    uint16_t h1 = 0;
    ReadUInt16(h0);
    ReadUInt16(h1);
    value = IsLittle(inputOrder_) ? (static_cast<uint32_t>(h1) << 16) | h0
                                  : (static_cast<uint32_t>(h0) << 16) | h1;
    return *this;
}

int DcmBuffer::Skip(uint32_t n) { return Read(nullptr, std::min(n, bytesAvailable_)); }

int DcmBuffer::Discard(uint32_t n) {
    if (n == 0) return 0;
    uint32_t remaining = n;
    while (remaining > 0) {
        if (markDepth_ == 0 && remaining > bytesAvailable_ && DirectReadable() > 0) {
            // What is queued, then the rest passed over in the source without being read.
            if (const uint32_t queued = bytesAvailable_; queued > 0) {
                if (Read(nullptr, queued) == 0) return 0;
                remaining -= queued;
            }
            DropConsumedBeforeCurrent();
            const int32_t passed = SkipDirect(remaining);
            if (passed <= 0 || static_cast<uint32_t>(passed) > remaining) return 0;
            incomingTotal_ += static_cast<uint32_t>(passed);
            remaining -= static_cast<uint32_t>(passed);
            continue;
        }
        if (bytesAvailable_ == 0 && FillBlock() == 0) return 0;
        const uint32_t step = std::min(remaining, bytesAvailable_);
        if (Read(nullptr, step) == 0) return 0;
        remaining -= step;
    }
    return 1;
}

int DcmBuffer::ReadAhead(uint32_t n) {
    const uint64_t target = static_cast<uint64_t>(bytesAvailable_) + n;
    while (bytesAvailable_ < target) {
        blockSize_ = static_cast<uint32_t>(std::min<uint64_t>(target - bytesAvailable_, kMaxCount));
        if (FillBlock() == 0) {
            blockSize_ = kDefaultBlockSize;
            return 0;
        }
    }
    blockSize_ = kDefaultBlockSize;
    return 1;
}

int DcmBuffer::AttachIncoming(const void* data, uint32_t length) {
    if (!RoomFor(length)) return 0;
    // The memory is only ever read through an incoming block.
    uint8_t* bytes = static_cast<uint8_t*>(const_cast<void*>(data));
    while (length > 0) {
        const uint32_t part = std::min(length, kMaxBlockBytes);
        DcmBufferBlock block;
        block.Borrow(bytes, static_cast<int32_t>(part));
        if (AppendIncoming(std::move(block)) == 0) return 0;
        if (bytes != nullptr) bytes += part;
        length -= part;
    }
    return 1;
}

size_t DcmBuffer::ReadStartIndex() const { return markDepth_ > 0 ? currentBlock_ : 0; }

// ---------------------------------------------------------------- marks

DcmBufferMark DcmBuffer::GetMark() const {
    return {currentBlock_, currentOffset_, bytesAvailable_, GetConsumedBytes()};
}

int DcmBuffer::HoldMark() {
    ++markDepth_;
    return 1;
}

// A mark is usable when its block is still queued, its offset lies inside that block and
// the two name the same stream position. A mark taken on an empty queue names the end of
// the stream and stays usable while nothing has been queued since.
bool DcmBuffer::ResolveMark(const DcmBufferMark& mark) const {
    if (mark.currentBlock == incoming_.size()) {
        return mark.currentOffset == 0 && mark.streamPosition == incomingTotal_;
    }
    if (mark.currentBlock > incoming_.size()) return false;
    const DcmBufferBlock& block = incoming_[mark.currentBlock];
    const uint32_t held = block.size > 0 ? static_cast<uint32_t>(block.size) : 0u;
    if (mark.currentOffset > held) return false;
    return block.streamOffset + mark.currentOffset == mark.streamPosition &&
           mark.streamPosition <= incomingTotal_;
}

void DcmBuffer::ApplyMark(const DcmBufferMark& mark) {
    const size_t count = incoming_.size();
    const size_t target = mark.currentBlock;
    // Blocks before the mark's block are consumed, later ones untouched; only the blocks
    // between the old and the new position can be out of step.
    const size_t low = std::min<size_t>(currentBlock_, target);
    const size_t high = std::min<size_t>(std::max<size_t>(currentBlock_, target) + 1, count);
    for (size_t i = low; i < high; ++i) {
        DcmBufferBlock& block = incoming_[i];
        if (i < target) {
            block.position = block.size > 0 ? static_cast<uint32_t>(block.size) : 0u;
        } else if (i == target) {
            block.position = mark.currentOffset;
        } else {
            block.position = 0;
        }
    }
    currentBlock_ = mark.currentBlock;
    currentOffset_ = mark.currentOffset;
    // Everything from the mark onwards is unread again, including blocks pulled after the
    // mark was taken.
    bytesAvailable_ = static_cast<uint32_t>(incomingTotal_ - mark.streamPosition);
}

int DcmBuffer::RewindToMark(const DcmBufferMark& mark) {
    if (!ResolveMark(mark)) return 0;
    ApplyMark(mark);
    return 1;
}

void DcmBuffer::DropConsumedBeforeCurrent() {
    const size_t drop = std::min<size_t>(currentBlock_, incoming_.size());
    for (size_t i = 0; i < drop; ++i) FreeFirstIncoming();
    currentBlock_ = 0;
    while (!incoming_.empty() && incoming_.front().FullyConsumed()) FreeFirstIncoming();
    currentOffset_ = incoming_.empty() ? 0u : incoming_.front().position;
}

int DcmBuffer::ReleaseMark(const DcmBufferMark& mark, int rewind) {
    if (markDepth_ > 0) {
        --markDepth_;
        return rewind != 0 ? RewindToMark(mark) : 1;
    }
    // A release without a held mark: the depth stays 0 and what lies before the read
    // position is let go.
    int result = 1;
    if (rewind != 0) result = RewindToMark(mark);
    DropConsumedBeforeCurrent();
    return result;
}

// ---------------------------------------------------------------- outgoing side

int DcmBuffer::AppendOutgoing() {
    DcmBufferBlock block;
    if (DcmBufferBlock& spare = SpareOutgoing(); spare.data != nullptr) {
        block = std::move(spare);
    } else {
        block = DcmBufferBlock(static_cast<int32_t>(kDefaultBlockSize));
        if (block.data == nullptr) return 0;
    }
    try {
        outgoing_.push_back(std::move(block));
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

int DcmBuffer::Write(const void* source, uint32_t length) {
    if (length > 0 && source == nullptr) return 0;
    if (length > kMaxCount - bytesQueued_) return 0;
    if (outgoing_.empty() && AppendOutgoing() == 0) return 0;
    const uint8_t* in = static_cast<const uint8_t*>(source);
    while (length > 0) {
        DcmBufferBlock& block = outgoing_.back();
        const uint32_t room = static_cast<uint32_t>(block.size) - block.position;
        if (room == 0) {
            if (AppendOutgoing() == 0) return 0;
            continue;
        }
        if (length < room) {
            std::memcpy(block.data + block.position, in, length);
            block.position += length;
            bytesQueued_ += length;
            return 1;
        }
        // Fill the block; a write that exactly fills it leaves an empty block behind.
        std::memcpy(block.data + block.position, in, room);
        block.position += room;
        bytesQueued_ += room;
        in += room;
        length -= room;
        if (AppendOutgoing() == 0) return 0;
    }
    return 1;
}

DcmBuffer& DcmBuffer::WriteByte(uint8_t value) {
    static_cast<void>(Write(&value, 1));
    return *this;
}

DcmBuffer& DcmBuffer::WriteUInt16(uint16_t value) {
    const uint8_t low = static_cast<uint8_t>(value & 0xFF);
    const uint8_t high = static_cast<uint8_t>(value >> 8);
    const uint8_t bytes[2] = {IsLittle(outputOrder_) ? low : high, IsLittle(outputOrder_) ? high : low};
    static_cast<void>(Write(bytes, 2));
    return *this;
}

DcmBuffer& DcmBuffer::WriteUInt32(uint32_t value) {
    const uint16_t low = static_cast<uint16_t>(value & 0xFFFF);
    const uint16_t high = static_cast<uint16_t>(value >> 16);
    if (IsLittle(outputOrder_)) {
        WriteUInt16(low).WriteUInt16(high);
    } else {
        WriteUInt16(high).WriteUInt16(low);
    }
    return *this;
}

int DcmBuffer::Flush() {
    // Take the queue first: a sink may write into further buffers while it runs.
    std::deque<DcmBufferBlock> blocks;
    blocks.swap(outgoing_);
    bytesQueued_ = 0;
    for (const DcmBufferBlock& block : blocks) {
        if (block.position != 0) WriteBlock(block.data, block.position);
    }
    KeepSpareOutgoing(blocks);
    return 1;
}

void DcmBuffer::KeepSpareOutgoing(std::deque<DcmBufferBlock>& blocks) {
    DcmBufferBlock& spare = SpareOutgoing();
    if (spare.data != nullptr || blocks.empty()) return;
    DcmBufferBlock& last = blocks.back();
    if (last.borrowed != 0 || last.data == nullptr || last.size != static_cast<int32_t>(kDefaultBlockSize)) return;
    last.position = 0;
    spare = std::move(last);
}

int DcmBuffer::FlushBytes(uint32_t n) {
    if (n > bytesQueued_) return Flush();
    bytesQueued_ -= n;
    while (!outgoing_.empty() && n >= outgoing_.front().position) {
        DcmBufferBlock block = std::move(outgoing_.front());
        outgoing_.pop_front();
        if (block.position != 0) WriteBlock(block.data, block.position);
        n -= block.position;
    }
    if (n == 0) return 1;
    if (outgoing_.empty()) {
        bytesQueued_ = 0;
        return 0;
    }
    DcmBufferBlock& block = outgoing_.front();
    WriteBlock(block.data, n);
    std::memmove(block.data, block.data + n, block.position - n);
    block.position -= n;
    return 1;
}
