// The many-strings search behind the recorded identities.
#include "deidentify/engine/stores/SubstringSet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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

// Sets of every shape (a byte with many followers, bytes above 127, long keys with long shared
// prefixes, two letters in every order) fed a mix of new strings, repeats, numbered repeats of
// unnumbered strings and searches in between, under budgets that send nearly every page to the
// file and one that keeps them all: every search reports what a plain search for each string
// finds.
TEST(SubstringSet, AgreesWithAPlainSearchWhateverTheStringsAndTheirOrder) {
    struct Case {
        const char* what;
        std::string alphabet;
        size_t strings;
        size_t shortest;
        size_t longest;
        size_t budget;
    };
    std::string everyByte(256, '\0');
    for (size_t b = 0; b < 256; ++b) everyByte[b] = static_cast<char>(b);
    const Case cases[] = {
        {"every byte, short strings", everyByte, 3000, 1, 4, 1},
        {"digits and dots, long shared prefixes", "0123456789.", 2000, 18, 40, 16 * 1024},
        {"two letters", "ab", 3000, 1, 16, 1},
        {"letters, all in memory", "abcdefghijklmnopqrstuvwxyz", 2000, 2, 8, size_t{64} << 20},
        {"strings of thousands of levels", "ab", 60, 5000, 9000, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 random(7);
        const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
        const auto word = [&](size_t shortest, size_t longest) {
            std::string w(shortest + pick(longest - shortest + 1), ' ');
            for (char& ch : w) ch = c.alphabet[pick(c.alphabet.size())];
            return w;
        };
        // The plain model: each string with its number (-1: none yet).
        std::map<std::string, int32_t> model;
        std::vector<std::string> added;
        SubstringSet set(c.budget);
        const auto search = [&](const std::string& text) {
            std::vector<std::tuple<size_t, size_t, int32_t>> expected;  // end, -length, number
            bool any = false;
            for (const auto& [key, id] : model) {
                for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
                    any = true;
                    if (id >= 0) expected.emplace_back(at + key.size(), SIZE_MAX - key.size(), id);
                }
            }
            std::sort(expected.begin(), expected.end());
            std::vector<std::pair<size_t, int32_t>> want;
            for (const auto& [end, length, id] : expected) want.emplace_back(end, id);
            std::vector<std::pair<size_t, int32_t>> got;
            set.ForEachMatch(text, [&](size_t end, int32_t id) { got.emplace_back(end, id); });
            set.Spill();
            EXPECT_EQ(got, want) << text;
            EXPECT_EQ(set.FoundIn(text), any) << text;
            set.Spill();
        };
        for (size_t i = 0; i < c.strings; ++i) {
            const size_t kind = pick(10);
            // Mostly new strings; some again, with or without a number.
            const std::string text = kind < 7 || added.empty() ? word(c.shortest, c.longest) : added[pick(added.size())];
            const bool numbered = kind % 3 != 0;
            const int32_t id = static_cast<int32_t>(i);
            if (numbered) {
                set.Add(text, id);
                int32_t& known = model.emplace(text, -1).first->second;
                if (known < 0) known = id;
            } else {
                set.Add(text);
                model.emplace(text, -1);
            }
            added.push_back(text);
            if (i % 97 == 0) set.Spill();
            if (i % 61 == 0) set.Presort();
            if (i % 250 == 0 || i + 1 == c.strings) {
                std::string text = word(0, 30);
                for (size_t k = 1 + pick(3); k > 0; --k) text += added[pick(added.size())] + word(0, 3);
                search(text);
                search(added[pick(added.size())]);
            }
        }
        set.Add("");
        set.Add("x", -1);
        search(c.alphabet + c.alphabet);
        if (c.budget < 1024 * 1024) {
            EXPECT_TRUE(set.Pages().Spilled());
        }
    }
}

// A build sorts the strings in memory when they are few and in paged runs otherwise; which one
// sorted, and where the paged sort cut its runs, changes no search. Each row's strings go, with
// other strings between them (bytes no text holds), into a set whose budget sorts them in memory
// and one whose budget sorts them in runs of a few strings, its repeats in different runs.
TEST(SubstringSet, ReportsTheSameWhicheverSortBuiltIt) {
    struct Added {
        const char* text;
        int32_t id;  // -1: no number
    };
    using Match = std::pair<size_t, int32_t>;
    struct Case {
        const char* what;
        std::vector<Added> added;
        const char* text;
        std::vector<Match> reported;
        bool found;
    };
    const Case cases[] = {
        {"a number given after none", {{"doe", -1}, {"doe", 4}}, "x doe", {{5, 4}}, true},
        {"the first number stays", {{"doe", 2}, {"doe", 9}, {"doe", -1}}, "doe", {{3, 2}}, true},
        {"a prefix of another", {{"doe", 2}, {"do", 1}}, "doe", {{2, 1}, {3, 2}}, true},
        {"repeats apart in the order added", {{"b", 3}, {"a", 1}, {"b", 5}, {"a", -1}}, "ab", {{1, 1}, {2, 3}}, true},
        {"no number at all", {{"doe", -1}, {"doe", -1}}, "doe", {}, true},
        {"nothing there", {{"doe", 1}}, "do", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const size_t budget : {size_t{64} << 20, size_t{1}}) {
            SubstringSet set(budget);
            int32_t other = 0;
            const auto others = [&] {
                for (int32_t k = 0; k < 150; ++k, ++other) set.Add("\x01" + std::to_string(other), 100000 + other);
            };
            others();
            for (const Added& a : c.added) {
                if (a.id < 0) {
                    set.Add(a.text);
                } else {
                    set.Add(a.text, a.id);
                }
                others();
            }
            std::vector<Match> reported;
            set.ForEachMatch(c.text, [&](size_t end, int32_t id) { reported.emplace_back(end, id); });
            EXPECT_EQ(reported, c.reported) << "budget " << budget;
            EXPECT_EQ(set.FoundIn(c.text), c.found) << "budget " << budget;
            EXPECT_TRUE(set.FoundIn("\x01" "42")) << "budget " << budget;
        }
    }
}

