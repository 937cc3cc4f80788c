// Matching of typed tag texts against the completion candidates.
#include <gtest/gtest.h>

#include "appframe/CompletionMatch.h"

namespace {

TEST(CompletionMatch, IsMatch) {
    struct Case {
        const char* typed;
        const char* candidate;
        bool match;
    };
    const Case cases[] = {
        {"", "anything", true},
        {"0010002", "00100020 Patient ID", true},
        {"0010002", "00100010 Patient's Name", false},
        {"0010xx10", "00100010 Patient's Name", true},   // x in the typed text against a digit
        {"00100010", "0010xx10 Private", true},          // a digit against x in the candidate
        {"0010XX10", "00100010 Patient's Name", true},
        {"00100010", "0010", false},                     // shorter candidate
        {"name", "00100010 Patient's Name", true},       // not a tag: contained anywhere, any case
        {"NAME", "00100010 Patient's Name", true},
        {"name", "00100020 Patient ID", false},
        {"ab", "00AB", false},                            // tag-like text must match at the start
        {"00ab", "00AB0010", true},
    };
    for (const Case& c : cases) EXPECT_EQ(appframe::IsMatch(c.typed, c.candidate), c.match) << c.typed << " / " << c.candidate;
}

TEST(CompletionMatch, IsShrinking) {
    EXPECT_TRUE(appframe::IsShrinking("0010002", "00100020 Patient ID"));
    EXPECT_TRUE(appframe::IsShrinking("abc", "abc"));
    EXPECT_FALSE(appframe::IsShrinking("abd", "abc"));
    EXPECT_FALSE(appframe::IsShrinking("ABC", "abcd"));  // with case
    EXPECT_FALSE(appframe::IsShrinking("abcde", "abcd"));
}

}  // namespace
