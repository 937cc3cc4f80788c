// The C-ECHO job against a peer that plays scripted PDUs: a response that answers another
// message, a response with a failure status, an AC that accepts a context never proposed,
// and an A-ABORT.
#include "pacswatch/probe/CEchoJob.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/DcmVRSource.h"
#include "pacswatch/probe/tests/EchoPdus.h"
#include "core/upperlayer/tests/AssocTestSupport.h"
#include "testsupport/ProcessCounts.h"
#include "testsupport/ScriptedPeer.h"

namespace {

using namespace echopdus;

CProbeResult Probe(int32_t port, int32_t timeout = 3) {
    CEchoJob job;
    job.attempts = 1;
    job.callingAETitle = "ORLINTH";
    job.calledAETitle = "STORESCP";
    job.address = "127.0.0.1";
    job.port = port;
    job.timeout = timeout;
    return job.Probe();
}

TEST(EchoJobScriptedTest, ResponsesAndRefusals) {
    DcmSetVRCallback(assoctest::SmallDictionary);
    struct Case {
        const char* name;
        std::vector<Bytes> replies;
        uint32_t sent, received;
        std::string error;
    } cases[] = {
        {"answer", {AssociateAC(1), EchoResponse(1, 0), kReleaseRP}, 1, 1, ""},
        {"failure status counts", {AssociateAC(1), EchoResponse(1, 0x0110), kReleaseRP}, 1, 1, ""},
        {"answers message 2", {AssociateAC(1), EchoResponse(2, 0), kReleaseRP}, 1, 0, "ECHO - DIMSE RSP not consistent - "},
        {"context never proposed", {AssociateAC(3)}, 0, 0, "ECHO - The Presentation context is not accepted"},
        {"abort", {AssociateAC(1), kAbort}, 1, 0, "ECHO - DIMSE RSP receive error - "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<testsupport::ScriptedPeer::Step> steps;
        for (const Bytes& reply : c.replies) {
            steps.push_back(testsupport::ScriptedPeer::ReadPdu());
            steps.push_back(testsupport::ScriptedPeer::Send(reply));
        }
        steps.push_back(testsupport::ScriptedPeer::AwaitClose());
        testsupport::ScriptedPeer peer(std::move(steps));
        const CProbeResult r = Probe(peer.port());
        EXPECT_EQ(r.sent, c.sent);
        EXPECT_EQ(r.received, c.received);
        if (c.error.empty()) {
            EXPECT_FALSE(r.errorText.has_value()) << *r.errorText;
        } else {
            EXPECT_EQ(r.errorText.value_or("").rfind(c.error, 0), 0u) << r.errorText.value_or("");
        }
    }
}

// Peers that hold the probe: the time-out of 1 s bounds the whole exchange, however the peer
// doles out its bytes, and the text says that no answer came in time. Nothing is left behind.
TEST(EchoJobScriptedTest, TheTimeOutBoundsTheWholeProbe) {
    using testsupport::ScriptedPeer;
    DcmSetVRCallback(assoctest::SmallDictionary);
    const std::string noAnswer = "no answer within the time-out of 1 second";
    struct Case {
        const char* name;
        std::vector<ScriptedPeer::Step> steps;
        uint32_t sent;
        std::string error;
    };
    std::vector<Case> cases;
    // An accept one byte every 100 ms: each read gets its byte well within the time-out.
    cases.push_back({"accept a byte at a time", {ScriptedPeer::ReadPdu(), ScriptedPeer::Trickle(AssociateAC(1), 100)}, 0,
                     "ECHO - Could not make DICOM association - " + noAnswer});
    cases.push_back({"no accept", {ScriptedPeer::Silence()}, 0, "ECHO - Could not make DICOM association - " + noAnswer});
    cases.push_back({"response a byte at a time",
                     {ScriptedPeer::ReadPdu(), ScriptedPeer::Send(AssociateAC(1)), ScriptedPeer::ReadPdu(),
                      ScriptedPeer::Trickle(EchoResponse(1, 0), 100)},
                     1, "ECHO - DIMSE RSP receive error - " + noAnswer});
    cases.push_back({"no response",
                     {ScriptedPeer::ReadPdu(), ScriptedPeer::Send(AssociateAC(1)), ScriptedPeer::Silence()}, 1,
                     "ECHO - DIMSE RSP receive error - " + noAnswer});
    const testsupport::ProcessCounts before = testsupport::ProcessCounts::Now();
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            ScriptedPeer peer(std::move(c.steps));
            const auto start = std::chrono::steady_clock::now();
            const CProbeResult r = Probe(peer.port(), 1);
            const auto took = std::chrono::steady_clock::now() - start;
            // A time-out per read instead of one for the whole probe would take the whole trickle
            // (more than 7 s); 5 s leaves a loaded machine room.
            EXPECT_LT(took, std::chrono::seconds(5));
            EXPECT_EQ(r.sent, c.sent);
            EXPECT_EQ(r.received, 0u);
            EXPECT_EQ(r.maximum, -1);
            EXPECT_EQ(r.errorText.value_or(""), c.error);
        }
    }
    EXPECT_EQ(testsupport::ProcessCounts::Settled(before), before);
}

// A peer that answers late but within the time-out is timed, not failed.
TEST(EchoJobScriptedTest, AnAnswerWithinTheTimeOutCounts) {
    using testsupport::ScriptedPeer;
    DcmSetVRCallback(assoctest::SmallDictionary);
    ScriptedPeer peer({ScriptedPeer::ReadPdu(), ScriptedPeer::Trickle(AssociateAC(1), 1), ScriptedPeer::ReadPdu(),
                       ScriptedPeer::Send(EchoResponse(1, 0)), ScriptedPeer::ReadPdu(), ScriptedPeer::Send(kReleaseRP),
                       ScriptedPeer::AwaitClose()});
    const CProbeResult r = Probe(peer.port(), 3);
    EXPECT_EQ(r.received, 1u);
    EXPECT_FALSE(r.errorText.has_value()) << *r.errorText;
    EXPECT_LT(r.maximum, 3000);
}

}  // namespace
