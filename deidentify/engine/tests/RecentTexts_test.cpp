// The latest texts a pass met: held by their bytes alone, emptied whole.
#include "deidentify/engine/stores/RecentTexts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;

// Each row holds one text and asks for another; the hash given to both is the real one, or one
// hash shared by both (a collision, as any two texts may meet one), so that only the bytes can
// tell them apart.
TEST(RecentTexts, ATextIsHeldByItsBytesWhateverItsHash) {
    struct Case {
        std::string held;
        std::string asked;
        bool sameHash;
        bool expected;
    } cases[] = {
        {"1.2.840.10008", "1.2.840.10008", false, true},
        {"1.2.840.10008", "1.2.840.10009", true, false},  // one byte differs
        {"1.2.840.10008", "1.2.840.1000", true, false},   // a prefix
        {"1.2.840.10008", "1.2.840.100080", true, false}, // a byte more
        {"", "", false, true},
        {"", "\0"s, true, false},                          // empty against one NUL
        {"A\0B"s, "A\0C"s, true, false},                   // past a NUL inside
        {"A\0B"s, "A\0B"s, false, true},
        {"DOE^JOHN", "doe^john", true, false},             // no folding
        {std::string(5000, 'x'), std::string(5000, 'x'), false, true},
        {std::string(5000, 'x'), std::string(4999, 'x') + 'y', true, false},
        {std::string(70000, 'x'), std::string(70000, 'x'), false, true},  // longer than a piece
        {std::string(70000, 'x'), std::string(69999, 'x') + 'y', true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "held '" << c.held << "' asked '" << c.asked << "'");
        RecentTexts texts(16);
        const uint64_t held = c.sameHash ? 42 : RecentTexts::Hash(c.held);
        const uint64_t asked = c.sameHash ? 42 : RecentTexts::Hash(c.asked);
        EXPECT_FALSE(texts.Holds(c.held, held));
        texts.Insert(c.held, held);
        EXPECT_TRUE(texts.Holds(c.held, held));
        EXPECT_EQ(texts.Holds(c.asked, asked), c.expected);
    }
}

// Against a set that keeps every text until it is emptied: texts that all share one hash and
// texts of their own hashes, short and long, inserted past the table's growth, past the room's
// pieces and past the most it holds (where
// it is emptied whole, the text in hand then held alone); a text is held from its insert to the
// next emptying, never forgotten one at a time.
TEST(RecentTexts, HoldsEveryTextUntilEmptiedWhole) {
    for (const bool oneHash : {false, true}) {
        SCOPED_TRACE(oneHash ? "one hash" : "hashes of their own");
        constexpr size_t kMost = 100;
        RecentTexts texts(kMost);
        std::set<std::string> model;
        const auto hashOf = [&](std::string_view text) { return oneHash ? uint64_t{7} : RecentTexts::Hash(text); };
        for (uint32_t i = 0; i < 450; ++i) {
            // Every third text is one met before; the others are new, some of them prefixes, some
            // long enough to fill the room's pieces, some longer than a piece.
            std::string text = i % 3 == 0 ? std::to_string(i / 2) : std::to_string(i) + (i % 5 == 0 ? "" : "^");
            if (i % 7 == 1) text += std::string(3000 + i, 'p');
            if (i % 50 == 1) text += std::string(70000, 'q');
            const uint64_t hash = hashOf(text);
            ASSERT_EQ(texts.Holds(text, hash), model.count(text) != 0) << i;
            if (model.count(text) != 0) continue;
            if (model.size() >= kMost) model.clear();
            model.insert(text);
            texts.Insert(text, hash);
            ASSERT_EQ(texts.Size(), model.size()) << i;
            for (const std::string& heldText : model) ASSERT_TRUE(texts.Holds(heldText, hashOf(heldText))) << i;
        }
        texts.Clear();
        EXPECT_EQ(texts.Size(), 0u);
        EXPECT_FALSE(texts.Holds("1", hashOf("1")));
        texts.Insert("1", hashOf("1"));
        EXPECT_TRUE(texts.Holds("1", hashOf("1")));
        texts.Release();
        EXPECT_FALSE(texts.Holds("1", hashOf("1")));
    }
}

}  // namespace
