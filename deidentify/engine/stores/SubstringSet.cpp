#include "deidentify/engine/stores/SubstringSet.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

// States a build handles between two trims of its pages: few enough that the pages it loads in
// between stay a small part of the budget.
constexpr size_t kBuildTrimEvery = 64;

// A string as the logs hold it: its size and number, then its bytes.
struct Head {
    uint64_t size = 0;
    int32_t id = -1;
    int32_t unused = 0;
};

// Reads the strings of a part of a log, one after another.
class Reader {
public:
    Reader(const SubstringSet::Log& log, uint64_t begin, uint64_t end) : log_(&log), at_(begin), end_(end) {}
    bool Next() {
        if (at_ >= end_) return false;
        if (end_ - at_ < sizeof(Head)) throw std::runtime_error("a string of the set lies past the end of its log");
        Head head;
        log_->Read(at_, &head, sizeof head);
        at_ += sizeof head;
        if (head.size > end_ - at_) throw std::runtime_error("a string of the set lies past the end of its log");
        text.resize(static_cast<size_t>(head.size));
        log_->Read(at_, text.data(), text.size());
        at_ += head.size;
        id = head.id;
        return true;
    }
    std::string text;
    int32_t id = -1;

private:
    const SubstringSet::Log* log_;
    uint64_t at_;
    uint64_t end_;
};

void Write(SubstringSet::Log& log, std::string_view text, int32_t id) {
    const Head head{text.size(), id, 0};
    log.Append(&head, sizeof head);
    log.Append(text.data(), text.size());
}

size_t Common(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// One string in a run being sorted, and what it takes in memory.
struct Entry {
    std::string text;
    int32_t id;
};
constexpr size_t kEntryCost = sizeof(Entry) + 16;

// The strings of a sorted run without repeats, written on to a log; a string met again keeps the
// first number it was given. Counts, where asked, the distinct prefixes of each length.
class Writer {
public:
    Writer(SubstringSet::Log& log, SubstringSet::Levels* levels) : log_(log), levels_(levels) {}
    void Take(const std::string& text, int32_t id) {
        if (pending_ && text == text_) {
            if (id_ < 0) id_ = id;
            return;
        }
        Flush();
        text_ = text;
        id_ = id;
        pending_ = true;
    }
    void Flush() {
        if (!pending_) return;
        Write(log_, text_, id_);
        if (levels_ != nullptr) {
            if (levels_->size() <= text_.size()) levels_->resize(text_.size() + 1);
            for (size_t d = Common(previous_, text_) + 1; d <= text_.size(); ++d) {
                ++(*levels_)[d];
                if (d % SubstringSet::kLevelsBetweenTrims == 0) levels_->Trim();
            }
            levels_->Trim();
            previous_ = text_;
        }
        pending_ = false;
    }

private:
    SubstringSet::Log& log_;
    SubstringSet::Levels* levels_;
    std::string text_;
    std::string previous_;
    int32_t id_ = -1;
    bool pending_ = false;
};

struct Segment {
    uint64_t begin;
    uint64_t end;
};

// Merges sorted runs (in the order their strings were added) into one at the end of the log.
Segment Merge(SubstringSet::Log& log, const std::vector<Segment>& runs, SubstringSet::Levels* levels) {
    std::vector<Reader> readers;
    readers.reserve(runs.size());
    std::vector<size_t> heap;  // readers with a string, the least on top (the earlier run on a tie)
    const auto later = [&](size_t a, size_t b) {
        const int order = readers[a].text.compare(readers[b].text);
        return order != 0 ? order > 0 : a > b;
    };
    for (const Segment& run : runs) {
        readers.emplace_back(log, run.begin, run.end);
        if (readers.back().Next()) {
            heap.push_back(readers.size() - 1);
            std::push_heap(heap.begin(), heap.end(), later);
        }
    }
    const Segment merged{log.Size(), 0};
    Writer writer(log, levels);
    size_t taken = 0;
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), later);
        const size_t r = heap.back();
        writer.Take(readers[r].text, readers[r].id);
        if (readers[r].Next()) {
            std::push_heap(heap.begin(), heap.end(), later);
        } else {
            heap.pop_back();
        }
        if (++taken % kBuildTrimEvery == 0) log.Trim();
    }
    writer.Flush();
    return {merged.begin, log.Size()};
}

}  // namespace

