// A set of byte strings and one pass over a text that tells whether any of them occurs in it
// (Aho-Corasick): the cost of a search does not grow with the number of strings.
//
//   SubstringSet set;
//   set.Add("doe^john");
//   set.Build();
//   set.FoundIn("dr. doe^john's report");   // true
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class SubstringSet {
public:
    // Empty strings are ignored. Add after Build starts the set over as unbuilt.
    void Add(std::string_view text);
    // Makes the set searchable; FoundIn on an unbuilt set builds it first.
    void Build();
    bool FoundIn(std::string_view text);
    bool Empty() const { return nodes_.size() <= 1; }

private:
    struct State {
        std::vector<std::pair<uint8_t, int32_t>> next;  // sorted by byte
        int32_t fail = 0;
        bool ends = false;  // some string ends here or at a state its failure chain reaches
    };
    int32_t Child(int32_t state, uint8_t byte) const;

    std::vector<State> nodes_{State{}};
    bool built_ = false;
};
