#include "deidentify/engine/SubstringSet.h"

#include <algorithm>
#include <queue>

int32_t SubstringSet::Child(int32_t state, uint8_t byte) const {
    if (state == 0) return rootChildren_[byte];
    for (int32_t c = nodes_[static_cast<size_t>(state)].child; c >= 0; c = nodes_[static_cast<size_t>(c)].sibling) {
        if (nodes_[static_cast<size_t>(c)].byte == byte) return c;
    }
    return -1;
}

// A string already in the set leaves it built: a run that meets the same values again does not
// pay for a new build.
void SubstringSet::Add(std::string_view text) {
    if (text.empty()) return;
    State& end = nodes_[static_cast<size_t>(Insert(text))];
    if (!end.ends) built_ = false;
    end.ends = true;
}

void SubstringSet::Add(std::string_view text, int32_t id) {
    if (text.empty() || id < 0) return;
    State& end = nodes_[static_cast<size_t>(Insert(text))];
    if (!end.ends || end.id < 0) built_ = false;
    end.ends = true;
    if (end.id < 0) end.id = id;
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
    // Breadth first: a state's failure link is the longest proper suffix that is also a prefix.
    std::queue<int32_t> pending;
    for (int32_t child = nodes_[0].child; child >= 0; child = nodes_[static_cast<size_t>(child)].sibling) {
        nodes_[static_cast<size_t>(child)].fail = 0;
        nodes_[static_cast<size_t>(child)].output = 0;
        pending.push(child);
    }
    while (!pending.empty()) {
        const int32_t state = pending.front();
        pending.pop();
        for (int32_t child = nodes_[static_cast<size_t>(state)].child; child >= 0;
             child = nodes_[static_cast<size_t>(child)].sibling) {
            const uint8_t byte = nodes_[static_cast<size_t>(child)].byte;
            int32_t f = nodes_[static_cast<size_t>(state)].fail;
            int32_t target = Child(f, byte);
            while (target < 0 && f != 0) {
                f = nodes_[static_cast<size_t>(f)].fail;
                target = Child(f, byte);
            }
            State& c = nodes_[static_cast<size_t>(child)];
            c.fail = target >= 0 && target != child ? target : 0;
            c.ends = c.ends || nodes_[static_cast<size_t>(c.fail)].ends;
            const State& f2 = nodes_[static_cast<size_t>(c.fail)];
            c.output = f2.id >= 0 ? c.fail : f2.output;
            pending.push(child);
        }
    }
    built_ = true;
}

bool SubstringSet::FoundIn(std::string_view text) {
    if (Empty()) return false;
    if (!built_) Build();
    int32_t state = 0;
    for (const char c : text) {
        state = Step(state, static_cast<uint8_t>(c));
        if (nodes_[static_cast<size_t>(state)].ends) return true;
    }
    return false;
}
