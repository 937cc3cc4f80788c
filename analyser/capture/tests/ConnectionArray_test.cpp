// The entries of a connection array, held in blocks that lie in the read's temporary file and are
// paged out behind the read and the extraction. KEY of an entry: its place is the order its
// connection was added in (the order of the report's associations), it never changes while the
// array lives (erase, which moves every later entry down one, is the one exception), and it reads
// what was last written there whether its block is resident or read back. Each row puts connections
// where a paged array could lose one (read back after its block was paged out, erased or superseded
// across a block's edge, appended from an array that paged its own, taken on several threads at
// once, handed on and brought back) and checks every entry, the lookups by key and each
// connection's own place; each row runs with the blocks in the file, refused by it, and in memory.
#include "analyser/capture/PagedTable.h"
#include "analyser/capture/SegmentPager.h"
#include "analyser/capture/TcpConnection.h"
#include "analyser/capture/ConnectionStatistics.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kPerBlock = capture::PagedEntries<TcpConnection*>::kPerBlock;
// More blocks than are kept resident, so that a walk to the end pages the first ones out.
constexpr size_t kBlocks = capture::PagedEntries<TcpConnection*>::kResidentBlocks + 2;

enum class Blocks { File, Refused, Memory };

// A connection of its own key: 10.0.0.1:port -> 10.0.0.2:104.
TcpConnection* Connection(uint16_t port) {
    auto* c = new TcpConnection();
    c->requestorIp = Ipv4Address{10, 0, 0, 1};
    c->acceptorIp = Ipv4Address{10, 0, 0, 2};
    c->requestorPort = port;
    c->acceptorPort = 104;
    return c;
}

TcpConnection* Find(const TcpConnectionArray& array, uint16_t port) {
    bool forward = false;
    return array.Find(Ipv4Address{10, 0, 0, 2}, 104, Ipv4Address{10, 0, 0, 1}, port, forward);
}

// An array of `count` places, null but for a connection at each of `places` (its port the place's
// index among them plus 1000), made as the batch makes it.
struct Filled {
    TcpConnectionArray array;
    std::map<size_t, TcpConnection*> at;  // the expected non-null entries
};

void Fill(Filled& f, Blocks blocks, size_t count, const std::vector<size_t>& places) {
    if (blocks != Blocks::Memory) f.array.AllowPagingSegments();
    size_t next = 0;
    for (size_t i = 0; i < count; ++i) {
        if (next < places.size() && places[next] == i) {
            TcpConnection* c = Connection(static_cast<uint16_t>(1000 + next));
            f.array.push_back(c);
            f.at[i] = c;
            ++next;
        } else {
            f.array.push_back(nullptr);
        }
    }
}

// Every entry as expected, each connection at its own place and found by its key.
void ExpectEntries(const Filled& f, size_t count) {
    ASSERT_EQ(f.array.size(), count);
    size_t wrong = 0;
    size_t i = 0;
    for (TcpConnection* c : f.array) {  // through the iterator, in order
        const auto it = f.at.find(i);
        if (c != (it == f.at.end() ? nullptr : it->second)) ++wrong;
        ++i;
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(i, count);
    for (const auto& [place, c] : f.at) {
        SCOPED_TRACE(place);
        EXPECT_EQ(f.array[place], c);
        EXPECT_EQ(c->arrayPosition, place);
        if (!c->superseded) {
            EXPECT_EQ(Find(f.array, c->requestorPort), c);
        }
    }
}

}  // namespace

