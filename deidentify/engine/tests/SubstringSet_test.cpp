// The many-strings search behind the recorded identities.
#include "deidentify/engine/SubstringSet.h"

#include <gtest/gtest.h>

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

}  // namespace
