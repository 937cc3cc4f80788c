// The ping job on real ICMP sockets, in a network namespace of the test's own: loopback and
// local addresses answer, addresses behind a static neighbour entry with an unused MAC keep
// silent, and a peer namespace answers late. Both socket kinds: ping_group_range "0 0" admits root to datagram ICMP sockets.
#include "pacswatch/probe/CPingJob.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/upperlayer/DcmStopSignal.h"
#include "pacswatch/probe/CPingJobList.h"
#include "pacswatch/probe/tests/DelayedPingPeer.h"
#include "testsupport/Oracle.h"

namespace {

bool g_namespaceReady = false;

std::string Local(int i) { return "10.77.0." + std::to_string(10 + i); }
std::string Silent(int i) { return "10.77.0." + std::to_string(100 + i); }

class PingJobRootTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testsupport::IsRoot() || ::unshare(CLONE_NEWNET) != 0) return;
        using testsupport::Ip;
        bool ready = Ip({"link", "set", "lo", "up"}) && Ip({"link", "add", "pw0", "type", "veth", "peer", "name", "pw1"}) &&
                     Ip({"link", "set", "pw0", "up"}) && Ip({"link", "set", "pw1", "up"}) &&
                     Ip({"addr", "add", "10.77.0.1/24", "dev", "pw0"});
        for (int i = 0; i < 15 && ready; ++i) {
            ready = Ip({"addr", "add", Local(i) + "/32", "dev", "pw0"}) &&
                    Ip({"neigh", "add", Silent(i), "lladdr", "02:00:00:00:00:99", "dev", "pw0", "nud", "permanent"});
        }
        // A route that drops everything; 10.99.0.0/16 has no route at all.
        g_namespaceReady = ready && Ip({"route", "add", "blackhole", "10.74.0.0/24"});
    }
    void SetUp() override {
        if (!g_namespaceReady) GTEST_SKIP() << "needs root to make a network namespace";
    }
    void TearDown() override { DcmStopSignal::Reset(); }

    static void AdmitDatagramSockets(bool admit) {
        std::ofstream("/proc/sys/net/ipv4/ping_group_range") << (admit ? "0 0" : "1 0");
    }
    static CProbeResult Ping(const std::string& host, IcmpSocketKind kind, uint32_t attempts, int32_t timeout) {
        CPingJob job;
        job.host = host;
        job.attempts = attempts;
        job.timeout = timeout;
        job.retryInterval = 50;
        job.socketKind = kind;
        return job.Probe();
    }
    // Three requests from each socket kind, every one answered in [lowest, highest) ms.
    static void ExpectAnsweredBothSocketKinds(const std::string& host, int32_t lowest, int32_t highest) {
        for (bool datagram : {true, false}) {
            SCOPED_TRACE(datagram ? "datagram" : "raw");
            AdmitDatagramSockets(datagram);
            const CProbeResult r = Ping(host, datagram ? IcmpSocketKind::Datagram : IcmpSocketKind::Raw, 3, 2);
            EXPECT_EQ(r.sent, 3u);
            EXPECT_EQ(r.received, 3u);
            EXPECT_FALSE(r.errorText.has_value()) << *r.errorText;
            EXPECT_GE(r.minimum, lowest);
            EXPECT_LE(r.minimum, r.average);
            EXPECT_LE(r.average, r.maximum);
            EXPECT_LT(r.maximum, highest);
        }
    }
};

TEST_F(PingJobRootTest, AnsweringHostBothSocketKinds) {
    ExpectAnsweredBothSocketKinds("127.0.0.1", 0, 2000);
    // The automatic choice falls back to a raw socket when datagram ones are not admitted.
    AdmitDatagramSockets(false);
    EXPECT_EQ(Ping("127.0.0.1", IcmpSocketKind::Automatic, 1, 2).received, 1u);
}

TEST_F(PingJobRootTest, SilentHostTimesOutEveryRequest) {
    AdmitDatagramSockets(false);
    const auto start = std::chrono::steady_clock::now();
    const CProbeResult r = Ping(Silent(0), IcmpSocketKind::Raw, 4, 1);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.sent, 4u);
    EXPECT_EQ(r.received, 0u);
    EXPECT_EQ(r.minimum, -1);
    EXPECT_EQ(r.average, -1);
    EXPECT_EQ(r.errorText.value_or(""), "Request Timed Out");
    EXPECT_GE(seconds, 4.0);
    EXPECT_LT(seconds, 5.5);
}