SubstringSet::Log::Log(size_t budgetBytes)
    : budgetBytes_(std::max(budgetBytes, 2 * kPageBytes)), store_(kPageBytes, budgetBytes_) {}

void SubstringSet::Log::Append(const void* bytes, size_t size) {
    const char* from = static_cast<const char*>(bytes);
    while (size > 0) {
        const size_t page = static_cast<size_t>(size_ / kPageBytes);
        const size_t at = static_cast<size_t>(size_ % kPageBytes);
        if (page == store_.Pages()) store_.Resize(page + 1);
        const size_t n = std::min(size, kPageBytes - at);
        std::memcpy(store_.Page(page, true) + at, from, n);
        from += n;
        size -= n;
        size_ += n;
    }
}

void SubstringSet::Log::Read(uint64_t at, void* bytes, size_t size) const {
    char* to = static_cast<char*>(bytes);
    while (size > 0) {
        const size_t page = static_cast<size_t>(at / kPageBytes);
        const size_t from = static_cast<size_t>(at % kPageBytes);
        const size_t n = std::min(size, kPageBytes - from);
        std::memcpy(to, store_.Page(page, false) + from, n);
        to += n;
        size -= n;
        at += n;
    }
}

SubstringSet::SubstringSet(size_t budgetBytes)
    : budgetBytes_(budgetBytes), nodes_(State{}, budgetBytes), log_(budgetBytes / 8) {
    nodes_.push_back(State{});
    frames_.resize(nodes_.Store().Pages(), nullptr);
}

// The frames point into the original's pages: the copy finds its own as it reads.
SubstringSet::SubstringSet(const SubstringSet& other)
    : budgetBytes_(other.budgetBytes_),
      nodes_(other.nodes_),
      log_(other.log_),
      keys_(other.keys_),
      frames_(other.frames_.size(), nullptr),
      rootChildren_(other.rootChildren_),
      presorted_(other.presorted_),
      built_(other.built_) {}

SubstringSet& SubstringSet::operator=(const SubstringSet& other) {
    if (this != &other) *this = SubstringSet(other);
    return *this;
}

const SubstringSet::State& SubstringSet::Fetch(size_t i) const {
    const size_t page = i / kPerPage;
    frames_[page] = &std::as_const(nodes_)[page * kPerPage];
    cached_.push_back(page);
    return frames_[page][i % kPerPage];
}

void SubstringSet::Trim() {
    nodes_.Trim();
    for (const size_t page : cached_) frames_[page] = nullptr;
    cached_.clear();
}

void SubstringSet::TrimWhenFull() {
    if (nodes_.Store().Resident() * nodes_.Store().PageBytes() > budgetBytes_) Trim();
}

// A state's children lie one after another, ordered by byte: a few are read one by one, many
// are halved.
int32_t SubstringSet::Child(int32_t state, uint8_t byte) const {
    if (state == 0) return rootChildren_[byte];
    const State& from = At(state);
    int32_t first = from.child;
    int32_t last = from.child + from.children;  // one past
    while (last - first > 8) {
        const int32_t middle = first + (last - first) / 2;
        if (At(middle).byte < byte) {
            first = middle + 1;
        } else {
            last = middle + 1;  // the byte may be the middle's
        }
    }
    for (int32_t c = first; c < last; ++c) {
        const uint8_t b = At(c).byte;
        if (b == byte) return c;
        if (b > byte) break;
    }
    return -1;
}

