#include "deidentify/engine/SubstringSet.h"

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
}

int32_t SubstringSet::Child(int32_t state, uint8_t byte) const {
    if (state == 0) return rootChildren_[byte];
    for (int32_t c = nodes_[static_cast<size_t>(state)].child; c >= 0;) {
        const State& n = nodes_[static_cast<size_t>(c)];
        if (n.byte == byte) return c;
        c = n.sibling;
    }
    return -1;
}

// A string already in the set leaves it built: a run that meets the same values again does not
// pay for a new build.
// Its page is written to only when something changes, so that it need not be written out again.
void SubstringSet::Add(std::string_view text) {
    if (text.empty()) return;
    const size_t at = static_cast<size_t>(Insert(text));
    if (std::as_const(nodes_)[at].ends) return;
    built_ = false;
    nodes_[at].ends = true;
}

void SubstringSet::Add(std::string_view text, int32_t id) {
    if (text.empty() || id < 0) return;
    const size_t at = static_cast<size_t>(Insert(text));
    const State& end = std::as_const(nodes_)[at];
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
            added.sibling = nodes_[static_cast<size_t>(state)].child;
            nodes_.push_back(added);
            nodes_[static_cast<size_t>(state)].child = child;
            if (state == 0) rootChildren_[byte] = child;
            built_ = false;
        }
        state = child;
    }
    return state;
}

int32_t SubstringSet::Step(int32_t state, uint8_t byte) const {
    int32_t next = Child(state, byte);
    while (next < 0 && state != 0) {
        state = nodes_[static_cast<size_t>(state)].fail;
        next = Child(state, byte);
    }
    return next < 0 ? 0 : next;
}

void SubstringSet::Build() {
    // Level by level: a state's failure link is the longest proper suffix that is also a prefix,
    // which stands on a level above it. One level's states and the next are all a build keeps
    // beside the states, in pages too, and it trims every page between states, where it holds no
    // reference into one.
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
            const int32_t state = level[k];
            const int32_t stateFail = nodes_[static_cast<size_t>(state)].fail;
            for (int32_t child = nodes_[static_cast<size_t>(state)].child; child >= 0;) {
                const uint8_t byte = nodes_[static_cast<size_t>(child)].byte;
                int32_t f = stateFail;
                int32_t target = Child(f, byte);
                while (target < 0 && f != 0) {
                    f = nodes_[static_cast<size_t>(f)].fail;
                    target = Child(f, byte);
                }
                const int32_t fail = target >= 0 && target != child ? target : 0;
                const State failState = std::as_const(nodes_)[static_cast<size_t>(fail)];
                State& c = nodes_[static_cast<size_t>(child)];
                c.fail = fail;
                c.ends = c.ends || failState.ends;
                c.output = failState.id >= 0 ? fail : failState.output;
                next.push_back(child);
                child = c.sibling;
            }
            if (++handled % kBuildTrimEvery == 0) {
                nodes_.Trim();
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
    const States& nodes = nodes_;  // read only: the pages stay clean
    int32_t state = 0;
    for (const char c : text) {
        state = Step(state, static_cast<uint8_t>(c));
        if (nodes[static_cast<size_t>(state)].ends) return true;
    }
    return false;
}
