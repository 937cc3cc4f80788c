// The placement bookkeeping's flat run of segments against a plain ordered list: each row puts
// segments where its order wants them (behind their equals, at the front, at the end) and takes
// some out, so that chunks fill, split and empty; the run must keep the list's order and find
// the same places.
#include "analyser/capture/SegmentRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using capture::SegmentRun;

struct Step {
    enum Kind { Behind, Front, Back, Erase } kind;
    uint64_t position;  // of the new segment; for Erase, the first segment of this position goes
};

// Where an iterator stands, counted from the run's start.
size_t IndexOf(const SegmentRun& run, SegmentRun::iterator at) {
    size_t n = 0;
    for (auto it = run.begin(); !(it == at); ++it) ++n;
    return n;
}

}  // namespace

TEST(SegmentRun, KeepsPositionOrderWithEqualsInArrivalOrder) {
    constexpr uint64_t kEdge = SegmentRun::kChunk;
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    auto ascending = [](uint64_t count, Step::Kind kind, uint64_t from = 0, uint64_t stride = 1) {
        std::vector<Step> s;
        for (uint64_t i = 0; i < count; ++i) s.push_back({kind, from + i * stride});
        return s;
    };
    auto join = [](std::vector<Step> a, const std::vector<Step>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<Step> descendingFront;
    for (uint64_t i = 3 * kEdge; i-- > 0;) descendingFront.push_back({Step::Front, i});
    const Case cases[] = {
        {"in order over several chunks", ascending(3 * kEdge + 5, Step::Back)},
        {"every one in front of the first", descendingFront},
        {"equal positions on both sides of a chunk's edge", ascending(2 * kEdge + 7, Step::Behind, 5, 0)},
        {"late ones between every pair", join(ascending(2 * kEdge, Step::Back, 0, 2), ascending(2 * kEdge, Step::Behind, 1, 2))},
        {"late ones at a chunk's edge, equal to the last of the chunk",
         join(ascending(2 * kEdge, Step::Back, 0, 2), ascending(kEdge, Step::Behind, 2 * (kEdge - 1), 0))},
        {"a chunk emptied and filled again",
         join(join(ascending(3 * kEdge, Step::Back), ascending(kEdge, Step::Erase, kEdge)),
              ascending(kEdge, Step::Behind, kEdge))},
        {"all taken out", join(ascending(kEdge + 3, Step::Back), ascending(kEdge + 3, Step::Erase))},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<std::unique_ptr<TcpSegment>> made;
        std::vector<TcpSegment*> list;  // the plain ordered list
        SegmentRun run;
        for (const Step& step : k.steps) {
            if (step.kind == Step::Erase) {
                auto at = run.lower_bound((uint64_t{1} << 32) + step.position);
                ASSERT_FALSE(at == run.end());
                auto in = std::find(list.begin(), list.end(), *at);
                ASSERT_TRUE(in != list.end());
                ASSERT_EQ(static_cast<size_t>(in - list.begin()), IndexOf(run, at));
                list.erase(in);
                run.erase(at);
                continue;
            }
            auto& s = made.emplace_back(std::make_unique<TcpSegment>());
            s->seq = static_cast<uint32_t>(step.position);
            s->SetPosition((uint64_t{1} << 32) + step.position);
            SegmentRun::iterator at = step.kind == Step::Front ? run.begin()
                                      : step.kind == Step::Back ? run.end()
                                                                : run.upper_bound(s->Position());
            const size_t index = IndexOf(run, at);
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), s.get());
            const SegmentRun::iterator placed = run.insert(at, s.get());
            ASSERT_EQ(*placed, s.get());
            ASSERT_EQ(IndexOf(run, placed), index);
        }
        // The same order both ways, and the same places found for every position.
        std::vector<TcpSegment*> forward;
        for (auto it = run.begin(); !(it == run.end()); ++it) forward.push_back(*it);
        EXPECT_EQ(forward, list);
        std::vector<TcpSegment*> backward;
        for (auto it = run.end(); !(it == run.begin());) backward.insert(backward.begin(), *--it);
        EXPECT_EQ(backward, list);
        EXPECT_EQ(run.empty(), list.empty());
        if (list.empty()) continue;
        EXPECT_EQ(run.front(), list.front());
        EXPECT_EQ(run.back(), list.back());
        const uint64_t last = list.back()->Position() + 1;
        for (uint64_t p = list.front()->Position() - 1; p <= last; ++p) {
            const auto below = std::partition_point(list.begin(), list.end(),
                                                    [&](const TcpSegment* s) { return s->Position() < p; });
            const auto notAbove = std::partition_point(list.begin(), list.end(),
                                                       [&](const TcpSegment* s) { return s->Position() <= p; });
            ASSERT_EQ(IndexOf(run, run.lower_bound(p)), static_cast<size_t>(below - list.begin())) << p;
            ASSERT_EQ(IndexOf(run, run.upper_bound(p)), static_cast<size_t>(notAbove - list.begin())) << p;
        }
    }
}
