// How a C-ECHO probe reports a peer that ends badly, in a private network namespace: one that
// resets the connection after the association request says so (not what the cut read made of
// it), and one that answers the echo but never the release reports the echo's round trip with
// a note that the release failed, not the time-out as the round trip. Needs root; skips without.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <string>

#include "core/DcmVRSource.h"
#include "core/upperlayer/tests/AssocTestSupport.h"
#include "pacswatch/probe/CEchoJob.h"
#include "pacswatch/probe/tests/EchoPdus.h"
#include "testsupport/Oracle.h"
#include "testsupport/ScriptedPeer.h"

namespace {

using namespace echopdus;
using testsupport::ScriptedPeer;

class EchoJobEndings : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (testsupport::IsRoot())
            namespaced_ = ::unshare(CLONE_NEWNET) == 0 && testsupport::Run({"ip", "link", "set", "lo", "up"}).exitCode == 0;
    }
    void SetUp() override {
        if (!testsupport::IsRoot()) GTEST_SKIP() << "needs root (a private network namespace)";
        ASSERT_TRUE(namespaced_) << "could not make a private network namespace";
        DcmSetVRCallback(assoctest::SmallDictionary);
    }
    static CProbeResult Probe(int32_t port, int32_t timeout) {
        CEchoJob job;
        job.callingAETitle = "ORLINTH";
        job.calledAETitle = "STORESCP";
        job.address = "127.0.0.1";
        job.port = port;
        job.timeout = timeout;
        return job.Probe();
    }
    static inline bool namespaced_ = false;
};

TEST_F(EchoJobEndings, AResetAfterTheAssociationRequestSaysTheConnectionWasReset) {
    ScriptedPeer peer({ScriptedPeer::ReadPdu(), ScriptedPeer::Reset()});
    const CProbeResult r = Probe(peer.port(), 3);
    EXPECT_EQ(r.sent, 0u);
    EXPECT_EQ(r.received, 0u);
    EXPECT_EQ(r.errorText.value_or(""), "ECHO - Could not make DICOM association - the peer reset the connection");
}

TEST_F(EchoJobEndings, AnEchoAnsweredWithoutAReleaseIsTimedAsTheEchoWithANote) {
    ScriptedPeer peer({ScriptedPeer::ReadPdu(), ScriptedPeer::Send(AssociateAC(1)), ScriptedPeer::ReadPdu(),
                       ScriptedPeer::Send(EchoResponse(1, 0)), ScriptedPeer::Silence()});
    const auto start = std::chrono::steady_clock::now();
    const CProbeResult r = Probe(peer.port(), 2);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(1500));  // the release waited for its time-out
    EXPECT_EQ(r.sent, 1u);
    EXPECT_EQ(r.received, 1u);
    // The round trip of the loopback exchange, not the two seconds of the time-out.
    EXPECT_GE(r.maximum, 0);
    EXPECT_LT(r.maximum, 500);
    EXPECT_EQ(r.errorText.value_or(""), "ECHO - The echo was answered; the release failed - " + NoAnswerText(2));
}

}  // namespace
