// The many-strings search behind the XML pass's warning.
#include "deidentify/engine/SubstringSet.h"

#include <gtest/gtest.h>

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

}  // namespace