// A request the system refuses to send at once (a blackhole route, no route at all): the send's
// error is the one shown, and no time-out is waited out for it.
TEST_F(PingJobRootTest, SendRefusedAtOnceShowsItsError) {
    const struct {
        const char* host;
        const char* error;
    } cases[] = {{"10.74.0.9", "sendto() - WSAError: 22"}, {"10.99.0.9", "sendto() - WSAError: 101"}};
    for (const auto& c : cases) {
        for (bool datagram : {true, false}) {
            SCOPED_TRACE(std::string(c.host) + (datagram ? " datagram" : " raw"));
            AdmitDatagramSockets(datagram);
            const auto start = std::chrono::steady_clock::now();
            const CProbeResult r = Ping(c.host, datagram ? IcmpSocketKind::Datagram : IcmpSocketKind::Raw, 2, 2);
            EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.5);
            EXPECT_EQ(r.sent, 2u);
            EXPECT_EQ(r.received, 0u);
            EXPECT_EQ(r.errorText.value_or(""), c.error);
        }
    }
}

// A peer that answers every request D ms late: every reply counts, timed from its own request
// (so at least D); a peer answering later than the time-out counts as silent.
TEST_F(PingJobRootTest, LateRepliesAreTimedFromTheirRequests) {
    constexpr int32_t kDelay = 150;
    probetest::DelayedPingPeer slow("pd", "10.76.0.1", "10.76.0.2", kDelay);
    ASSERT_TRUE(slow.ready());
    ExpectAnsweredBothSocketKinds("10.76.0.2", kDelay, kDelay + 400);  // room for a loaded machine

    probetest::DelayedPingPeer tooSlow("pe", "10.75.0.1", "10.75.0.2", 1600);
    ASSERT_TRUE(tooSlow.ready());
    AdmitDatagramSockets(false);
    const CProbeResult r = Ping("10.75.0.2", IcmpSocketKind::Raw, 1, 1);
    EXPECT_EQ(r.sent, 1u);
    EXPECT_EQ(r.received, 0u);
    EXPECT_EQ(r.average, -1);
    EXPECT_EQ(r.errorText.value_or(""), "Request Timed Out");
}

TEST_F(PingJobRootTest, StopEndsAWaitAtOnce) {
    AdmitDatagramSockets(false);
    std::atomic<bool> done{false};
    auto job = std::make_unique<CPingJob>();
    job->host = Silent(1);
    job->attempts = 3;
    job->timeout = 60;
    job->target = [&](CProbeResult) { done = true; };
    const auto start = std::chrono::steady_clock::now();
    {
        CPingJobList list;
        job->Start();
        list.Register(std::move(job));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        list.StopAll();
    }
    EXPECT_TRUE(done.load());
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 3.0);
}

// Thirty jobs at once, half to answering and half to silent addresses: each counts only the
// replies that carry its serial, whether it read them itself or found them in the stash.
TEST_F(PingJobRootTest, ThirtyJobsCountOnlyTheirOwnReplies) {
    for (bool datagram : {true, false}) {
        SCOPED_TRACE(datagram ? "datagram" : "raw");
        AdmitDatagramSockets(datagram);
        std::mutex mutex;
        std::map<std::string, CProbeResult> results;
        {
            CPingJobList list;
            for (int i = 0; i < 30; ++i) {
                const std::string host = i % 2 == 0 ? Local(i / 2) : Silent(i / 2);
                auto job = std::make_unique<CPingJob>();
                job->host = host;
                job->attempts = 2;
                job->timeout = 1;
                job->retryInterval = 20;
                job->socketKind = datagram ? IcmpSocketKind::Datagram : IcmpSocketKind::Raw;
                job->target = [&, host](CProbeResult r) {
                    std::lock_guard<std::mutex> lock(mutex);
                    results[host] = std::move(r);
                };
                job->Start();
                list.Register(std::move(job));
            }
            for (int i = 0; i < 300; ++i) {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (results.size() == 30) break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        ASSERT_EQ(results.size(), 30u);
        for (int i = 0; i < 15; ++i) {
            EXPECT_EQ(results[Local(i)].received, 2u) << Local(i);
            EXPECT_EQ(results[Local(i)].sent, 2u) << Local(i);
            EXPECT_EQ(results[Silent(i)].received, 0u) << Silent(i);
        }
    }
}

}  // namespace
