// The C-ECHO probe job against DCMTK's storescp and against peers that refuse, reject or keep
// silent on the loopback interface.
#include "pacswatch/probe/CEchoJob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <vector>

#include "core/DcmVRSource.h"
#include "core/upperlayer/tests/AssocTestSupport.h"
#include "core/upperlayer/DcmStopSignal.h"
#include "pacswatch/probe/CEchoJobList.h"
#include "pacswatch/probe/tests/ProbePeers.h"
#include "testsupport/ScriptedPeer.h"
#include "testsupport/Oracle.h"

namespace {

using testsupport::ScriptedPeer;
using probetest::StoreScp;

class EchoJobTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { DcmSetVRCallback(assoctest::SmallDictionary); }
    void TearDown() override { DcmStopSignal::Reset(); }

    static CEchoJob& Fill(CEchoJob& job, int32_t port, uint32_t attempts) {
        job.attempts = attempts;
        job.callingAETitle = "ORLINTH";
        job.calledAETitle = "STORESCP";
        job.address = "127.0.0.1";
        job.port = port;
        job.timeout = 5;
        job.retryInterval = 0;
        return job;
    }
};

size_t CountMatches(const std::string& text, const std::string& pattern) {
    const std::regex re(pattern);
    return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
}

TEST_F(EchoJobTest, AnsweringPeerCountsEveryAttempt) {
    ASSERT_TRUE(testsupport::RequireTool("storescp"));
    testsupport::TempDir dir;
    StoreScp scp(dir.path(), {});
    ASSERT_TRUE(scp.ready());
    CEchoJob job;
    const CProbeResult result = Fill(job, scp.port(), 3).Probe();
    EXPECT_EQ(result.sent, 3u);
    EXPECT_EQ(result.received, 3u);
    EXPECT_FALSE(result.errorText.has_value()) << *result.errorText;
    EXPECT_GE(result.minimum, 0);
    EXPECT_LE(result.minimum, result.average);
    EXPECT_LE(result.average, result.maximum);
    // storescp writes its log as it goes: the last lines may come after the job's end.
    std::string log = testsupport::ReadFile(scp.log());
    for (int i = 0; i < 500 && CountMatches(log, "Received Echo Request") < 3u; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        log = testsupport::ReadFile(scp.log());
    }
    EXPECT_EQ(CountMatches(log, "Association Acknowledged"), 3u) << log;
    EXPECT_EQ(CountMatches(log, "Received Echo Request"), 3u) << log;
}

// Every failing peer, with the error text the job ends with and what it counted.
TEST_F(EchoJobTest, FailingPeersGiveTheirErrorTexts) {
    ASSERT_TRUE(testsupport::RequireTool("storescp"));
    testsupport::TempDir dir;
    StoreScp refusing(dir.path(), {"--refuse"});
    ASSERT_TRUE(refusing.ready());
    // A-ASSOCIATE-RJ: permanent, service user, called AE title not recognised.
    ScriptedPeer rejecting({ScriptedPeer::ReadPdu(), ScriptedPeer::Send({0x03, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01, 0x01, 0x07}),
                            ScriptedPeer::AwaitClose()},
                           ScriptedPeer::kEveryConnection);
    const testsupport::RefusingPort closed;
    const int32_t closedPort = closed.port();

    struct Case {
        const char* name;
        int32_t port;
        std::string calling;
        uint32_t attempts;
        std::string error;  // empty: none
    } cases[] = {
        {"refused", refusing.port(), "ORLINTH", 2,
         "ECHO - Could not make DICOM association - PDU reject permanent no reason given"},
        {"called AE unknown", rejecting.port(), "ORLINTH", 2,
         "ECHO - Could not make DICOM association - PDU reject permanent Called AE Title not recognized"},
        {"closed port", closedPort, "ORLINTH", 2, "ECHO - Could not make DICOM association - Socket link error (connection refused)"},
        {"no calling title", refusing.port(), "", 3,
         "ECHO - DICOM association object can not be created - No Calling AE Title"},
        {"no attempts", refusing.port(), "ORLINTH", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CEchoJob job;
        Fill(job, c.port, c.attempts).callingAETitle = c.calling;
        const CProbeResult result = job.Probe();
        EXPECT_EQ(result.sent, 0u);
        EXPECT_EQ(result.received, 0u);
        EXPECT_EQ(result.minimum, -1);
        EXPECT_EQ(result.maximum, -1);
        EXPECT_EQ(result.average, -1);
        EXPECT_EQ(result.errorText.value_or(""), c.error);
    }
}

// A peer that takes the connection and never answers: the stop signal ends the job's blocked
// read at once, and the registry's teardown joins the job without waiting out the time-out. The
// time-out is an hour, so the bound tells a woken read from a waited one on any machine.
TEST_F(EchoJobTest, StopWakesABlockedJob) {
    ScriptedPeer silent({ScriptedPeer::Silence()}, ScriptedPeer::kEveryConnection);
    std::mutex mutex;
    std::condition_variable posted;
    std::optional<CProbeResult> delivered;
    auto job = std::make_unique<CEchoJob>();
    Fill(*job, silent.port(), 1).timeout = 3600;
    job->target = [&](CProbeResult result) {
        std::lock_guard<std::mutex> lock(mutex);
        delivered = std::move(result);
        posted.notify_all();
    };
    CEchoJob* running = job.get();
    const auto start = std::chrono::steady_clock::now();
    {
        CEchoJobList list;
        running->Start();
        list.Register(std::move(job));
        for (int i = 0; i < 6000 && silent.accepted() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(silent.accepted(), 1);
        EXPECT_TRUE(running->IsRunning());
        list.StopAll();
        EXPECT_EQ(list.Count(), 0u);
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 300.0);
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_TRUE(delivered.has_value());
    EXPECT_EQ(delivered->received, 0u);
    EXPECT_EQ(delivered->errorText.value_or("").rfind("ECHO - Could not make DICOM association - ", 0), 0u);
}

// Finished jobs are deleted by the next registration, running ones stay.
TEST_F(EchoJobTest, RegistrationDeletesFinishedJobs) {
    ASSERT_TRUE(testsupport::RequireTool("storescp"));
    testsupport::TempDir dir;
    StoreScp scp(dir.path(), {});
    ASSERT_TRUE(scp.ready());
    CEchoJobList list;
    std::atomic<int> results{0};
    std::vector<CEchoJob*> started;
    for (int i = 0; i < 3; ++i) {
        auto job = std::make_unique<CEchoJob>();
        started.push_back(job.get());
        Fill(*job, scp.port(), 1).target = [&](CProbeResult result) {
            if (result.received == 1) ++results;
        };
        job->Start();
        list.Register(std::move(job));
    }
    for (int i = 0; i < 250 && results.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(results.load(), 3);
    // A job's thread ends just after it delivered its result.
    const auto anyRunning = [&] {
        return std::any_of(started.begin(), started.end(), [](CEchoJob* j) { return j->IsRunning(); });
    };
    for (int i = 0; i < 500 && anyRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto last = std::make_unique<CEchoJob>();
    Fill(*last, scp.port(), 0);
    list.Register(std::move(last));
    EXPECT_EQ(list.Count(), 1u);
}

}  // namespace
