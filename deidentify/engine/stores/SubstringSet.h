// A set of byte strings and one pass over a text that tells whether any of them occurs in it
// (Aho-Corasick): the cost of a search does not grow with the number of strings.
//
//   SubstringSet set;
//   set.Add("doe^john");
//   set.Build();
//   set.FoundIn("dr. doe^john's report");   // true
//   set.Add("doe", 7);                        // with a number the matches report
//   set.ForEachMatch(text, [](size_t end, int32_t id) { ... });   // end: one past the match
//   set.Spill();                               // between files: states beyond the budget leave memory
//
// The states lie in a paged store (PagedStore.h): a run's set of many strings keeps no more than
// its budget in memory once Spill is called, the rest in the run's temporary file.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "deidentify/engine/stores/PagedStore.h"

class SubstringSet {
public:
    // What the states keep in memory at a Spill.
    static constexpr size_t kBudgetBytes = size_t{512} << 10;
    explicit SubstringSet(size_t budgetBytes = kBudgetBytes);
    // A copy has pages of its own (PagedStore.h): a built set copies built, the original
    // unchanged, so that threads may copy one set at once.
    SubstringSet(const SubstringSet& other);
    SubstringSet& operator=(const SubstringSet& other);
    SubstringSet(SubstringSet&&) noexcept = default;
    SubstringSet& operator=(SubstringSet&&) noexcept = default;

    // Empty strings are ignored. Adding a new string after Build leaves the set unbuilt until
    // the next search; a string already there (with its number) leaves it built.
    void Add(std::string_view text);
    // The same with a number of the caller's (not negative) that ForEachMatch reports; a string
    // added twice keeps its first number.
    void Add(std::string_view text, int32_t id);
    // Makes the set searchable; FoundIn on an unbuilt set builds it first.
    void Build();
    // Sorts the strings added since the last Presort into the order the next build lays them out
    // in, so that the build sorts only what comes after (a run sorts its strings as they come,
    // beside the work that adds them). Kept only while the strings fit a build in memory (and
    // as long again for their places); a larger set lets it go and sorts at its build as before.
    void Presort();
    bool FoundIn(std::string_view text);
    bool Empty() const { return keys_ == 0; }
    bool Built() const { return built_; }
    // Lets pages of the set leave memory (see PagedStore.h).
    void Spill() {
        Trim();
        log_.Trim();
    }
    // The states' pages, for a look at where they are.
    const PagedStore& Pages() const { return nodes_.Store(); }
    // Calls found(end, id) for every occurrence of a string added with a number, overlapping ones
    // included, in the order of their ends (end is one past the occurrence's last byte).
    template <typename Found>
    void ForEachMatch(std::string_view text, const Found& found) {
        if (Empty()) return;
        if (!built_) Build();
        int32_t state = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            state = Next(state, static_cast<uint8_t>(text[i]));
            for (int32_t s = state; s > 0;) {
                const State& n = At(s);
                const int32_t id = n.id;
                s = n.output;
                if (id >= 0) found(i + 1, id);
            }
        }
    }

    // Bytes appended one after another in pages and read back in the same order: the strings
    // as they were added, and a build's sorted runs of them.
    class Log {
    public:
        explicit Log(size_t budgetBytes);
        void Append(const void* bytes, size_t size);
        uint64_t Size() const { return size_; }
        // Reads size bytes at offset at (below Size()).
        void Read(uint64_t at, void* bytes, size_t size) const;
        void Trim() { store_.Trim(); }
        size_t Budget() const { return budgetBytes_; }
        static constexpr size_t kPageBytes = 16 * 1024;

    private:
        size_t budgetBytes_;
        mutable PagedStore store_;
        uint64_t size_ = 0;
    };

    // The states a build counts on each level: as many as the longest string has bytes, so in
    // pages too.
    using Levels = PagedArray<uint64_t>;
    // How many levels a build handles between two trims of the pages it keeps by level.
    static constexpr size_t kLevelsBetweenTrims = 4096;

