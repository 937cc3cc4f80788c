#include "deidentify/engine/stores/FileNamePairs.h"

#include <gtest/gtest.h>

#include <string>

#include "core/TextFormat.h"

namespace {

// Many pairs under budgets that hold them and that do not: each reads back as added, the ones
// marked written marked, with trims between as between files; clear starts anew.
TEST(FileNamePairs, PairsReadBackBeyondTheBudget) {
    struct Row {
        const char* label;
        size_t budget;
        bool spilled;
    } rows[] = {
        {"in memory", size_t{64} << 20, false},
        {"paged", 16 * 1024, true},
    };
    auto pairOf = [](int i) {
        const std::string rel = FormatText("Patient_%03d/Study_%02d/IMG%05d.dcm", i % 97, i % 13, i);
        const std::string newRel = FormatText("SE%d/IM%d", i / 100 + 1, i % 100 + 1);
        return FileNamePair{rel, "/data/incoming/" + rel, newRel, "/data/outgoing/" + newRel, false};
    };
    constexpr int kPairs = 4000;  // about 400 KB of paths
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        FileNamePairs pairs(r.budget);
        for (int i = 0; i < kPairs; ++i) {
            const size_t at = pairs.Add(pairOf(i));
            ASSERT_EQ(at, static_cast<size_t>(i));
            if (i % 3 == 0) pairs.SetWritten(at);
            pairs.Spill();
        }
        ASSERT_EQ(pairs.size(), static_cast<size_t>(kPairs));
        EXPECT_EQ(pairs.Spilled(), r.spilled);
        std::string oldRelative, oldFull;
        bool allRight = true;
        for (int i = kPairs - 1; i >= 0 && allRight; --i) {
            const FileNamePair want = pairOf(i);
            const FileNamePair got = pairs[static_cast<size_t>(i)];
            pairs.Old(static_cast<size_t>(i), oldRelative, oldFull);
            allRight = got.oldRelative == want.oldRelative && got.oldFull == want.oldFull &&
                       got.newRelative == want.newRelative && got.newFull == want.newFull &&
                       got.written == (i % 3 == 0) && oldRelative == want.oldRelative && oldFull == want.oldFull;
            EXPECT_TRUE(allRight) << "pair " << i;
        }
        pairs.clear();
        EXPECT_TRUE(pairs.empty());
        EXPECT_EQ(pairs.Add(FileNamePair{"a", "/in/a", "b", "/out/b", true}), 0u);
        EXPECT_EQ(pairs[0].newFull, "/out/b");
        EXPECT_TRUE(pairs[0].written);
    }
}

// The key of a path's file name: the same for paths equal but for case and for a path's tails
// from a component on; none for a blank name.
TEST(FileNamePairs, FileNameKeys) {
    struct Row {
        const char* a;
        const char* b;
        bool same;
    } rows[] = {
        {"/in/Study/IMG1.dcm", "img1.DCM", true},  {"/in/Study/IMG1.dcm", "study/img1.dcm", true},
        {"/in/ x.dcm", "x.dcm", true},             {"D000\\IMG1", "IMG1", false},
        {"/in/IMG1", "/in/IMG2", false},           {"IMG1", "IMG10", false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.a) + " ~ " + r.b);
        ASSERT_TRUE(FileNameKey(r.a).has_value());
        EXPECT_EQ(FileNameKey(r.a) == FileNameKey(r.b), r.same);
    }
    for (const char* blank : {"", " ", "/in/", "/in/ \t"}) EXPECT_FALSE(FileNameKey(blank).has_value()) << blank;
}

}  // namespace
