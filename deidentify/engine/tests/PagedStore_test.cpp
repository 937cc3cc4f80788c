#include "deidentify/engine/stores/PagedStore.h"

#include <gtest/gtest.h>

#include "testsupport/ScopedEnv.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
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

// A copy is a store of its own with the same bytes, whether the original's pages are in memory,
// on its file or blank, and with no file to be had; copies taken on several threads at once
// read alike, and a change to one side is not seen by the other.
// A copy made under a Borrowing takes no page of its own until it changes one (the original's
// pages in memory are shared, the pages on its file copied as before); the original stays as
// it was.
TEST(PagedStore, ACopyHoldsTheSameBytesAndGoesItsOwnWay) {
    struct Row {
        const char* name;
        size_t budget;
        bool temporaryFile;
        bool borrowing;
    };
    const Row rows[] = {
        {"all in memory", size_t{8} << 20, true, false},
        {"most on the file", 16 * 1024, true, false},
        {"no file to be had", 16 * 1024, false, false},
        {"all in memory, borrowed", size_t{8} << 20, true, true},
        {"most on the file, borrowed", 16 * 1024, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testsupport::ScopedEnv folder("TMPDIR", row.temporaryFile ? "/tmp" : "/nonexistent-folder-of-no-one");
        constexpr uint32_t kCount = 60000;
        PagedArray<Slot> slots(Slot{}, row.budget);
        PagedText texts(row.budget);
        std::vector<std::pair<PagedText::Handle, std::string>> stored;
        slots.resize(kCount + 3000);  // the last pages never written: blank
        for (uint32_t i = 0; i < kCount; ++i) {
            slots[i] = Slot{i * 7, i};
            if (i % 7 == 0) {
                std::string text(i % 61 == 0 ? 5000 + i % 300 : i % 40, static_cast<char>('a' + i % 26));
                stored.emplace_back(texts.Store(text), text);
            }
            if (i % 97 == 0) {
                slots.Trim();
                texts.Trim();
            }
        }
        slots.Trim();
        texts.Trim();
        EXPECT_EQ(slots.Store().Spilled(), row.temporaryFile && row.budget < (size_t{1} << 20));
        std::vector<PagedArray<Slot>> slotCopies;
        std::vector<PagedText> textCopies;
        slotCopies.reserve(4);
        textCopies.reserve(4);
        for (int i = 0; i < 4; ++i) {
            slotCopies.emplace_back(Slot{});
            textCopies.emplace_back();
        }
        {
            std::vector<std::thread> threads;
            for (size_t t = 0; t < 4; ++t) {
                threads.emplace_back([&, t] {
                    std::optional<PagedStore::Borrowing> borrowing;
                    if (row.borrowing) borrowing.emplace();
                    slotCopies[t] = slots;
                    textCopies[t] = texts;
                });
            }
            for (std::thread& thread : threads) thread.join();
        }
        for (size_t t = 0; t < 4; ++t) {
            EXPECT_EQ(slotCopies[t].Store().Resident() == 0, row.borrowing) << t;
            EXPECT_EQ(textCopies[t].Pages().Resident() == 0, row.borrowing) << t;
        }
        if (!row.borrowing) slots[3].id = 99;  // the original changed after the copies
        for (size_t t = 0; t < 4; ++t) {
            PagedArray<Slot>& copy = slotCopies[t];
            ASSERT_EQ(copy.size(), slots.size());
            bool allRight = true;
            for (uint32_t i = 0; i < copy.size() && allRight; ++i) {
                const Slot want = i < kCount ? Slot{i * 7, i} : Slot{};
                const Slot& got = std::as_const(copy)[i];
                allRight = got.hash == want.hash && got.id == want.id;
                EXPECT_TRUE(allRight) << "copy " << t << " value " << i;
                if (i % 500 == 0) copy.Trim();
            }
            copy[5].id = 77;  // a copy changed: neither the original nor another copy sees it
            copy.Trim();
            for (size_t i = 0; i < stored.size(); ++i) {
                ASSERT_EQ(textCopies[t].View(stored[i].first, stored[i].second.size()), stored[i].second) << i;
                if (i % 50 == 0) textCopies[t].Trim();
            }
        }
        EXPECT_EQ(slotCopies[0][3].id, 3u);
        EXPECT_EQ(slots[5].id, 5u);
        EXPECT_EQ(slotCopies[1][5].id, 77u);
        EXPECT_EQ(slots[3].id, row.borrowing ? 3u : 99u);
    }
}

}  // namespace
