#include "deidentify/engine/SubstringSet.h"

#include <algorithm>
#include <utility>

namespace {

// States a build handles between two trims of its pages: few enough that the pages it loads in
// between stay a small part of the budget.
constexpr size_t kBuildTrimEvery = 64;
// What each of the build's two lists of states (one level and the next) keeps in memory, of
// the set's budget.
constexpr size_t kLevelShare = 8;

}  // namespace

SubstringSet::SubstringSet(size_t budgetBytes) : budgetBytes_(budgetBytes), nodes_(State{}, budgetBytes) {
    nodes_.push_back(State{});
    frames_.resize(nodes_.Store().Pages(), nullptr);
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

int32_t SubstringSet::Child(int32_t state, uint8_t byte) const {
    if (state == 0) return rootChildren_[byte];
    for (int32_t c = At(state).child; c >= 0;) {
        const State& n = At(c);
        if (n.byte == byte) return c;
        c = n.sibling;
    }
    return -1;
}

// A string already in the set leaves it built: a run that meets the same values again does not
// pay for a new build. Its page is written to only when something changes, so that it need not
// be written out again.
void SubstringSet::Add(std::string_view text) {
    if (text.empty()) return;
    const size_t at = static_cast<size_t>(Insert(text));
    if (At(static_cast<int32_t>(at)).ends) return;
    built_ = false;
    nodes_[at].ends = true;
}

void SubstringSet::Add(std::string_view text, int32_t id) {
    if (text.empty() || id < 0) return;
    const size_t at = static_cast<size_t>(Insert(text));
    const State& end = At(static_cast<int32_t>(at));
    if (end.ends && end.id >= 0) return;
    built_ = false;
    State& changed = nodes_[at];
    changed.ends = true;
    if (changed.id < 0) changed.id = id;
}

int32_t SubstringSet::Insert(std::string_view text) {
    int32_t state = 0;
    for (const char c : text) {
        const uint8_t byte = static_cast<uint8_t>(c);
        int32_t child = Child(state, byte);
        if (child < 0) {
            child = static_cast<int32_t>(nodes_.size());
            State added;
            added.byte = byte;
            added.sibling = At(state).child;
            nodes_.push_back(added);
            if (frames_.size() < nodes_.Store().Pages()) frames_.resize(nodes_.Store().Pages(), nullptr);
            nodes_[static_cast<size_t>(state)].child = child;
            if (state == 0) rootChildren_[byte] = child;
            built_ = false;
        }
        state = child;
    }
    return state;
}

// Hot: every byte of every text searched where a match has begun.
int32_t SubstringSet::Step(int32_t state, uint8_t byte) const {
    while (state != 0) {
        const State& from = At(state);
        for (int32_t c = from.child; c >= 0;) {
            const State& n = At(c);
            if (n.byte == byte) return c;
            c = n.sibling;
        }
        state = from.fail;
    }
    const int32_t child = rootChildren_[byte];
    return child < 0 ? 0 : child;
}

void SubstringSet::Build() {
    // Level by level: a state's failure link is the longest proper suffix that is also a prefix,
    // which stands on a level above it. One level's states and the next are all a build keeps
    // beside the states, in pages too; every few states it trims them all, where it holds no
    // reference into a page.
    PagedArray<int32_t> level(-1, budgetBytes_ / kLevelShare);
    PagedArray<int32_t> next(-1, budgetBytes_ / kLevelShare);
    for (int32_t child = nodes_[0].child; child >= 0;) {
        State& c = nodes_[static_cast<size_t>(child)];
        c.fail = 0;
        c.output = 0;
        level.push_back(child);
        child = c.sibling;
    }
    size_t handled = 0;
    while (!level.empty()) {
        for (size_t k = 0; k < level.size(); ++k) {
            const int32_t state = std::as_const(level)[k];
            const int32_t stateFail = At(state).fail;
            for (int32_t child = At(state).child; child >= 0;) {
                const uint8_t byte = At(child).byte;
                int32_t f = stateFail;
                int32_t target = Child(f, byte);
                while (target < 0 && f != 0) {
                    f = At(f).fail;
                    target = Child(f, byte);
                }
                const int32_t fail = target >= 0 && target != child ? target : 0;
                const State failState = At(fail);
                State& c = nodes_[static_cast<size_t>(child)];
                c.fail = fail;
                c.ends = c.ends || failState.ends;
                c.output = failState.id >= 0 ? fail : failState.output;
                next.push_back(child);
                child = c.sibling;
            }
            // Every few states, and whenever the states read since the last trim outgrow the
            // budget (a long walk down failure links reads many pages).
            if (++handled % kBuildTrimEvery == 0 || nodes_.Store().Resident() * sizeof(State) * kPerPage > budgetBytes_) {
                Trim();
                level.Trim();
                next.Trim();
            }
        }
        std::swap(level, next);
        next.clear();
    }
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
