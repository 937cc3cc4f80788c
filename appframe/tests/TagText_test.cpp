// The tag-text checks of the tag entry boxes.
#include <gtest/gtest.h>

#include "appframe/TagText.h"

namespace {

TEST(TagText, EightLettersOrDigitsAndTheLookupText) {
    struct Case {
        const char* text;
        int32_t accepted;
        const char* lookup;
    };
    const Case cases[] = {
        {"00100010", 1, "00100010"},
        {"0010xxxx", 1, "00100000"},  // lower-case x reads as 0
        {"0010XXXX", 1, "0010XXXX"},  // only the lower-case one
        {"ZZZZzzzz", 1, "ZZZZzzzz"},  // any letter, not only hexadecimal ones
        {"0010001", 0, ""},           // seven
        {"001000100", 0, "00100010"}, // nine: not a tag, but its first eight are
        {"0010,001", 0, ""},
        {"0010 010", 0, ""},
        {"", 0, ""},
        {"0010\xC3\xA9""01", 0, ""},  // a non-ASCII letter
    };
    for (const Case& c : cases) {
        EXPECT_EQ(appframe::CheckTagText(c.text), c.accepted) << c.text;
        EXPECT_EQ(appframe::TagTextForLookup(c.text), c.lookup) << c.text;
    }
}

// The forms a user types a tag in, as the tag entry boxes read them.
TEST(TagText, TypedWithACommaOrInParentheses) {
    const std::pair<const char*, const char*> cases[] = {
        {"0010,0010", "00100010"},
        {"(0010,0010)", "00100010"},
        {"( 0010 , 0010 )", "00100010"},
        {"  0008,103e", "0008103e"},
        {"(0010,0010) Patient's Name", "00100010 Patient's Name"},
        {"0010xxxx", "0010xxxx"},             // already eight: as it is
        {"00100010  PN  Patient's Name", "00100010  PN  Patient's Name"},
        {"(0010,0010", "(0010,0010"},         // no closing parenthesis
        {"0010,001", "0010,001"},             // three digits
        {"0010;0010", "0010;0010"},
        {"Patient's Name", "Patient's Name"},
        {"", ""},
    };
    for (const auto& [typed, read] : cases) EXPECT_EQ(appframe::TagTextOfTyped(typed), read) << typed;
}

}  // namespace
