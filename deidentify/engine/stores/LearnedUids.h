// The UIDs the first pass of a run generated for each input file, given out again in the same
// order when the second pass writes that file, so that what the first pass recorded is what is
// written. A file's list is kept in a temporary file of the run's own (unlinked, mode 0600: the
// paths may name patients) with only a few bytes per file in memory; when no such file can be
// made, in memory.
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

    std::string inHand_;    // the input whose list is in hand
    bool holding_ = false;
    bool learning_ = false;
    size_t heldSlot_ = kNoSlot;  // the slot of the list in hand, given out from
    std::string list_;      // the list in hand
    size_t next_ = 0;       // where its next UID starts
};
