#include "deidentify/engine/stores/LearnedUids.h"

#include "deidentify/engine/stores/PagedStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <utility>

namespace {

// Records kept in memory (no temporary file could be written) have this bit in their offset.
constexpr uint64_t kInMemory = uint64_t{1} << 63;

void PutLength(std::string& to, uint32_t n) {
    for (int i = 0; i < 4; ++i) to += static_cast<char>((n >> (8 * i)) & 0xFF);
}

uint32_t GetLength(const char* from) {
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<uint8_t>(from[i]);
    return n;
}

}  // namespace

LearnedUids::LearnedUids(size_t budgetBytes) : budget_(budgetBytes), slots_(Slot{}, budgetBytes) {}

LearnedUids::~LearnedUids() {
    if (fd_ >= 0) close(fd_);
}

void LearnedUids::Clear() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    inMemory_ = false;
    memory_.clear();
    memory_.shrink_to_fit();
    end_ = 0;
    flushed_ = 0;
    tail_.clear();
    tail_.shrink_to_fit();
    window_.clear();
    window_.shrink_to_fit();
    windowAt_ = 0;
    slots_.clear();
    bits_ = 0;
    used_ = 0;
    size_ = 0;
    inHand_.clear();
    holding_ = false;
    learning_ = false;
    list_.clear();
    next_ = 0;
}

size_t LearnedUids::Find(const std::string& input, std::string& uids) {
    if (slots_.empty()) return kNoSlot;
    const auto hash = static_cast<uint32_t>(std::hash<std::string_view>{}(input));
    const size_t mask = slots_.size() - 1;
    std::string record;
    for (size_t i = Home(hash);; i = (i + 1) & mask) {
        const Slot slot = std::as_const(slots_)[i];
        if (!slot.Used()) return kNoSlot;
        if (slot.offset == kErased || slot.hash != hash || slot.size < 8) continue;
        // The record: the lengths of the path and of the UIDs, the path, the UIDs.
        record.resize(slot.size);
        if (!ReadAt(slot.offset, record.data(), record.size())) continue;
        const uint32_t pathSize = GetLength(record.data());
        const uint32_t uidsSize = GetLength(record.data() + 4);
        if (static_cast<uint64_t>(pathSize) + uidsSize + 8 != record.size()) continue;
        if (std::string_view(record).substr(8, pathSize) != input) continue;
        uids.assign(record, 8 + pathSize, uidsSize);
        return i;
    }
}

size_t LearnedUids::Home(uint32_t hash) const {
    // The top bits of a mixed hash: a table twice the size puts a slot's records at twice its
    // place, so growing walks both tables in order.
    return static_cast<size_t>(static_cast<uint32_t>(hash * 0x9E3779B1u) >> (32 - bits_));
}

bool LearnedUids::ReadAt(uint64_t offset, char* to, size_t size) const {
    if ((offset & kInMemory) != 0) {
        const uint64_t at = offset & ~kInMemory;
        if (at > memory_.size() || size > memory_.size() - at) return false;
        std::memcpy(to, memory_.data() + at, size);
        return true;
    }
    if (offset >= flushed_) {
        const uint64_t at = offset - flushed_;
        if (at > tail_.size() || size > tail_.size() - at) return false;
        std::memcpy(to, tail_.data() + at, size);
        return true;
    }
    if (size > flushed_ - offset) return false;  // a record lies whole on one side of flushed_
    const auto readFile = [this](uint64_t from, char* into, size_t bytes) {
        size_t done = 0;
        while (done < bytes) {
            const ssize_t got = pread(fd_, into + done, bytes - done, static_cast<off_t>(from + done));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            done += static_cast<size_t>(got);
        }
        return true;
    };
    if (size > kWindowBytes) return readFile(offset, to, size);
    if (offset < windowAt_ || offset - windowAt_ > window_.size() || size > window_.size() - (offset - windowAt_)) {
        // The window moves to the record: as much of the written file from there as it holds.
        const size_t bytes = static_cast<size_t>(std::min<uint64_t>(kWindowBytes, flushed_ - offset));
        window_.resize(bytes);
        if (!readFile(offset, window_.data(), bytes)) {
            window_.clear();
            return false;
        }
        windowAt_ = offset;
    }
    std::memcpy(to, window_.data() + (offset - windowAt_), size);
    return true;
}

