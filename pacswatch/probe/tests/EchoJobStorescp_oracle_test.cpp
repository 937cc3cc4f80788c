// The C-ECHO job against the storescp set-ups the other tests leave out: one that rejects
// requesters without an implementation class UID (ours sends one), one whose profile lacks
// Verification, and one forking a child per association for many jobs at once.
#include "pacswatch/probe/CEchoJob.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <vector>

#include "core/DcmVRSource.h"
#include "core/upperlayer/DcmStopSignal.h"
#include "core/upperlayer/tests/AssocTestSupport.h"
#include "pacswatch/probe/CEchoJobList.h"
#include "pacswatch/probe/tests/ProbePeers.h"
#include "testsupport/Oracle.h"

namespace {

using probetest::StoreScp;

class EchoJobStorescpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { DcmSetVRCallback(assoctest::SmallDictionary); }
    void SetUp() override { ASSERT_TRUE(testsupport::RequireTool("storescp")); }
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
    static size_t Count(const std::string& text, const std::string& pattern) {
        const std::regex re(pattern);
        return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), re), std::sregex_iterator()));
    }

    testsupport::TempDir dir_;
};

TEST_F(EchoJobStorescpTest, RejectingRequestersWithoutImplementationUidStillAnswersUs) {
    StoreScp scp(dir_.path(), {"--reject"});
    ASSERT_TRUE(scp.ready());
    CEchoJob job;
    const CProbeResult r = Fill(job, scp.port(), 2).Probe();
    EXPECT_EQ(r.sent, 2u);
    EXPECT_EQ(r.received, 2u);
    EXPECT_FALSE(r.errorText.has_value()) << *r.errorText;
}

// storescp acknowledges the association but accepts no context: every attempt fails at connect.
TEST_F(EchoJobStorescpTest, ProfileWithoutVerificationFailsEachAttemptAtConnect) {
    const auto config = dir_.path() / "storage-only.cfg";
    testsupport::WriteFile(config,
                           "[[TransferSyntaxes]]\n[Uncompressed]\nTransferSyntax1 = LittleEndianExplicit\n"
                           "TransferSyntax2 = LittleEndianImplicit\n\n"
                           "[[PresentationContexts]]\n[StorageOnly]\nPresentationContext1 = CTImageStorage\\Uncompressed\n\n"
                           "[[Profiles]]\n[NoVerification]\nPresentationContexts = StorageOnly\n");
    StoreScp scp(dir_.path(), {"-xf", config.string(), "NoVerification"});
    ASSERT_TRUE(scp.ready());
    CEchoJob job;
    const CProbeResult r = Fill(job, scp.port(), 2).Probe();
    EXPECT_EQ(r.sent, 0u);
    EXPECT_EQ(r.received, 0u);
    EXPECT_EQ(r.average, -1);
    EXPECT_EQ(r.errorText.value_or(""), "ECHO - Could not make DICOM association - PDU no Interogate AAssociationAC");
    // storescp writes its log as it goes: the second line may come after the job's end.
    size_t logged = 0;
    for (int i = 0; i < 500 && logged < 2u; ++i) {
        logged = Count(testsupport::ReadFile(scp.log()), "but no valid presentation contexts");
        if (logged < 2u) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(logged, 2u);
}

// Thirty jobs at once to thirty loopback addresses of one forking storescp: each counts its own
// echoes.
TEST_F(EchoJobStorescpTest, ManyJobsAtAForkingPeer) {
    StoreScp scp(dir_.path(), {"--fork"});
    ASSERT_TRUE(scp.ready());
    constexpr int kJobs = 30;
    std::mutex mutex;
    std::vector<CProbeResult> results;
    {
        CEchoJobList list;
        for (int i = 0; i < kJobs; ++i) {
            auto job = std::make_unique<CEchoJob>();
            Fill(*job, scp.port(), 3).address = "127.0.0." + std::to_string(i + 1);
            job->timeout = 20;  // thirty children at once on a busy machine
            job->target = [&](CProbeResult r) {
                std::lock_guard<std::mutex> lock(mutex);
                results.push_back(std::move(r));
            };
            job->Start();
            list.Register(std::move(job));
        }
        for (int i = 0; i < 3000; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (results.size() == kJobs) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ASSERT_EQ(results.size(), static_cast<size_t>(kJobs));
    for (const CProbeResult& r : results) {
        EXPECT_EQ(r.sent, 3u);
        EXPECT_EQ(r.received, 3u);
        EXPECT_FALSE(r.errorText.has_value()) << *r.errorText;
    }
    // The children write their lines into storescp's log as they go.
    size_t logged = 0;
    for (int i = 0; i < 250 && logged < 3u * kJobs; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        logged = Count(testsupport::ReadFile(scp.log()), "Received Echo Request");
    }
    EXPECT_EQ(logged, 3u * kJobs);
}

}  // namespace
