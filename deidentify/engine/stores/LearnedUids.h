// The UIDs the first pass of a run generated for each input file, given out again in the same
// order when the second pass writes that file, so that what the first pass recorded is what is
// written. A file's list is kept in a temporary file of the run's own (unlinked, mode 0600: the
// paths may name patients) with only a few bytes per file in memory; when no such file can be
// made, in memory.
//
// The records reach that file in pieces of kTailBytes, and are read back through a window of
// kWindowBytes: a run of small files costs a write and a read every few dozen files instead of
// one each, and a chunk of a few dozen files none at all.
// Its KEY: the file only grows (every record is written at its end, once, and no byte below the
// end changes until Clear), so the tail held in memory is exactly the bytes from where the file
// was last written to the end, and a window read from the file stays its bytes for as long as the
// store lives.
//
//   LearnedUids learned;
//   learned.Hold("/src/a.dcm", true);     // first pass
//   learned.Append("2.25.1.1");
//   learned.Release();                     // the list is stored (an empty one is not)
//   learned.Hold("/src/a.dcm", false);    // second pass
//   learned.Next();                        // "2.25.1.1", then nothing
//   learned.Release();
//   learned.Erase("/src/a.dcm");           // written: not needed any more
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deidentify/engine/stores/PagedStore.h"

class LearnedUids {
public:
    // Memory the slots may take before they go to a temporary file (see PagedStore.h).
    static constexpr size_t kBudgetBytes = size_t{256} << 10;
    // The records gathered before they are written to the temporary file in one piece, and the
    // bytes read from it at once when a record is looked up (a longer record is read alone).
    static constexpr size_t kTailBytes = size_t{16} << 10;
    static constexpr size_t kWindowBytes = size_t{16} << 10;

    explicit LearnedUids(size_t budgetBytes = kBudgetBytes);
    LearnedUids(const LearnedUids&) = delete;
    LearnedUids& operator=(const LearnedUids&) = delete;
    ~LearnedUids();

    void Clear();
    // Takes the list of input in hand: to append to (learning; a list stored before for the same
    // input goes on) or to give out from.
    void Hold(const std::string& input, bool learning);
    // Lets go of the list in hand; one appended to is stored then, unless it is empty. The slots
    // beyond the budget leave memory here (nothing of them is given out).
    void Release();
    // Appends to the list in hand (none: nothing happens).
    void Append(std::string_view uid);
    // The next UID of the list in hand, or nothing past its end.
    std::optional<std::string> Next();
    // Lets go of the list in hand and forgets the list of input (the list in hand, given out
    // from: its record is not read again).
    void Erase(const std::string& input);
    // Files with a list stored.
    size_t Size() const { return size_; }
    // Whether slots have gone to their temporary file.
    bool SlotsSpilled() const { return slots_.Store().Spilled(); }

private:
    static constexpr uint64_t kEmpty = ~uint64_t{0};
    static constexpr uint64_t kErased = kEmpty - 1;  // once used: stays in the probe chain
    struct Slot {
        uint32_t hash = 0;
        uint32_t size = 0;          // of the record
        uint64_t offset = kEmpty;   // of the file's record in the store
        bool Used() const { return offset != kEmpty; }
    };
    static constexpr size_t kNoSlot = ~size_t{0};
    // The index of input's slot, its UIDs (each ended by a NUL byte) read from its record, or
    // kNoSlot.
    size_t Find(const std::string& input, std::string& uids);
    size_t Home(uint32_t hash) const;
    void Store(const std::string& input, const std::string& uids);
    bool Write(const std::string& bytes);
    // Writes the tail at its place in the file; where it cannot, the tail stays in memory for
    // good and the records from here on go to memory_.
    void Flush();
    bool ReadAt(uint64_t offset, char* to, size_t size) const;

    size_t budget_;
    PagedArray<Slot> slots_;
    unsigned bits_ = 0;  // there are 1 << bits_ slots (none while empty)
    size_t used_ = 0;  // slots ever used
    size_t size_ = 0;
    int fd_ = -1;           // the temporary file, once made
    bool inMemory_ = false; // no temporary file could be made: records in memory_
    std::string memory_;
    uint64_t end_ = 0;      // where the next record goes
    uint64_t flushed_ = 0;  // the file's bytes written so far: the tail starts here
    std::string tail_;      // the bytes from flushed_ to end_, not written yet
    mutable std::string window_;    // the file's bytes from windowAt_ (none read yet: empty)
    mutable uint64_t windowAt_ = 0;

    std::string inHand_;    // the input whose list is in hand
    bool holding_ = false;
    bool learning_ = false;
    size_t heldSlot_ = kNoSlot;  // the slot of the list in hand, given out from
    std::string list_;      // the list in hand
    size_t next_ = 0;       // where its next UID starts
};
