// The ping job on real ICMP sockets, in a network namespace of the test's own: loopback and
// local addresses answer, addresses behind a static neighbour entry with an unused MAC keep
// silent, and a peer namespace answers late. Both socket kinds: ping_group_range "0 0" admits root to datagram ICMP sockets.
#include "pacswatch/probe/CPingJob.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "core/upperlayer/DcmStopSignal.h"
#include "pacswatch/probe/CPingJobList.h"
#include "pacswatch/probe/CReplyStash.h"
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
    // Each request waited out its time-out; no more than a hang guard above (a loaded machine
    // may add seconds).
    EXPECT_GE(seconds, 4.0);
    EXPECT_LT(seconds, 60.0);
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
            // Waiting out the time-out would take 2 x 60 s: far beyond any load's delay.
            const auto start = std::chrono::steady_clock::now();
            const CProbeResult r = Ping(c.host, datagram ? IcmpSocketKind::Datagram : IcmpSocketKind::Raw, 2, 60);
            EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 60.0);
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
    // At least the delay; below the time-out (a loaded machine may add much to a round trip).
    ExpectAnsweredBothSocketKinds("10.76.0.2", kDelay, 2000);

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
    // Three time-outs of 60 s were not waited out.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 60.0);
}

// Thirty jobs at once, half to answering and half to silent addresses: each counts only the
// replies that carry its serial, whether it read them itself or found them in the stash.
TEST_F(PingJobRootTest, ThirtyJobsCountOnlyTheirOwnReplies) {
    for (bool datagram : {true, false}) {
        SCOPED_TRACE(datagram ? "datagram" : "raw");
        AdmitDatagramSockets(datagram);
        std::mutex mutex;
        std::map<std::string, CProbeResult> results;
        std::condition_variable arrived;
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
                    arrived.notify_all();
                };
                job->Start();
                list.Register(std::move(job));
            }
            // Every job ends by its own time-out at the latest: wait for the last result.
            std::unique_lock<std::mutex> lock(mutex);
            arrived.wait(lock, [&] { return results.size() == 30; });
        }
        // A job hands its result over a moment before it counts as ended: the list's end may
        // have raised the stop for it, which would end the next round's waits at once.
        DcmStopSignal::Reset();
        ASSERT_EQ(results.size(), 30u);
        for (int i = 0; i < 15; ++i) {
            EXPECT_EQ(results[Local(i)].received, 2u) << Local(i);
            EXPECT_EQ(results[Local(i)].sent, 2u) << Local(i);
            EXPECT_EQ(results[Silent(i)].received, 0u) << Silent(i);
        }
    }
}

// Which probe a reply belongs to is its identifier and sequence (and the serial it carries):
// 260 probes of one live address, all waiting at once, each get every reply they asked for,
// over either socket kind. (Raw sockets each see every reply; the probes used to lose one reply
// in ten there, "Request Timed Out" for a live host.) The time-out is far beyond any reply, so
// only a reply that never reached its probe can fail a row.
TEST_F(PingJobRootTest, EveryReplyReachesTheProbeThatSentItAmongHundreds) {
    constexpr size_t kProbes = 260;
    constexpr uint32_t kAttempts = 2;
    for (bool datagram : {true, false}) {
        SCOPED_TRACE(datagram ? "datagram" : "raw");
        AdmitDatagramSockets(datagram);
        std::mutex mutex;
        std::condition_variable arrived;
        std::vector<CProbeResult> results;
        const size_t stashed = CReplyStash::Instance().Count();
        {
            CPingJobList list;
            for (size_t i = 0; i < kProbes; ++i) {
                auto job = std::make_unique<CPingJob>();
                job->host = "127.0.0.1";
                job->attempts = kAttempts;
                job->timeout = 30;
                job->socketKind = datagram ? IcmpSocketKind::Datagram : IcmpSocketKind::Raw;
                job->target = [&](CProbeResult r) {
                    std::lock_guard<std::mutex> lock(mutex);
                    results.push_back(std::move(r));
                    arrived.notify_all();
                };
                list.Launch(std::move(job));
            }
            std::unique_lock<std::mutex> lock(mutex);
            arrived.wait(lock, [&] { return results.size() == kProbes; });
        }
        DcmStopSignal::Reset();  // as in the test above
        size_t short_ = 0;
        std::string first;
        for (const CProbeResult& r : results) {
            if (r.received == kAttempts && r.sent == kAttempts && !r.errorText) continue;
            if (short_++ == 0) first = std::to_string(r.received) + " of " + std::to_string(r.sent) + " " + r.errorText.value_or("");
        }
        EXPECT_EQ(short_, 0u) << "first: " << first;
        // No job read another's reply: none was put aside for its owner. (Each raw socket used
        // to read all 67,340 replies of the others and stash them, which under load held the
        // jobs past their time-outs.)
        EXPECT_EQ(CReplyStash::Instance().Count(), stashed);
    }
}

// Without CAP_NET_RAW (dropped from this thread's effective set; a thread's capabilities are
// its own) and with no group in net.ipv4.ping_group_range, the result says what ping needs
// instead of "socket() - WSAError: 1", whichever socket kind was asked for.
TEST_F(PingJobRootTest, WithoutPermissionTheResultSaysWhatPingNeeds) {
    AdmitDatagramSockets(false);
    for (IcmpSocketKind kind : {IcmpSocketKind::Automatic, IcmpSocketKind::Raw, IcmpSocketKind::Datagram}) {
        SCOPED_TRACE(static_cast<int>(kind));
        std::optional<CProbeResult> result;
        std::thread([&] {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[2]{};
            if (::syscall(SYS_capget, &header, data) != 0) return;
            data[CAP_NET_RAW / 32].effective &= ~(1u << (CAP_NET_RAW % 32));
            if (::syscall(SYS_capset, &header, data) != 0) return;
            result = Ping("127.0.0.1", kind, 1, 1);
        }).join();
        ASSERT_TRUE(result) << "cannot drop CAP_NET_RAW";
        EXPECT_EQ(result->errorText.value_or(""), CPingJob::kNoPermissionText);
        EXPECT_EQ(result->sent, 0u);
    }
}

}  // namespace
