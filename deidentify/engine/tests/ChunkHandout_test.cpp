// The learn step's hand-out: every chunk to one worker, each worker's in increasing order, and
// each handed on to the run's thread in walk order, once learnt, with the worker that learnt it.
#include "deidentify/engine/run/ChunkHandout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

namespace {

TEST(ChunkHandout, ChunksComeToTheMergeInOrderWithTheirWorkerOnceLearnt) {
    struct Case {
        uint32_t chunks;
        uint32_t workers;
    };
    for (const Case c : {Case{1, 1}, Case{5, 2}, Case{64, 8}, Case{13, 13}, Case{3, 8}}) {
        SCOPED_TRACE(testing::Message() << c.chunks << " chunks, " << c.workers << " workers");
        ChunkHandout handout(c.chunks, c.workers);
        // Plain values: only the hand-out orders a worker's writes before the merge's reads.
        std::vector<uint32_t> written(c.chunks, 0);
        std::vector<std::vector<uint32_t>> taken(c.workers);
        std::vector<std::thread> threads;
        for (uint32_t w = 0; w < c.workers; ++w) {
            threads.emplace_back([&, w] {
                handout.Ready();
                for (std::optional<uint32_t> chunk = handout.Take(); chunk; chunk = handout.Take()) {
                    taken[w].push_back(*chunk);
                    written[*chunk] = *chunk + 1;
                    handout.Learnt(*chunk, w, true);
                }
                handout.Leave();
            });
        }
        handout.WaitReady();
        std::vector<uint32_t> by(c.chunks, 0);
        for (uint32_t chunk = 0; chunk < c.chunks; ++chunk) {
            const std::optional<uint32_t> worker = handout.WaitFor(chunk);
            ASSERT_TRUE(worker.has_value());
            EXPECT_EQ(written[chunk], chunk + 1);
            by[chunk] = *worker;
        }
        for (std::thread& t : threads) t.join();
        // Every chunk taken once, by the worker the merge was told, a worker's in increasing order.
        std::vector<uint32_t> times(c.chunks, 0);
        for (uint32_t w = 0; w < c.workers; ++w) {
            for (size_t k = 0; k < taken[w].size(); ++k) {
                ++times[taken[w][k]];
                EXPECT_EQ(by[taken[w][k]], w);
                if (k > 0) {
                    EXPECT_LT(taken[w][k - 1], taken[w][k]);
                }
            }
        }
        EXPECT_EQ(times, std::vector<uint32_t>(c.chunks, 1));
    }
}

// The merge never waits for a chunk nobody will learn, and never takes one that failed.
TEST(ChunkHandout, AChunkNotLearntWholeEndsTheMergeThere) {
    struct Case {
        const char* what;
        bool failSecond;    // the worker's second chunk fails
        bool stopAfterOne;  // the merge stops the hand-out after the first chunk
        bool secondLeaves;  // the second worker leaves without taking a chunk
        std::vector<std::optional<uint32_t>> merged;
    } cases[] = {
        {"all learnt", false, false, false, {0, 0, 0}},
        {"the second failed", true, false, false, {0, std::nullopt, std::nullopt}},
        {"stopped after the first", false, true, false, {0, std::nullopt, std::nullopt}},
        {"a worker that took nothing", false, false, true, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChunkHandout handout(3, 2);
        handout.Ready();
        handout.Ready();
        if (c.secondLeaves) handout.Leave();
        for (uint32_t k = 0; k < 3; ++k) {
            const std::optional<uint32_t> chunk = handout.Take();
            if (!chunk) break;
            const bool whole = !(c.failSecond && k == 1);
            handout.Learnt(*chunk, 0, whole);
            if (!whole) break;
            if (c.stopAfterOne) handout.Stop();
        }
        handout.Leave();
        if (!c.secondLeaves) handout.Leave();
        std::vector<std::optional<uint32_t>> merged;
        for (uint32_t chunk = 0; chunk < 3; ++chunk) merged.push_back(handout.WaitFor(chunk));
        EXPECT_EQ(merged, c.merged);
        EXPECT_EQ(handout.WaitFor(3), std::nullopt);  // past the last chunk
    }
}

}  // namespace
