// Mapping an association's PDUs to the segments where each side's runs of data begin.
#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/PduListNode.h"
#include "analyser/capture/tests/TcpTestFrames.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tcptest;

namespace {

struct PduList {
    std::vector<std::unique_ptr<PduListNode>> nodes;
    // Receiver endpoint and first frame of each PDU, in list order.
    PduList(std::initializer_list<std::tuple<Ipv4Address, uint16_t, double>> items) {
        for (const auto& [ip, port, frame] : items) {
            auto n = std::make_unique<PduListNode>();
            n->receiverIp = ip;
            n->receiverPort = port;
            n->firstFrame = frame;
            if (!nodes.empty()) nodes.back()->next = n.get();
            nodes.push_back(std::move(n));
        }
    }
    PduListNode* head() { return nodes.empty() ? nullptr : nodes.front().get(); }
};

// A (requestor, 3000) sends frames 1, 2 and 4; B (acceptor, 104) sends frames 3 and 5.
struct Exchange : Capture {
    Exchange() {
        A(100, 500, "rq-1");
        A(104, 500, "rq-2");
        B(500, 108, "rs-1");
        A(108, 504, "rq-3");
        B(504, 112, "rs-2");
    }
    TcpSegment* Req(int i) const { return Nth(Conn().requestorChain, i); }
    TcpSegment* Acc(int i) const { return Nth(Conn().acceptorChain, i); }
    static TcpSegment* Nth(TcpSegment* s, int i) {
        while (i-- > 0) s = s->next;
        return s;
    }
};

}  // namespace

TEST(TcpBurstMapping, EachChangeOfSenderStartsABurst) {
    Exchange x;
    PduList pdus{{kB, 104, 1}, {kB, 104, 2}, {kA, 3000, 3}, {kB, 104, 4}, {kA, 3000, 5}};
    TcpBurstArray first, second;
    EXPECT_EQ(CCaptureReader::MapPdusToBursts(x.connections[0], pdus.head(), first, second), 1);
    EXPECT_EQ(first, (TcpBurstArray{x.Req(0), x.Req(2)}));
    EXPECT_EQ(second, (TcpBurstArray{x.Acc(0), x.Acc(1)}));
}

TEST(TcpBurstMapping, AcceptorSpeakingFirstFillsTheFirstArray) {
    Exchange x;
    PduList pdus{{kA, 3000, 3}, {kB, 104, 4}, {kA, 3000, 5}};
    TcpBurstArray first, second;
    EXPECT_EQ(CCaptureReader::MapPdusToBursts(x.connections[0], pdus.head(), first, second), 1);
    EXPECT_EQ(first, (TcpBurstArray{x.Acc(0), x.Acc(1)}));
    EXPECT_EQ(second, (TcpBurstArray{x.Req(2)}));
}

TEST(TcpBurstMapping, StrangersAndMissingFrames) {
    Exchange x;
    const Ipv4Address stranger{192, 0, 2, 9};
    TcpBurstArray first, second;
    // A receiver that is neither side ends the mapping; earlier bursts stay.
    PduList stray{{kB, 104, 1}, {kA, 3000, 3}, {stranger, 104, 4}, {kA, 3000, 5}};
    EXPECT_EQ(CCaptureReader::MapPdusToBursts(x.connections[0], stray.head(), first, second), 0);
    EXPECT_EQ(first, (TcpBurstArray{x.Req(0)}));
    EXPECT_EQ(second, (TcpBurstArray{x.Acc(0)}));
    // The right address with the wrong port is a stranger too, also as the first PDU.
    first.clear();
    second.clear();
    PduList wrongPort{{kB, 105, 1}};
    EXPECT_EQ(CCaptureReader::MapPdusToBursts(x.connections[0], wrongPort.head(), first, second), 0);
    // A first frame without a segment in the sender's chain adds no burst.
    PduList late{{kB, 104, 99}, {kA, 3000, 5}};
    EXPECT_EQ(CCaptureReader::MapPdusToBursts(x.connections[0], late.head(), first, second), 1);
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second, (TcpBurstArray{x.Acc(1)}));
}

// A side's PDUs asked for out of frame order (a list not in capture order) find the same
// segments as in order: the search of a side goes back to the chain's start when it must.
TEST(TcpBurstMapping, ASideAskedOutOfFrameOrderFindsTheSameSegments) {
    Exchange x;
    PduList pdus{{kB, 104, 4}, {kA, 3000, 3}, {kB, 104, 1}, {kA, 3000, 5}, {kB, 104, 2}};
    TcpBurstArray first, second;
    EXPECT_EQ(CCaptureReader::MapPdusToBursts(x.connections[0], pdus.head(), first, second), 1);
    EXPECT_EQ(first, (TcpBurstArray{x.Req(2), x.Req(0), x.Req(1)}));
    EXPECT_EQ(second, (TcpBurstArray{x.Acc(0), x.Acc(1)}));
}