bool SubstringSet::Holds(std::string_view text, bool numbered) const {
    int32_t state = 0;
    for (const char c : text) {
        state = Child(state, static_cast<uint8_t>(c));
        if (state < 0) return false;
    }
    const State& end = At(state);
    return end.ends && (!numbered || end.id >= 0);
}

// Adding only writes the string at the end of the log; the states are laid out anew by the next
// build. A string a built set already holds leaves it built: a run that meets the same values
// again does not pay for a new build.
void SubstringSet::Add(std::string_view text) {
    if (text.empty()) return;
    if (built_ && Holds(text, false)) return;
    Append(text, -1);
}

void SubstringSet::Add(std::string_view text, int32_t id) {
    if (text.empty() || id < 0) return;
    if (built_ && Holds(text, true)) return;
    Append(text, id);
}

void SubstringSet::Append(std::string_view text, int32_t id) {
    Write(log_, text, id);
    ++keys_;
    built_ = false;
}

// Hot: every byte of every text searched where a match has begun.
int32_t SubstringSet::Step(int32_t state, uint8_t byte) const {
    while (state != 0) {
        const int32_t child = Child(state, byte);
        if (child >= 0) return child;
        state = At(state).fail;
    }
    const int32_t child = rootChildren_[byte];
    return child < 0 ? 0 : child;
}

// The strings in sorted runs of about half the budget, merged (a few runs at a time, so that a
// page of each stays in memory) into one run without repeats at the end of the log; returns
// where it begins and counts the states of each level on the way.
uint64_t SubstringSet::SortStrings(Log& runs, Levels& levels) {
    const size_t runBytes = std::max<size_t>(budgetBytes_ / 2, 4096);
    std::vector<Segment> sorted;
    std::vector<Entry> run;
    size_t bytes = 0;
    const auto close = [&] {
        std::stable_sort(run.begin(), run.end(), [](const Entry& a, const Entry& b) { return a.text < b.text; });
        const uint64_t begin = runs.Size();
        Writer writer(runs, nullptr);
        for (const Entry& e : run) writer.Take(e.text, e.id);
        writer.Flush();
        sorted.push_back({begin, runs.Size()});
        run.clear();
        bytes = 0;
        runs.Trim();
        log_.Trim();
    };
    Reader reader(log_, 0, log_.Size());
    for (size_t read = 1; reader.Next(); ++read) {
        bytes += reader.text.size() + kEntryCost;
        run.push_back({std::move(reader.text), reader.id});
        if (bytes >= runBytes) close();
        if (read % kBuildTrimEvery == 0) log_.Trim();
    }
    if (!run.empty() || sorted.empty()) close();
    run.shrink_to_fit();

    // A page of each run merged and the page written stay among the pages a trim keeps.
    const size_t pages = std::max<size_t>(runs.Budget() / Log::kPageBytes, 4);
    const size_t fanIn = std::max<size_t>(2, pages - pages / 4 - 2);
    while (sorted.size() > fanIn) {
        std::vector<Segment> merged;
        for (size_t i = 0; i < sorted.size(); i += fanIn) {
            const size_t end = std::min(sorted.size(), i + fanIn);
            merged.push_back(Merge(runs, std::vector<Segment>(sorted.begin() + static_cast<std::ptrdiff_t>(i),
                                                               sorted.begin() + static_cast<std::ptrdiff_t>(end)),
                                   nullptr));
        }
        sorted = std::move(merged);
    }
    levels.clear();
    levels.push_back(1);
    return Merge(runs, sorted, &levels).begin;
}