void LearnedUids::Flush() {
    if (tail_.empty() || inMemory_) return;
    if (fd_ < 0) {
        fd_ = MakePrivateTemporaryFile("veshmar-uids");
        if (fd_ < 0) {
            inMemory_ = true;
            return;
        }
    }
    size_t done = 0;
    while (done < tail_.size()) {
        const ssize_t put = pwrite(fd_, tail_.data() + done, tail_.size() - done, static_cast<off_t>(flushed_ + done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) break;
        done += static_cast<size_t>(put);
    }
    if (done == tail_.size()) {
        flushed_ += tail_.size();
        tail_.clear();
        return;
    }
    // The disk is full or gone: the tail stays in memory (the records before it are still read
    // from the file), and so do the records from here on.
    NoteTemporaryFileFailure();
    inMemory_ = true;
}

bool LearnedUids::Write(const std::string& bytes) {
    if (!inMemory_ && !tail_.empty() && tail_.size() + bytes.size() > kTailBytes) Flush();
    if (!inMemory_) {
        tail_ += bytes;
        end_ += bytes.size();
        if (tail_.size() >= kTailBytes) Flush();  // a record as long as the tail goes at once
        return true;
    }
    memory_ += bytes;
    return true;
}

void LearnedUids::Store(const std::string& input, const std::string& uids) {
    if (input.size() + uids.size() + 8 > UINT32_MAX) return;
    std::string record;
    record.reserve(8 + input.size() + uids.size());
    PutLength(record, static_cast<uint32_t>(input.size()));
    PutLength(record, static_cast<uint32_t>(uids.size()));
    record += input;
    record += uids;
    const uint64_t offset = end_;
    const size_t memoryBefore = memory_.size();
    if (!Write(record)) return;
    const uint64_t at = memory_.size() != memoryBefore ? (kInMemory | memoryBefore) : offset;
    // At most three quarters of the slots ever used; erased ones are dropped when it grows.
    if ((used_ + 1) * 4 > slots_.size() * 3) {
        PagedArray<Slot> old = std::move(slots_);
        bits_ = 4;
        while ((size_ + 1) * 2 > size_t{1} << bits_) ++bits_;
        slots_ = PagedArray<Slot>(Slot{}, budget_);
        slots_.resize(size_t{1} << bits_);
        const size_t mask = slots_.size() - 1;
        used_ = 0;
        for (size_t o = 0; o < old.size(); ++o) {
            const Slot slot = std::as_const(old)[o];
            if (slot.Used() && slot.offset != kErased) {
                for (size_t i = Home(slot.hash);; i = (i + 1) & mask) {
                    if (!std::as_const(slots_)[i].Used()) {
                        slots_[i] = slot;
                        ++used_;
                        break;
                    }
                }
            }
            // No slot is held here.
            if (o % 4096 == 4095) {
                old.Trim();
                slots_.Trim();
            }
        }
    }
    const auto hash = static_cast<uint32_t>(std::hash<std::string_view>{}(input));
    const size_t mask = slots_.size() - 1;
    for (size_t i = Home(hash);; i = (i + 1) & mask) {
        if (!std::as_const(slots_)[i].Used()) {
            slots_[i] = Slot{hash, static_cast<uint32_t>(record.size()), at};
            ++used_;
            ++size_;
            return;
        }
    }
}

void LearnedUids::Hold(const std::string& input, bool learning) {
    Release();
    holding_ = true;
    learning_ = learning;
    inHand_ = input;
    list_.clear();
    next_ = 0;
    heldSlot_ = kNoSlot;
    if (const size_t slot = Find(input, list_); slot != kNoSlot) {
        // A list learnt on is stored again whole when let go.
        if (learning) {
            slots_[slot].offset = kErased;
            --size_;
        } else {
            heldSlot_ = slot;
        }
    }
}

void LearnedUids::Release() {
    if (holding_ && learning_ && !list_.empty()) Store(inHand_, list_);
    holding_ = false;
    learning_ = false;
    inHand_.clear();
    heldSlot_ = kNoSlot;
    list_.clear();
    next_ = 0;
    slots_.Trim();
}

void LearnedUids::Append(std::string_view uid) {
    if (!holding_ || !learning_) return;
    list_ += uid;
    list_ += '\0';
}

std::optional<std::string> LearnedUids::Next() {
    if (!holding_ || learning_ || next_ >= list_.size()) return std::nullopt;
    const size_t end = std::min(list_.find('\0', next_), list_.size());
    std::string uid = list_.substr(next_, end - next_);
    next_ = end + 1;
    return uid;
}

void LearnedUids::Erase(const std::string& input) {
    // The list in hand was found when taken: its slot stays where it was (slots move only when
    // a list is stored, which giving out does not do).
    size_t slot = holding_ && !learning_ && input == inHand_ ? heldSlot_ : kNoSlot;
    const bool inHand = holding_ && !learning_ && input == inHand_;
    Release();
    if (!inHand) {
        std::string uids;
        slot = Find(input, uids);
    }
    if (slot != kNoSlot) {
        slots_[slot].offset = kErased;
        --size_;
    }
}
