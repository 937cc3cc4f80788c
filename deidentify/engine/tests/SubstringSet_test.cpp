// The many-strings search behind the recorded identities.
#include "deidentify/engine/SubstringSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

TEST(SubstringSet, FindsAnyStringInsideATextInOnePass) {
    SubstringSet set;
    EXPECT_FALSE(set.FoundIn("anything"));
    for (const char* s : {"he", "she", "his", "hers", "doe^john", "aab"}) set.Add(s);
    set.Add("");
    struct Case {
        const char* text;
        bool found;
    } cases[] = {
        {"ushers", true}, {"xhx", false}, {"this", true}, {"dr. doe^john's", true}, {"doe^joh", false},
        {"aaab", true},   {"aa", false},  {"", false},    {"h", false},           {"sh", false},
    };
    for (const Case& c : cases) EXPECT_EQ(set.FoundIn(c.text), c.found) << c.text;
    set.Add("zz");
    EXPECT_TRUE(set.FoundIn("xzzx"));
}

// Every occurrence of a numbered string, overlapping and nested ones too, by where it ends.
TEST(SubstringSet, ReportsEveryOccurrenceOfTheNumberedStrings) {
    SubstringSet set;
    set.Add("he", 0);
    set.Add("she", 1);
    set.Add("hers", 2);
    set.Add("his");     // without a number: found, never reported
    set.Add("she", 7);  // a string keeps its first number
    std::vector<std::pair<size_t, int32_t>> found;
    set.ForEachMatch("ushers his", [&](size_t end, int32_t id) { found.emplace_back(end, id); });
    const std::vector<std::pair<size_t, int32_t>> expected = {{4, 1}, {4, 0}, {6, 2}};
    EXPECT_EQ(found, expected);
    EXPECT_TRUE(set.FoundIn("this"));
}

// Many strings over a small alphabet (shared prefixes, deep failure chains), added and searched
// with Spill between every few as a run does between files. Under a small budget the states and
// the build's lists of states leave memory; every answer is what a plain search for each string
// gives, with or without pages in the temporary file, added to after a build too.
TEST(SubstringSet, AnswersEveryTextAlikeWhateverLeftMemory) {
    std::mt19937 random(58);
    const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    const std::string_view alphabet = "abcd ^\xc3";
    const auto word = [&](size_t shortest, size_t longest) {
        std::string w(shortest + pick(longest - shortest + 1), ' ');
        for (char& c : w) c = alphabet[pick(alphabet.size())];
        return w;
    };
    // Numbered strings (a string added again keeps its first number), unnumbered ones, and
    // strings added after the first searches.
    struct Added {
        std::string text;
        int32_t id;  // -1: no number
    };
    std::vector<Added> first;
    std::vector<Added> later;
    for (int32_t i = 0; i < 12000; ++i) first.push_back({word(6, 16), i % 5 == 4 ? -1 : i});
    for (int32_t i = 0; i < 100; ++i) first.push_back(first[pick(first.size())]);
    for (int32_t i = 0; i < 500; ++i) later.push_back({word(5, 12), 20000 + i});
    std::vector<std::string> texts = {"", "a", "abcdabcdabcdabcd", std::string(300, 'a')};
    for (size_t i = 0; i < 40; ++i) {
        std::string text = word(0, 40);
        for (size_t k = pick(4); k > 0; --k) text += first[pick(first.size())].text + word(0, 5);
        texts.push_back(text);
    }
    texts.push_back(later[3].text);

    // A plain search: every occurrence of every numbered string (its first number), by end, the
    // longest first at one end; and whether any string stands in the text.
    using Match = std::pair<size_t, int32_t>;
    const auto plain = [](const std::vector<const std::vector<Added>*>& sets, const std::string& text) {
        std::unordered_map<std::string, int32_t> numbers;
        std::vector<std::tuple<size_t, size_t, int32_t>> found;  // end, -length, number
        bool any = false;
        for (const std::vector<Added>* set : sets) {
            for (const Added& a : *set) {
                const bool anyHere = text.find(a.text) != std::string::npos;
                any = any || anyHere;
                if (a.id < 0 || !anyHere) continue;
                if (!numbers.emplace(a.text, a.id).second) continue;
                for (size_t at = text.find(a.text); at != std::string::npos; at = text.find(a.text, at + 1)) {
                    found.emplace_back(at + a.text.size(), SIZE_MAX - a.text.size(), a.id);
                }
            }
        }
        std::sort(found.begin(), found.end());
        std::vector<Match> matches;
        for (const auto& [end, length, id] : found) matches.emplace_back(end, id);
        return std::make_pair(matches, any);
    };
    struct Case {
        size_t budget;
        bool leavesMemory;
    } cases[] = {{64 * 1024, true}, {size_t{64} << 20, false}};
    for (const Case& c : cases) {
        SubstringSet set(c.budget);
        for (size_t i = 0; i < first.size(); ++i) {
            const Added& a = first[i];
            if (a.id < 0) {
                set.Add(a.text);
            } else {
                set.Add(a.text, a.id);
            }
            if (i % 50 == 0) set.Spill();
        }
        for (const auto& sets : {std::vector<const std::vector<Added>*>{&first},
                                 std::vector<const std::vector<Added>*>{&first, &later}}) {
            if (sets.size() == 2) {
                for (const Added& a : later) set.Add(a.text, a.id);
            }
            for (const std::string& text : texts) {
                const auto [matches, any] = plain(sets, text);
                std::vector<Match> reported;
                set.ForEachMatch(text, [&](size_t end, int32_t id) { reported.emplace_back(end, id); });
                set.Spill();
                EXPECT_EQ(reported, matches) << "budget " << c.budget << " text \"" << text << '"';
                EXPECT_EQ(set.FoundIn(text), any) << "budget " << c.budget << " text \"" << text << '"';
                set.Spill();
            }
        }
        EXPECT_EQ(set.Pages().Spilled(), c.leavesMemory) << c.budget;
        if (c.leavesMemory) {
            EXPECT_LE(set.Pages().Resident() * set.Pages().PageBytes(), c.budget);
        }
    }
}

}  // namespace