// Level d holds the distinct prefixes of d bytes in sorted order, so one pass over the sorted
// strings gives every state its place: a cursor a level, each moving forward only.
void SubstringSet::LayOut(const SortedStrings& nextString, Levels& levels) {
    // By level: where its next state goes, and the state of the string read last (as long as
    // the longest string, so in pages too).
    PagedArray<int32_t> next(0, kLevelBudgetBytes);
    PagedArray<int32_t> path(0, kLevelBudgetBytes);
    next.resize(levels.size());
    path.resize(levels.size());
    uint64_t total = 0;
    for (size_t d = 0; d < levels.size(); ++d) {
        const uint64_t states = std::as_const(levels)[d];
        if (total + states > static_cast<uint64_t>(INT32_MAX)) throw std::length_error("too many strings to search for");
        next[d] = static_cast<int32_t>(total);
        total += states;
        if (d % kLevelsBetweenTrims == 0) {
            next.Trim();
            levels.Trim();
        }
    }
    Trim();
    nodes_.clear();
    nodes_.resize(static_cast<size_t>(total));
    frames_.assign(nodes_.Store().Pages(), nullptr);
    rootChildren_ = NoChildren();

    std::string previous;
    std::string_view text;
    int32_t id = -1;
    for (size_t read = 1; nextString(text, id); ++read) {
        for (size_t d = Common(previous, text) + 1; d <= text.size(); ++d) {
            const int32_t index = next[d]++;
            const uint8_t byte = static_cast<uint8_t>(text[d - 1]);
            nodes_[static_cast<size_t>(index)].byte = byte;
            State& parent = nodes_[static_cast<size_t>(path[d - 1])];
            if (parent.children == 0) parent.child = index;
            ++parent.children;
            if (d == 1) rootChildren_[byte] = index;
            path[d] = index;
            if (d % kLevelsBetweenTrims == 0) {
                Trim();
                next.Trim();
                path.Trim();
            }
        }
        State& end = nodes_[static_cast<size_t>(path[text.size()])];
        end.ends = true;
        end.id = id;
        previous = text;
        if (read % kBuildTrimEvery == 0) {
            Trim();
            next.Trim();
            path.Trim();
        }
    }
}

// Level by level: a state's failure link is the longest proper suffix that is also a prefix,
// which stands on a level above it and so has its own link already. The states one byte deep
// fail to the root as laid out.
void SubstringSet::Link() {
    const size_t total = nodes_.size();
    for (size_t p = 1; p < total; ++p) {
        const State from = At(static_cast<int32_t>(p));
        for (int32_t child = from.child; child >= 0 && child < from.child + from.children; ++child) {
            const uint8_t byte = At(child).byte;
            int32_t f = from.fail;
            int32_t target = Child(f, byte);
            while (target < 0 && f != 0) {
                f = At(f).fail;
                target = Child(f, byte);
            }
            const int32_t fail = target >= 0 ? target : 0;
            const State failState = At(fail);
            State& c = nodes_[static_cast<size_t>(child)];
            c.fail = fail;
            c.ends = c.ends || failState.ends;
            c.output = failState.id >= 0 ? fail : failState.output;
        }
        // Every few states, and whenever the states read since the last trim outgrow the
        // budget (a long walk down failure links reads many pages).
        if (p % kBuildTrimEvery == 0) {
            Trim();
        } else {
            TrimWhenFull();
        }
    }
}

// The strings of a log that fits InMemoryBytes, read at once into one room and sorted as places
// in it (those a Presort sorted already merged with the rest): no string of its own for each,
// no sorted run written and read back (SortStrings' runs and their merge), the levels counted on
// the same pass that drops the repeats.
void SubstringSet::BuildInMemory(Levels& levels) {
    SortNew(true);
    const std::string bytes = std::move(presorted_.bytes);
    std::vector<Place> places = std::move(presorted_.places);
    presorted_ = Presorted{};
    const auto view = [&bytes](const Place& p) { return std::string_view(bytes.data() + p.at, p.size); };
    // The repeats dropped as Writer drops them: a string keeps the first number it was given.
    levels.clear();
    levels.push_back(1);
    size_t kept = 0;
    std::string_view previous;
    for (size_t i = 0; i < places.size(); ++i) {
        const std::string_view text = view(places[i]);
        if (kept > 0 && text == previous) {
            if (places[kept - 1].id < 0) places[kept - 1].id = places[i].id;
            continue;
        }
        if (levels.size() <= text.size()) levels.resize(text.size() + 1);
        for (size_t d = Common(previous, text) + 1; d <= text.size(); ++d) {
            ++levels[d];
            if (d % kLevelsBetweenTrims == 0) levels.Trim();
        }
        places[kept++] = places[i];
        previous = text;
    }
    levels.Trim();
    places.resize(kept);
    size_t i = 0;
    LayOut(
        [&](std::string_view& text, int32_t& id) {
            if (i == places.size()) return false;
            text = view(places[i]);
            id = places[i].id;
            ++i;
            return true;
        },
        levels);
}