TEST(ConnectionArray, AnEntryKeepsItsPlaceWhereverItsBlockLies) {
    const size_t edge = kPerBlock;  // the first place of the second block
    const size_t count = kBlocks * kPerBlock + 17;
    const std::vector<size_t> places = {0, 5, edge - 2, edge - 1, edge, edge + 1, 3 * kPerBlock, count - 1};

    struct Case {
        const char* name;
        std::function<void(Filled&, size_t& count)> change;  // what the row does after the fill
    };
    const std::vector<Case> cases = {
        {"read back after the walk to the end paged the first blocks out", [](Filled&, size_t&) {}},
        {"erased at the last place of a block: the next block's first entry moves across the edge",
         [edge](Filled& f, size_t& count) {
             f.array.erase(edge - 1);
             std::map<size_t, TcpConnection*> moved;
             for (const auto& [place, c] : f.at) {
                 if (place == edge - 1) delete c;
                 else moved[place > edge - 1 ? place - 1 : place] = c;
             }
             f.at = moved;
             --count;
         }},
        {"an early connection superseded by one in the last block",
         [](Filled& f, size_t& count) {
             TcpConnection* old = f.at.at(5);
             TcpConnection* fresh = Connection(old->requestorPort);
             f.array.Supersede(old, fresh);
             f.at[count++] = fresh;
             EXPECT_EQ(Find(f.array, fresh->requestorPort), fresh);
             std::array<TcpConnectionArray::Incarnation, TcpConnectionArray::kMostIncarnations> found;
             ASSERT_EQ(f.array.Incarnations(Ipv4Address{10, 0, 0, 2}, 104, Ipv4Address{10, 0, 0, 1},
                                            fresh->requestorPort, {}, found),
                       2u);
             EXPECT_EQ(found[0].connection, fresh);
             EXPECT_EQ(found[1].connection, old);
         }},
        {"appended to an array that holds a few, and moved into an empty one",
         [](Filled& f, size_t& count) {
             TcpConnectionArray front;
             front.AllowPagingSegments();
             TcpConnection* first = Connection(999);
             front.push_back(first);
             front.push_back(nullptr);
             front.Append(f.array);
             EXPECT_TRUE(f.array.empty());
             TcpConnectionArray moved(std::move(front));
             EXPECT_TRUE(front.empty());
             f.array = std::move(moved);
             std::map<size_t, TcpConnection*> shifted{{0, first}};
             for (const auto& [place, c] : f.at) shifted[place + 2] = c;
             f.at = shifted;
             count += 2;
         }},
        {"a connection detached from the last place of a block, then reattached",
         [edge](Filled& f, size_t&) {
             TcpConnection* c = f.at.at(edge - 1);
             const TcpConnectionArray::Filing filing = f.array.Detach(c);
             EXPECT_EQ(f.array[edge - 1], nullptr);
             EXPECT_EQ(Find(f.array, c->requestorPort), nullptr);
             EXPECT_EQ(f.array[f.array.size() - 1], f.at.rbegin()->second);  // a walk to the far end between
             f.array.Reattach(c, filing);
         }},
    };
    for (const Blocks blocks : {Blocks::File, Blocks::Refused, Blocks::Memory}) {
        for (const Case& row : cases) {
            SCOPED_TRACE(std::string(row.name) +
                         (blocks == Blocks::File ? ", in the file" : blocks == Blocks::Refused ? ", refused" : ", in memory"));
            capture::SegmentPager::RefuseForTesting(blocks == Blocks::Refused);
            Filled f;
            size_t n = count;
            Fill(f, blocks, n, places);
            capture::SegmentPager::RefuseForTesting(false);
            ExpectEntries(f, n);
            row.change(f, n);
            ExpectEntries(f, n);
            FreeConnections(&f.array);
        }
    }
}

// The extraction takes distinct places on several threads at once, each thread walking in order
// beside the others: each takes its own connection, and the entry is null after.
TEST(ConnectionArray, TakenOnSeveralThreads) {
    for (const Blocks blocks : {Blocks::File, Blocks::Memory}) {
        SCOPED_TRACE(blocks == Blocks::File ? "in the file" : "in memory");
        const size_t count = kBlocks * kPerBlock;
        std::vector<size_t> places;
        for (size_t i = 0; i < count; i += 997) places.push_back(i);
        Filled f;
        Fill(f, blocks, count, places);
        constexpr size_t kThreads = 4;
        std::vector<size_t> wrong(kThreads, 0);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (size_t i = t; i < count; i += kThreads) {
                    const std::unique_ptr<TcpConnection> c = f.array.Take(i);
                    const auto it = f.at.find(i);
                    if (c.get() != (it == f.at.end() ? nullptr : it->second)) ++wrong[t];
                    if (f.array[i] != nullptr) ++wrong[t];
                }
            });
        }
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(wrong, std::vector<size_t>(kThreads, 0));
        FreeConnections(&f.array);
    }
}