private:
    static constexpr size_t kLevelBudgetBytes = size_t{64} << 10;
    // 20 bytes and nothing on the heap: a set of many strings (a run's UIDs and values) keeps
    // one state for most of their bytes. The states lie level by level (the root, then the
    // states one byte deep, ...), each level in the order of the strings' bytes, so that a
    // state's children lie one after another, ordered by byte, and the shallow states that
    // most searches read share the first few pages.
    struct State {
        int32_t child = -1;  // the first of the states one byte further
        int32_t fail = 0;
        int32_t id = -1;     // the number of the string that ends here, if it has one
        int32_t output = 0;  // the next state on the failure chain where a numbered string ends
        uint16_t children = 0;
        uint8_t byte = 0;   // the byte that leads here from the parent
        bool ends = false;  // some string ends here or at a state its failure chain reaches
    };
    static std::array<int32_t, 256> NoChildren() {
        std::array<int32_t, 256> none{};
        none.fill(-1);
        return none;
    }
    static constexpr size_t kPerPage = 512;
    // A state to read (its page stays clean); valid until the next trim.
    const State& At(int32_t state) const {
        const size_t i = static_cast<size_t>(state);
        const State* frame = frames_[i / kPerPage];
        return frame != nullptr ? frame[i % kPerPage] : Fetch(i);
    }
    [[gnu::noinline]] const State& Fetch(size_t i) const;
    void Trim();
    // Trims when the pages read since the last trim outgrow the budget.
    void TrimWhenFull();
    int32_t Child(int32_t state, uint8_t byte) const;
    int32_t Step(int32_t state, uint8_t byte) const;
    // Step, with the root's step (most of a text's bytes where nothing matches) in line.
    int32_t Next(int32_t state, uint8_t byte) const {
        if (state != 0) return Step(state, byte);
        const int32_t child = rootChildren_[byte];
        return child < 0 ? 0 : child;
    }
    // Whether a built set already holds text as a string of its own (with a number when
    // numbered asks for one).
    bool Holds(std::string_view text, bool numbered) const;
    void Append(std::string_view text, int32_t id);
    // The build's steps: the strings sorted without repeats (SortStrings into a run of the
    // build's log when they are more than a build holds in memory, SortInMemory otherwise), the
    // states laid out from them, their failure links.
    // Key: the states are a function of the distinct strings and each one's number (the first
    // one given in the order they were added) only. Both sorts are stable by bytes and keep that
    // number, so which of them sorts, and where a paged sort cuts its runs, changes no search.
    uint64_t SortStrings(Log& runs, Levels& levels);
    // One string after another in sorted order, without repeats, for LayOut: false at the end.
    using SortedStrings = std::function<bool(std::string_view& text, int32_t& id)>;
    void LayOut(const SortedStrings& next, Levels& levels);
    void Link();
    // What a build sorts in memory at most (the log's bytes): as much as one sorted run of
    // SortStrings holds.
    size_t InMemoryBytes() const { return std::max<size_t>(budgetBytes_ / 2, 4096); }
    void BuildInMemory(Levels& levels);
    // A string of the log read into Presorted::bytes: where it lies there, and its number.
    struct Place {
        size_t at;
        size_t size;
        int32_t id;
    };
    // The log's strings, its first bytes.size() bytes of them, in runs each stably sorted by
    // their bytes: the runs in the order their strings were added, each begun at its index.
    // Key: a stable sort of the strings added since, and merges of two runs side by side only
    // (the earlier run's string first on a tie), give the places a stable sort of the whole log
    // gives, wherever the presorts cut it: each string keeps its place among equal ones in the
    // order added, so every string keeps its first number, and the states are those of a build
    // without presort.
    struct Presorted {
        std::string bytes;
        std::vector<Place> places;
        std::vector<size_t> runs;
    };
    // Brings presorted_ up to the whole log (which fits InMemoryBytes), in one run when whole.
    void SortNew(bool whole);

    using States = PagedArray<State, kPerPage * sizeof(State)>;
    size_t budgetBytes_;
    States nodes_;  // the root first
    Log log_;       // every string added, as it was added: size, number, bytes
    uint64_t keys_ = 0;  // strings in log_
    // Where each page of states read since the last trim lies (one for each page of the
    // store): a search reads them without asking the store each time. Pages do not move
    // between trims, and the store's order of use only changes at a trim, so asking it once a
    // page between two trims is enough.
    mutable std::vector<const State*> frames_;
    mutable std::vector<size_t> cached_;  // the pages frames_ holds
    std::array<int32_t, 256> rootChildren_ = NoChildren();  // the root's children by byte
    Presorted presorted_;
    bool built_ = false;
};
