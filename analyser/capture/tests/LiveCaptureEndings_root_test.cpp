// Dynamic Analyze hands over every association however it ends: closed by both sides, reset by
// the client in the middle of a store, reset by a server after an unknown PDU, aborted, and, when
// the capture is stopped, still open (then with the remark that the capture cut it). Peers:
// storescp and echoscu, and the suite's scripted peer, on a private network namespace's loopback.
// The engine gives back every thread and descriptor it took. Needs root; skips without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CapturedTestSupport.h"
#include "LiveCaptureTestSupport.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/FrameBytes.h"
#include "analyser/capture/PduListNode.h"
#include "testsupport/ByteBuilder.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Oracle.h"
#include "testsupport/StoreScp.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

size_t Entries(const char* folder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

struct Handed {
    uint16_t requestorPort = 0;
    uint16_t acceptorPort = 0;
    std::vector<int> pduTypes;
    std::string errors;
};

class LiveEndings : public livetest::PrivateNetworkTest {
protected:
    void SetUp() override {
        PrivateNetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        captest::LoadVRSource();
    }
    static std::string Peer() { return (testsupport::SourceDir() / "analyser/capture/tests/scripted_peer.py").string(); }
    // The first line a scripted peer printed (its port), waiting for it while the peer runs. (A
    // bound of 10 s failed on a loaded machine, where starting python took longer; the bound now
    // only guards against a hang.)
    static uint16_t PortOf(testsupport::ChildProcess& child) {
        const auto end = Clock::now() + std::chrono::minutes(5);
        while (Clock::now() < end) {
            const std::string log = fs::exists(child.log()) ? testsupport::ReadFile(child.log()) : "";
            if (const size_t eol = log.find('\n'); eol != std::string::npos) return static_cast<uint16_t>(std::stoi(log.substr(0, eol)));
            if (!child.Running()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ADD_FAILURE() << "the scripted peer did not say its port";
        return 0;
    }
};

TEST_F(LiveEndings, EveryAssociationIsHandedOverHoweverItEnds) {
    // The process-wide helper thread of the frame copies starts with the first copy: before the
    // count.
    (void)capture::AllocateFrameBytes(1);
    const size_t threadsBefore = Entries("/proc/self/task");
    const size_t descriptorsBefore = Entries("/proc/self/fd");
    {
        const fs::path rq = dir_ / "rq.bin", pdata = dir_ / "pdata.bin", abort = dir_ / "abort.bin", unknown = dir_ / "unknown.bin";
        const std::vector<uint8_t> request = testsupport::VerificationAssociateRq();
        testsupport::WriteFile(rq, std::string(request.begin(), request.end()));
        // A P-DATA-TF announcing 1000 bytes, of which 100 come: a store cut short.
        testsupport::WireBytes cut;
        cut.U8(4).U8(0).U32(1000).U32(996).U8(1).U8(0).Fill(90, 0x5A);
        testsupport::WriteFile(pdata, std::string(cut.data().begin(), cut.data().end()));
        const auto a = testsupport::WireBytes().U8(7).U8(0).U32(4).U32(0).data();
        testsupport::WriteFile(abort, std::string(a.begin(), a.end()));
        const auto u = testsupport::WireBytes().U8(0x0A).U8(0).U32(4).U32(0).data();
        testsupport::WriteFile(unknown, std::string(u.begin(), u.end()));

        testsupport::StoreScpProcess scp({"-od", dir_.path().string()}, dir_ / "scp.log");
        ASSERT_TRUE(scp.ready());
        const std::string port = std::to_string(scp.port());
        livetest::Owner owner;
        livetest::Select(owner, "lo");
        owner.filter = "tcp";
        owner.dynamicAnalysis = 1;
        owner.maxWindows = 100;
        std::mutex mutex;
        std::vector<Handed> handed;
        owner.handOver = [&mutex, &handed](std::vector<CCapturedAssociation*>&& associations) {
            std::lock_guard lock(mutex);
            for (CCapturedAssociation* a : associations) {
                Handed h{a->connection->requestorPort, a->connection->acceptorPort, {}, a->errors};
                for (const PduListNode* p = a->pdus; p != nullptr; p = p->next) h.pduTypes.push_back(p->pduType);
                handed.push_back(std::move(h));
                DcmFreeMessageList(a->messages);
                FreePduList(&a->pdus);
                FreeAssociationConnection(a);
                delete a;
            }
        };
        const auto count = [&mutex, &handed] {
            std::lock_guard lock(mutex);
            return handed.size();
        };
        ASSERT_EQ(owner.OpenAdapter(), 1);
        ASSERT_TRUE(owner.StartThreads());

        // Closed by both sides.
        EXPECT_EQ(testsupport::Run({"echoscu", "127.0.0.1", port}).exitCode, 0);
        // The client resets in the middle of a store.
        const auto reset = testsupport::Run({"python3", Peer(), "connect", port, "file:" + rq.string(), "recv:1",
                                             "file:" + pdata.string(), "sleep:100", "reset"});
        ASSERT_EQ(reset.exitCode, 0) << reset.err;
        const auto resetPort = static_cast<uint16_t>(std::stoi(reset.out));
        // A server answers with an unknown PDU and resets.
        uint16_t serverPort = 0;
        {
            testsupport::ChildProcess server({"python3", Peer(), "listen", "recv:1", "sleep:200", "file:" + unknown.string(), "reset"},
                                             dir_ / "server.log");
            serverPort = PortOf(server);
            EXPECT_NE(testsupport::Run({"echoscu", "127.0.0.1", std::to_string(serverPort)}).exitCode, 0);
        }
        // The client aborts and both sides close.
        const auto aborted = testsupport::Run({"python3", Peer(), "connect", port, "file:" + rq.string(), "recv:1",
                                               "file:" + abort.string(), "sleep:100", "close"});
        ASSERT_EQ(aborted.exitCode, 0) << aborted.err;
        const auto abortPort = static_cast<uint16_t>(std::stoi(aborted.out));

        // All four are handed over while the capture runs (the kernel hands frames over within
        // its read time-out of a second).
        // The wait ends when they are; its bound only guards against a hang.
        auto end = Clock::now() + std::chrono::minutes(5);
        while (count() < 4 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(count(), 4u) << "associations ended by a reset or an abort were not handed over";

        // One still open when the capture stops: handed over as the capture cut it. The count of
        // frames read is taken before its peer starts: by the time the peer has said its port, the
        // capture may already have read its handshake.
        const uint64_t read = owner.CapturedFrames();
        testsupport::ChildProcess open({"python3", Peer(), "connect", port, "file:" + rq.string(), "recv:1", "sleep:600000", "close"},
                                       dir_ / "open.log");
        const uint16_t openPort = PortOf(open);
        // Its handshake, request and accept with their acknowledgements.
        EXPECT_TRUE(livetest::WaitUntilRead(owner, read + 6, std::chrono::minutes(5)));
        owner.Stop();
        owner.WaitForThreads();
        // Stop did not wait for the open association to end (its peer still holds it), however
        // long the stop took on a loaded machine.
        EXPECT_TRUE(open.Running());
        EXPECT_EQ(owner.HandedOver(), 5u);

        std::lock_guard lock(mutex);
        ASSERT_EQ(handed.size(), 5u);
        const auto find = [&handed](uint16_t requestor, uint16_t acceptor) -> const Handed* {
            for (const Handed& h : handed)
                if ((requestor == 0 || h.requestorPort == requestor) && (acceptor == 0 || h.acceptorPort == acceptor)) return &h;
            return nullptr;
        };
        const std::string cutRemark = "The capture ended while the association was still open";
        for (const uint16_t requestor : {resetPort, abortPort, openPort}) {
            const Handed* h = find(requestor, 0);
            ASSERT_NE(h, nullptr) << requestor;
            EXPECT_EQ(h->acceptorPort, scp.port());
            ASSERT_GE(h->pduTypes.size(), 2u) << requestor;
            EXPECT_EQ(h->pduTypes[0], 1);
            EXPECT_EQ(h->pduTypes[1], 2);  // storescp accepted
            EXPECT_EQ(h->errors.find(cutRemark) != std::string::npos, requestor == openPort) << h->errors;
        }
        EXPECT_NE(std::find(find(abortPort, 0)->pduTypes.begin(), find(abortPort, 0)->pduTypes.end(), 7),
                  find(abortPort, 0)->pduTypes.end());
        const Handed* server = find(0, serverPort);
        ASSERT_NE(server, nullptr) << "the association the server reset was not handed over";
        ASSERT_FALSE(server->pduTypes.empty());
        EXPECT_EQ(server->pduTypes[0], 1);
        EXPECT_EQ(server->errors.find(cutRemark), std::string::npos);
    }
    EXPECT_EQ(Entries("/proc/self/task"), threadsBefore);
    EXPECT_EQ(Entries("/proc/self/fd"), descriptorsBefore);
}

}  // namespace
