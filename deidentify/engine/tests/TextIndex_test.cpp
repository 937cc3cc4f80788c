// The index of numbered texts behind the recorded identities and the map.
#include "deidentify/engine/stores/TextIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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

// Pairs of different texts with one hash (32 bits), found among numbered texts.
std::vector<std::pair<std::string, std::string>> SameHashPairs() {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::unordered_map<uint32_t, std::string> seen;
    std::mt19937 random(3);
    for (uint32_t i = 0; i < 300000; ++i) {
        std::string text(10, 'a');
        for (char& c : text) c = static_cast<char>('a' + random() % 26);
        const auto [at, added] = seen.emplace(TextIndex::Hash(text), text);
        if (!added && at->second != text) pairs.emplace_back(at->second, text);
    }
    return pairs;
}

// Texts of one hash told apart wherever the index holds the first: among the latest numbers,
// in the paged slots, and in a window brought in by a lookup.
TEST(TextIndex, TellsApartTextsOfOneHash) {
    const auto pairs = SameHashPairs();
    ASSERT_GE(pairs.size(), 4u);
    std::vector<std::string> texts;
    const auto textOf = [&](uint32_t id) { return std::string_view(texts.at(id)); };
    TextIndex index(16 * 1024);
    const auto insert = [&](const std::string& text) {
        index.Insert(static_cast<uint32_t>(texts.size()), text);
        texts.push_back(text);
        return static_cast<uint32_t>(texts.size() - 1);
    };
    const auto fill = [&](uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) insert("2.25." + std::to_string(texts.size()));
        index.Spill();
    };
    std::vector<uint32_t> first;
    std::vector<uint32_t> second;
    for (const auto& [a, b] : pairs) {
        first.push_back(insert(a));
        ASSERT_EQ(index.Find(b, textOf), TextIndex::kNone) << b;  // a among the latest
        fill(3000);
    }
    fill(40000);
    EXPECT_TRUE(index.Pages().Spilled());
    for (size_t k = 0; k < pairs.size(); ++k) {
        const auto& [a, b] = pairs[k];
        ASSERT_EQ(index.Find(b, textOf), TextIndex::kNone) << b;  // a in the slots
        ASSERT_EQ(index.Find(a, textOf), first[k]) << a;          // brings a's window
        ASSERT_EQ(index.Find(b, textOf), TextIndex::kNone) << b;  // a in the window
        second.push_back(insert(b));
        ASSERT_EQ(index.Find(b, textOf), second[k]) << b;  // b among the latest
        ASSERT_EQ(index.Find(a, textOf), first[k]) << a;
    }
    fill(40000);
    for (size_t k = 0; k < pairs.size(); ++k) {
        EXPECT_EQ(index.Find(pairs[k].second, textOf), second[k]) << pairs[k].second;
        EXPECT_EQ(index.Find(pairs[k].first, textOf), first[k]) << pairs[k].first;
    }
}

// Inserts, lookups of texts held and not held (some with the hash of one held), lookups in the
// order of insertion as a second pass makes them, Spill and Clear, in a random mix, against a
// std::unordered_map; under a budget of a few pages, so the slots go to the file and come
// back. Numbers come in order (0, 1, 2, ...) or not, which the index must answer alike.
TEST(TextIndex, AnswersAsAMapInAnyMixOfCalls) {
    const auto pairs = SameHashPairs();
    ASSERT_GE(pairs.size(), 4u);
    for (const auto& [a, b] : pairs) ASSERT_EQ(TextIndex::Hash(a), TextIndex::Hash(b)) << a << " " << b;
    // The texts to insert: every pair's first text among fillers; the second texts are never
    // inserted but looked up.
    std::vector<std::string> pool;
    std::vector<std::string> absent;
    for (uint32_t i = 0; i < 40000; ++i) {
        if (i % 300 == 0 && i / 300 < pairs.size()) {
            pool.push_back(pairs[i / 300].first);
            absent.push_back(pairs[i / 300].second);
        }
        pool.push_back("1.3.6." + std::to_string(i * 7919 % 1000003));
        if (i % 7 == 0) absent.push_back("1.3.6." + std::to_string(i * 7919 % 1000003) + ".0");
    }
    for (const bool inOrder : {true, false}) {
        std::mt19937 random(inOrder ? 7 : 11);
        TextIndex index(16 * 1024);
        std::unordered_map<std::string, uint32_t> model;
        std::unordered_map<uint32_t, std::string> textOfId;
        const auto textOf = [&](uint32_t id) { return std::string_view(textOfId.at(id)); };
        std::vector<std::string> inserted;  // in the order of insertion
        size_t next = 0;                    // the next text of the pool
        uint32_t nextId = 0;
        const auto expect = [&](const std::string& text) {
            const auto it = model.find(text);
            return it == model.end() ? TextIndex::kNone : it->second;
        };
        bool spilled = false;
        for (uint32_t step = 0; step < 120000 && next < pool.size(); ++step) {
            const uint32_t r = random() % 1000;
            if (r < 450) {
                const std::string& text = pool[next++];
                const uint32_t id = inOrder ? nextId++ : (nextId += 1 + random() % 5) * 3;
                index.Insert(id, text);
                model.emplace(text, id);
                textOfId.emplace(id, text);
                inserted.push_back(text);
            } else if (r < 700 && !inserted.empty()) {
                const std::string& text = inserted[random() % inserted.size()];
                ASSERT_EQ(index.Find(text, textOf), expect(text)) << inOrder << " " << step << " " << text;
            } else if (r < 850) {
                const bool fromPool = random() % 2 == 0;
                const std::string& text =
                    fromPool ? pool[next + random() % (pool.size() - next)] : absent[random() % absent.size()];
                ASSERT_EQ(index.Find(text, textOf), expect(text)) << inOrder << " " << step << " " << text;
            } else if (r < 855 && !inserted.empty()) {
                // A run of lookups in the order of insertion.
                const size_t from = random() % inserted.size();
                for (size_t i = from; i < std::min(inserted.size(), from + 1000); ++i) {
                    ASSERT_EQ(index.Find(inserted[i], textOf), expect(inserted[i])) << inOrder << " " << step;
                    if (i % 97 == 0) index.Spill();
                }
            } else if (r < 999) {
                index.Spill();
                spilled |= index.Pages().Spilled();
            } else if (step > 60000 && !model.empty()) {
                index.Clear();
                model.clear();
                textOfId.clear();
                inserted.clear();
                nextId = 0;
            }
            ASSERT_EQ(index.Size(), model.size()) << inOrder << " " << step;
        }
        EXPECT_TRUE(spilled) << inOrder;
        for (const auto& [text, id] : model) ASSERT_EQ(index.Find(text, textOf), id) << inOrder << " " << text;
        for (const std::string& text : absent) {
            ASSERT_EQ(index.Find(text, textOf), expect(text)) << inOrder << " " << text;
        }
    }
}

}  // namespace
