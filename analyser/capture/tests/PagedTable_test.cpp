// The bookkeeping of connections handed on, in a temporary file or in memory. KEY of the key
// index: a value filed under a hash is met by every visit of that hash until it is erased, wherever
// its slot lies. Each row files and erases values some way that an open-addressed table in a file
// could lose one (hashes sharing a slot or a whole hash, erased slots in a probe, a probe running
// over the table's end, the table grown into a file and made again several times), against a plain
// multimap; each row runs with the file allowed and in memory.
#include "analyser/capture/PagedTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <thread>
#include <vector>

namespace {

using capture::PagedEntries;
using capture::PagedKeyIndex;

// Values of a table larger than a block of the temporary file (so that it lies in a file).
constexpr uint64_t kSlotsPerBlock = capture::PagedBlocks::kBlockBytes / 16;

struct Step {
    enum Kind { File, Erase } kind;
    uint64_t hash;
    uint64_t value;  // for Erase: the value erased under the hash
};

std::vector<uint64_t> Values(PagedKeyIndex& index, uint64_t hash, uint64_t erase = UINT64_MAX) {
    std::vector<uint64_t> out;
    index.Visit(hash, [&](uint64_t value) {
        if (value == erase) return true;
        out.push_back(value);
        return false;
    });
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<uint64_t> Values(const std::multimap<uint64_t, uint64_t>& model, uint64_t hash) {
    std::vector<uint64_t> out;
    auto [from, to] = model.equal_range(hash);
    for (auto it = from; it != to; ++it) out.push_back(it->second);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(PagedKeyIndex, EveryValueFiledUnderAHashIsMetUntilErased) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    std::vector<Case> cases;
    {
        Case c{"several values under one hash", {}};
        for (uint64_t v = 0; v < 40; ++v) c.steps.push_back({Step::File, 77, v});
        c.steps.push_back({Step::Erase, 77, 5});
        c.steps.push_back({Step::Erase, 77, 39});
        cases.push_back(c);
    }
    {
        // Hashes that differ above the table's width begin their probes at one slot.
        Case c{"hashes that begin at the same slot", {}};
        for (uint64_t v = 0; v < 30; ++v) c.steps.push_back({Step::File, 9 + (v << 40), v});
        c.steps.push_back({Step::Erase, 9 + (3ull << 40), 3});
        cases.push_back(c);
    }
    {
        // The values after an erased slot are still met, and the erased slot is taken again.
        Case c{"an erased slot between a value and where its probe begins", {}};
        for (uint64_t v = 0; v < 6; ++v) c.steps.push_back({Step::File, 100 + (v << 32), v});
        c.steps.push_back({Step::Erase, 100 + (1ull << 32), 1});
        c.steps.push_back({Step::Erase, 100 + (2ull << 32), 2});
        c.steps.push_back({Step::File, 100 + (9ull << 32), 9});
        c.steps.push_back({Step::File, 100 + (2ull << 32), 12});
        cases.push_back(c);
    }
    {
        Case c{"a probe that runs over the table's end", {}};
        for (uint64_t v = 0; v < 10; ++v) c.steps.push_back({Step::File, kSlotsPerBlock - 2 + (v << 33), v});
        c.steps.push_back({Step::Erase, kSlotsPerBlock - 2, 0});
        cases.push_back(c);
    }
    {
        // Far more values than a block holds: the table is made again several times, in files, and
        // the first values filed are looked up last.
        Case c{"the table grown into a file, early values met late", {}};
        std::mt19937_64 random(7);
        std::vector<uint64_t> hashes;
        for (uint64_t v = 0; v < 5 * kSlotsPerBlock; ++v) {
            hashes.push_back(v % 97 == 0 && v > 0 ? hashes[v / 2] : random());  // some shared hashes
            c.steps.push_back({Step::File, hashes.back(), v});
            if (v % 3 == 2) c.steps.push_back({Step::Erase, hashes[v - 1], v - 1});
        }
        cases.push_back(c);
    }
    {
        // A key handed on, brought back and handed on again, over and over: erased slots fill the
        // table, which is made again without them.
        Case c{"values filed and erased again and again", {}};
        for (uint64_t round = 0; round < 3 * kSlotsPerBlock; ++round) {
            const uint64_t hash = 1000 + round % 50;
            c.steps.push_back({Step::File, hash, round});
            if (round >= 50) c.steps.push_back({Step::Erase, 1000 + (round - 50) % 50, round - 50});
        }
        cases.push_back(c);
    }

    for (const bool paging : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (paging ? ", paged" : ", in memory"));
            PagedKeyIndex index(paging);
            std::multimap<uint64_t, uint64_t> model;
            for (const Step& step : c.steps) {
                if (step.kind == Step::File) {
                    index.Insert(step.hash, step.value);
                    model.emplace(step.hash, step.value);
                    continue;
                }
                auto [from, to] = model.equal_range(step.hash);
                auto it = std::find_if(from, to, [&](const auto& e) { return e.second == step.value; });
                ASSERT_NE(it, to);
                model.erase(it);
                Values(index, step.hash, step.value);
            }
            ASSERT_EQ(index.size(), model.size());
            std::vector<uint64_t> hashes;
            for (const auto& [hash, value] : model) hashes.push_back(hash);
            hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
            for (const uint64_t hash : hashes) ASSERT_EQ(Values(index, hash), Values(model, hash)) << hash;
            // A hash never filed, and one whose values were all erased, meet nothing.
            EXPECT_TRUE(Values(index, 0xDEADBEEFull << 20).empty());
            for (const Step& step : c.steps) {
                if (step.kind == Step::Erase && model.count(step.hash) == 0) {
                    EXPECT_TRUE(Values(index, step.hash).empty());
                }
            }
            index.Clear();
            EXPECT_TRUE(index.empty());
            EXPECT_TRUE(Values(index, c.steps.front().hash).empty());
        }
    }
}