// Strings sorted as they come (Presort) and merged at the build give the states a build that
// sorts them all at once gives, wherever the presorts cut the strings: each row's cuts put a
// string's repeats, its prefixes or strings sorting before it on either side of one, with a
// build between, presorts with nothing new, or runs of fewer strings than the one before (left
// apart until the build). Each row runs with a budget that keeps its strings in memory and with
// one they soon outgrow (the presort let go, the build sorting in runs).
TEST(SubstringSet, ReportsTheSameWhereverPresortsCutTheStrings) {
    struct Step {
        const char* text;  // "|": a presort here, "#": a build here, "+": more other strings
        int32_t id;        // -1: no number
    };
    using Match = std::pair<size_t, int32_t>;
    struct Case {
        const char* what;
        std::vector<Step> steps;
        const char* text;
        std::vector<Match> reported;
    };
    const Step presort{"|", -1};
    const Step build{"#", -1};
    const Case cases[] = {
        {"a number given after none, the two apart", {{"doe", -1}, presort, {"doe", 4}}, "x doe", {{5, 4}}},
        {"the first number stays across a presort", {{"doe", 2}, presort, {"doe", 9}, presort}, "doe", {{3, 2}}},
        {"the later strings sort before the earlier",
         {{"b", 3}, presort, {"a", 1}, {"b", 5}, presort, {"a", 8}}, "ab", {{1, 1}, {2, 3}}},
        {"presorts with nothing new", {presort, presort, {"doe", 1}, presort, presort}, "doe", {{3, 1}}},
        {"a prefix presorted before its longer string", {{"do", 1}, presort, {"doe", 2}}, "doe", {{2, 1}, {3, 2}}},
        {"strings added after a build, presorted again",
         {{"doe", 2}, presort, build, {"do", 1}, presort, {"doe", 7}, {"oe", 3}}, "doe", {{2, 1}, {3, 2}, {3, 3}}},
        {"runs of fewer strings each, left apart until the build",
         {{"+", -1}, {"b", 3}, presort, {"b", 5}, {"a", -1}, presort, {"a", 1}, presort, {"b", -1}, presort}, "ab",
         {{1, 1}, {2, 3}}},
        {"a build right after a presort", {{"doe", 2}, {"ab", 1}, presort, build, {"abc", 5}}, "abc doe",
         {{2, 1}, {3, 5}, {7, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const size_t budget : {size_t{64} << 20, size_t{1}}) {
            SubstringSet set(budget);
            int32_t other = 0;
            const auto others = [&] {
                for (int32_t k = 0; k < 100; ++k, ++other) set.Add("\x01" + std::to_string(other), 100000 + other);
            };
            for (const Step& step : c.steps) {
                const std::string_view text = step.text;
                if (text == "+") {
                    for (int k = 0; k < 4; ++k) others();
                } else if (text == "|") {
                    set.Presort();
                } else if (text == "#") {
                    set.Build();
                } else if (step.id < 0) {
                    set.Add(text);
                } else {
                    set.Add(text, step.id);
                }
                others();
            }
            std::vector<Match> reported;
            set.ForEachMatch(c.text, [&](size_t end, int32_t id) { reported.emplace_back(end, id); });
            EXPECT_EQ(reported, c.reported) << "budget " << budget;
            EXPECT_TRUE(set.FoundIn("\x01" "42")) << "budget " << budget;
        }
    }
    // A copy taken between presorts builds as the original would.
    for (const size_t budget : {size_t{64} << 20, size_t{1}}) {
        SubstringSet set(budget);
        set.Add("doe", 2);
        set.Presort();
        SubstringSet copy = set;
        copy.Add("do", 1);
        std::vector<Match> reported;
        copy.ForEachMatch("doe", [&](size_t end, int32_t id) { reported.emplace_back(end, id); });
        EXPECT_EQ(reported, (std::vector<Match>{{2, 1}, {3, 2}})) << "budget " << budget;
        EXPECT_TRUE(set.FoundIn("doe")) << "budget " << budget;
        EXPECT_FALSE(set.FoundIn("do")) << "budget " << budget;
    }
}

}  // namespace
