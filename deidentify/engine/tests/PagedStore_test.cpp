#include "deidentify/engine/stores/PagedStore.h"

#include <gtest/gtest.h>

#include "testsupport/ScopedEnv.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Slot {
    uint32_t hash = 0;
    uint32_t id = 0xFFFFFFFFu;
};


// Far more values than the budget holds, written and changed with a trim after every few, read
// back whole; pages never written read as the blank, after they left memory too. The same with
// no temporary file to be had: everything stays in memory, and the failure is counted (the run
// says so once, naming the folder).
TEST(PagedStore, ValuesOutlastTheirPagesLeavingMemory) {
    for (const bool temporaryFile : {true, false}) {
        testsupport::ScopedEnv folder("TMPDIR", temporaryFile ? "/tmp" : "/nonexistent-folder-of-no-one");
        EXPECT_EQ(TemporaryFolder(), temporaryFile ? "/tmp" : "/nonexistent-folder-of-no-one");
        const uint64_t failures = TemporaryFileFailures();
        constexpr size_t kBudget = 64 * 1024;
        PagedArray<Slot> slots(Slot{}, kBudget);
        constexpr uint32_t kCount = 200000;  // 1.6 MB
        slots.resize(kCount / 2);
        for (uint32_t i = 0; i < kCount; ++i) {
            if (i < kCount / 2) {
                slots[i] = Slot{i * 7, i};
            } else {
                slots.push_back(Slot{i * 7, i});
            }
            if (i % 97 == 0) slots.Trim();
        }
        slots.resize(kCount + 5000);  // blank past the old end
        for (uint32_t i = 0; i < kCount; i += 3) slots[i].id += 1;
        slots.Trim();
        EXPECT_EQ(slots.Store().Spilled(), temporaryFile);
        EXPECT_EQ(TemporaryFileFailures() != failures, !temporaryFile);
        if (temporaryFile) {
            EXPECT_LE(slots.Store().Resident() * 4096, kBudget);
        }
        bool allRight = true;
        for (uint32_t i = 0; i < kCount + 5000 && allRight; ++i) {
            const Slot& s = std::as_const(slots)[i];
            const Slot want = i < kCount ? Slot{i * 7, i + (i % 3 == 0 ? 1u : 0u)} : Slot{};
            allRight = s.hash == want.hash && s.id == want.id;
            EXPECT_TRUE(allRight) << "value " << i << " temporary file " << temporaryFile;
            if (i % 500 == 0) slots.Trim();
        }
        // Shrinking and growing again: the values past the shrunk end are blank.
        slots.resize(10);
        slots.resize(5000);
        EXPECT_EQ(slots[8].id, 8u);
        EXPECT_EQ(slots[9].id, 10u);
        EXPECT_EQ(slots[10].id, 0xFFFFFFFFu);
        EXPECT_EQ(slots[4999].hash, 0u);
        slots.clear();
        EXPECT_TRUE(slots.empty());
        slots.push_back(Slot{1, 2});
        EXPECT_EQ(slots[0].id, 2u);
    }
}

// Texts of every size, short ones packed into pages and long ones in memory of their own, read
// back by their handles after their pages left memory and came back.
TEST(PagedStore, TextsReadBackByTheirHandles) {
    PagedText texts(32 * 1024);
    std::vector<std::pair<PagedText::Handle, std::string>> stored;
    for (size_t i = 0; i < 30000; ++i) {
        const size_t size = i % 101 == 0 ? 4096 + i % 9000 : i % 97;  // empty, short, a whole page and more
        std::string text(size, static_cast<char>('a' + i % 26));
        if (!text.empty()) text[0] = static_cast<char>('0' + i % 10);
        stored.emplace_back(texts.Store(text), text);
        if (i % 50 == 0) texts.Trim();
    }
    texts.Trim();
    EXPECT_TRUE(texts.Pages().Spilled());
    for (size_t i = 0; i < stored.size(); ++i) {
        ASSERT_EQ(texts.View(stored[i].first, stored[i].second.size()), stored[i].second) << i;
        if (i % 50 == 0) texts.Trim();
    }
    texts.Clear();
    const PagedText::Handle h = texts.Store("2.25.1");
    EXPECT_EQ(texts.View(h, 6), "2.25.1");
}

}  // namespace