void SubstringSet::SortNew(bool whole) {
    std::string& bytes = presorted_.bytes;
    std::vector<Place>& places = presorted_.places;
    std::vector<size_t>& runs = presorted_.runs;
    const size_t from = bytes.size();
    const size_t sorted = places.size();
    const auto size = static_cast<size_t>(log_.Size());
    if (size > from) {
        bytes.resize(size);
        log_.Read(from, bytes.data() + from, size - from);
        log_.Trim();
    }
    for (size_t at = from; at < bytes.size();) {
        Head head;
        if (bytes.size() - at < sizeof head) throw std::runtime_error("a string of the set lies past the end of its log");
        std::memcpy(&head, bytes.data() + at, sizeof head);
        at += sizeof head;
        if (head.size > bytes.size() - at) throw std::runtime_error("a string of the set lies past the end of its log");
        places.push_back({at, static_cast<size_t>(head.size), head.id});
        at += static_cast<size_t>(head.size);
    }
    const auto less = [&bytes](const Place& a, const Place& b) {
        return std::string_view(bytes.data() + a.at, a.size) < std::string_view(bytes.data() + b.at, b.size);
    };
    const auto place = [&places](size_t i) { return places.begin() + static_cast<std::ptrdiff_t>(i); };
    if (places.size() > sorted) {
        std::stable_sort(place(sorted), places.end(), less);
        runs.push_back(sorted);
    }
    // The last run merged with the one before it while it is as long: a string is merged again
    // only as often as the runs double, and the runs stay as few.
    const auto merge = [&] {
        std::inplace_merge(place(runs[runs.size() - 2]), place(runs.back()), places.end(), less);
        runs.pop_back();
    };
    if (!whole) {
        while (runs.size() > 1 && places.size() - runs.back() >= runs.back() - runs[runs.size() - 2]) merge();
        return;
    }
    while (runs.size() > 1) merge();
}

void SubstringSet::Presort() {
    if (built_) return;
    if (log_.Size() > InMemoryBytes()) {
        presorted_ = Presorted{};
        return;
    }
    SortNew(false);
}

// The states are laid out anew from every string added: sorted, the repeats dropped, level by
// level; then their failure links. Beside the states a build keeps no more than about the budget.
void SubstringSet::Build() {
    Levels levels(0, kLevelBudgetBytes);
    if (log_.Size() <= InMemoryBytes()) {
        BuildInMemory(levels);
    } else {
        presorted_ = Presorted{};
        Log runs(budgetBytes_ / 4);
        const uint64_t sorted = SortStrings(runs, levels);
        Reader reader(runs, sorted, runs.Size());
        size_t read = 0;
        LayOut(
            [&](std::string_view& text, int32_t& id) {
                if (!reader.Next()) return false;
                // The run's pages read so far may go (the string is in the reader's own room).
                if (++read % kBuildTrimEvery == 0) runs.Trim();
                text = reader.text;
                id = reader.id;
                return true;
            },
            levels);
    }
    Link();
    Trim();
    log_.Trim();
    built_ = true;
}

bool SubstringSet::FoundIn(std::string_view text) {
    if (Empty()) return false;
    if (!built_) Build();
    int32_t state = 0;
    for (const char c : text) {
        state = Next(state, static_cast<uint8_t>(c));
        if (state != 0 && At(state).ends) return true;
    }
    return false;
}