// Entries written in the order a read hands connections on (near the newest, now and then one far
// back) and read back in order by several threads, as the extraction does, and at random: each reads
// what was written, paged out or not; places never written read as zero.
TEST(PagedEntries, ReadBackWhatWasWrittenWhereverItLies) {
    struct Entry {
        uint64_t a;
        uint64_t b;
    };
    constexpr size_t kCount = 5 * PagedEntries<Entry>::kPerBlock + 123;
    for (const bool paging : {true, false}) {
        SCOPED_TRACE(paging ? "paged" : "in memory");
        PagedEntries<Entry> entries(paging);
        std::vector<Entry> model(kCount, Entry{0, 0});
        std::mt19937_64 random(11);
        for (size_t i = 0; i < kCount; ++i) {
            if (i % 3 == 0) continue;  // never written
            size_t place = i >= 40 ? i - random() % 40 : i;
            if (i % 1000 == 999) place = random() % i;  // one opened early, closed late
            entries.Reserve(place + 1);
            model[place] = {place * 3 + 1, i};
            entries.Set(place, model[place]);
        }
        entries.Reserve(kCount);
        std::vector<std::thread> readers;
        std::vector<size_t> wrong(4, 0);
        for (size_t t = 0; t < 4; ++t) {
            readers.emplace_back([&, t] {
                for (size_t i = t; i < kCount; i += 4) {
                    const Entry e = entries.Get(i);
                    if (e.a != model[i].a || e.b != model[i].b) ++wrong[t];
                }
            });
        }
        for (std::thread& r : readers) r.join();
        EXPECT_EQ(wrong, std::vector<size_t>(4, 0));
        for (size_t n = 0; n < 1000; ++n) {  // many more block changes than blocks kept resident
            const size_t i = random() % kCount;
            const Entry e = entries.Get(i);
            ASSERT_EQ(e.a, model[i].a) << i;
            ASSERT_EQ(e.b, model[i].b) << i;
        }
    }
}

// Where the temporary file gives no block, the blocks are held in memory and hold the same.
TEST(PagedEntries, RefusedBlocksAreHeldInMemory) {
    capture::SegmentPager::RefuseForTesting(true);
    PagedEntries<uint64_t> entries(true);
    entries.Reserve(3 * PagedEntries<uint64_t>::kPerBlock);
    for (size_t i = 0; i < entries.capacity(); i += 7) entries.Set(i, i * 3 + 1);
    capture::SegmentPager::RefuseForTesting(false);
    for (size_t i = 0; i < entries.capacity(); ++i) ASSERT_EQ(entries.Get(i), i % 7 == 0 ? i * 3 + 1 : 0) << i;
}
