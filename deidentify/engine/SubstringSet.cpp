#include "deidentify/engine/SubstringSet.h"

#include <algorithm>
#include <utility>

namespace {

// States a build handles between two trims of its pages: few enough that the pages it loads in
// between stay a small part of the budget.
constexpr size_t kBuildTrimEvery = 64;

}  // namespace

SubstringSet::SubstringSet(size_t budgetBytes) : budgetBytes_(budgetBytes), nodes_(State{}, budgetBytes) {
    Append(State{});
}

const SubstringSet::State& SubstringSet::Fetch(size_t i) const {
    const size_t page = i / kPerPage;
    frames_[page] = &std::as_const(nodes_)[page * kPerPage];
    return frames_[page][i % kPerPage];
}

void SubstringSet::Trim() {
    nodes_.Trim();
    std::fill(frames_.begin(), frames_.end(), nullptr);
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
            Append(added);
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

void SubstringSet::Append(const State& state) {
    nodes_.push_back(state);
    if (frames_.size() < nodes_.Store().Pages()) frames_.resize(nodes_.Store().Pages(), nullptr);
}

void SubstringSet::Build() {
    // Breadth first into new pages: the states are numbered again level by level, so that those
    // near the root, which every search passes, lie together in the first pages, and the new
    // pages are written one after the other. A state's failure link is the longest proper
    // suffix that is also a prefix, which stands on a level above it and so is there already.
    // The states not yet handled keep their old number in child; the new pages are the queue.
    // Every few states the build trims both stores, where it holds no reference into a page.
    States old = std::move(nodes_);
    nodes_ = States(State{}, budgetBytes_);
    frames_.clear();
    rootChildren_ = NoChildren();
    State root;
    root.child = 0;
    Append(root);
    for (size_t n = 0; n < nodes_.size(); ++n) {
        const State from = At(static_cast<int32_t>(n));
        int32_t first = -1;
        int32_t previous = -1;
        for (int32_t c = std::as_const(old)[static_cast<size_t>(from.child)].child; c >= 0;) {
            const State was = std::as_const(old)[static_cast<size_t>(c)];
            int32_t fail = 0;
            if (n != 0) {
                int32_t f = from.fail;
                int32_t target = Child(f, was.byte);
                while (target < 0 && f != 0) {
                    f = At(f).fail;
                    target = Child(f, was.byte);
                }
                fail = target >= 0 ? target : 0;
            }
            const State failState = At(fail);
            State added;
            added.child = c;
            added.fail = fail;
            added.id = was.id;
            added.output = failState.id >= 0 ? fail : failState.output;
            added.byte = was.byte;
            added.ends = was.ends || failState.ends;
            const int32_t at = static_cast<int32_t>(nodes_.size());
            Append(added);
            if (previous >= 0) {
                nodes_[static_cast<size_t>(previous)].sibling = at;
            } else {
                first = at;
            }
            if (n == 0) rootChildren_[was.byte] = at;
            previous = at;
            c = was.sibling;
        }
        nodes_[n].child = first;
        if ((n + 1) % kBuildTrimEvery == 0) {
            Trim();
            old.Trim();
        }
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
