// The index of numbered texts behind the recorded identities and the map.
#include "deidentify/engine/TextIndex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Texts numbered in turn, looked up while the index grows (and rehashes) with Spill between
// every few inserts as a run does between files: under a small budget its slots leave memory
// and come back; every answer is the text's number, kNone for a text never inserted, and the
// same after Clear and a new start.
TEST(TextIndex, FindsEveryNumberWhateverLeftMemory) {
    std::vector<std::string> texts;
    for (uint32_t i = 0; i < 60000; ++i) {
        // Prefixes of one another, empty and long texts, texts that differ in one byte.
        texts.push_back(i == 7 ? std::string() : i % 1000 == 3 ? std::string(5000, 'x') + std::to_string(i)
                                                               : "1.2.840." + std::to_string(i * 7919 % 100003));
    }
    const auto textOf = [&](uint32_t id) { return std::string_view(texts[id]); };
    struct Case {
        size_t budget;
        bool leavesMemory;
    } cases[] = {{16 * 1024, true}, {size_t{64} << 20, false}};
    for (const Case& c : cases) {
        TextIndex index(c.budget);
        EXPECT_EQ(index.Find("1.2.840.0", textOf), TextIndex::kNone);
        for (uint32_t i = 0; i < texts.size(); ++i) {
            index.Insert(i, texts[i]);
            if (i % 100 == 0) {
                index.Spill();
                ASSERT_EQ(index.Find(texts[i / 2], textOf), i / 2) << c.budget << " " << i;
            }
        }
        index.Spill();
        EXPECT_EQ(index.Size(), texts.size());
        EXPECT_EQ(index.Pages().Spilled(), c.leavesMemory) << c.budget;
        for (uint32_t i = 0; i < texts.size(); ++i) {
            ASSERT_EQ(index.Find(texts[i], textOf), i) << c.budget << " " << i;
            if (i % 100 == 0) index.Spill();
        }
        for (const std::string_view absent : {"1.2.840", "1.2.840.", "1.2.840.100003", "x", "1.2.840.00"}) {
            EXPECT_EQ(index.Find(absent, textOf), TextIndex::kNone) << c.budget << " " << absent;
        }
        index.Clear();
        EXPECT_EQ(index.Size(), 0u);
        EXPECT_EQ(index.Find(texts[1], textOf), TextIndex::kNone);
        index.Insert(1, texts[1]);
        EXPECT_EQ(index.Find(texts[1], textOf), 1u);
        EXPECT_EQ(index.Find(texts[2], textOf), TextIndex::kNone);
    }
}

}  // namespace
