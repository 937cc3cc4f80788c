// The C-ECHO job against a peer that plays scripted PDUs: a response that answers another
// message, a response with a failure status, an AC that accepts a context never proposed,
// and an A-ABORT.
#include "pacswatch/probe/CEchoJob.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/DcmVRSource.h"
#include "core/upperlayer/tests/AssocTestSupport.h"
#include "testsupport/ProcessCounts.h"
#include "testsupport/ScriptedPeer.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Be16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void Be32(Bytes& b, uint32_t v) {
    Be16(b, v >> 16);
    Be16(b, v & 0xFFFF);
}
void Le16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Le32(Bytes& b, uint32_t v) {
    Le16(b, v & 0xFFFF);
    Le16(b, v >> 16);
}
void Text(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
void Padded(Bytes& b, const std::string& s, size_t size) {
    Text(b, s);
    b.resize(b.size() + size - s.size(), ' ');
}

// A-ASSOCIATE-AC accepting presentation context `id` with implicit VR little endian.
Bytes AssociateAC(uint8_t id) {
    Bytes body;
    Be16(body, 1);
    Be16(body, 0);
    Padded(body, "STORESCP", 16);
    Padded(body, "ORLINTH", 16);
    body.resize(body.size() + 32, 0);
    const std::string context = "1.2.840.10008.3.1.1.1";
    body.push_back(0x10);
    body.push_back(0);
    Be16(body, static_cast<uint32_t>(context.size()));
    Text(body, context);
    const std::string implicit = "1.2.840.10008.1.2";
    body.push_back(0x21);
    body.push_back(0);
    Be16(body, static_cast<uint32_t>(4 + 4 + implicit.size()));
    body.insert(body.end(), {id, 0, 0, 0, 0x40, 0});
    Be16(body, static_cast<uint32_t>(implicit.size()));
    Text(body, implicit);
    body.push_back(0x50);
    body.push_back(0);
    Be16(body, 8);
    body.insert(body.end(), {0x51, 0, 0, 4});
    Be32(body, 16384);
    Bytes pdu = {0x02, 0};
    Be32(pdu, static_cast<uint32_t>(body.size()));
    pdu.insert(pdu.end(), body.begin(), body.end());
    return pdu;
}

// A P-DATA-TF with the C-ECHO-RSP command set (implicit VR little endian) on context 1.
Bytes EchoResponse(uint16_t respondedTo, uint16_t status) {
    Bytes elements;
    auto element = [&](uint16_t tag, const Bytes& value) {
        Le16(elements, 0);
        Le16(elements, tag);
        Le32(elements, static_cast<uint32_t>(value.size()));
        elements.insert(elements.end(), value.begin(), value.end());
    };
    Bytes uid;
    Text(uid, "1.2.840.10008.1.1");
    uid.push_back(0);
    Bytes us;
    element(0x0002, uid);
    Le16(us, 0x8030);
    element(0x0100, us);
    us.clear();
    Le16(us, respondedTo);
    element(0x0120, us);
    us.clear();
    Le16(us, 0x0101);
    element(0x0800, us);
    us.clear();
    Le16(us, status);
    element(0x0900, us);
    Bytes command;
    Le16(command, 0);
    Le16(command, 0);
    Le32(command, 4);
    Le32(command, static_cast<uint32_t>(elements.size()));
    command.insert(command.end(), elements.begin(), elements.end());
    Bytes pdu = {0x04, 0};
    Be32(pdu, static_cast<uint32_t>(4 + 2 + command.size()));
    Be32(pdu, static_cast<uint32_t>(2 + command.size()));
    pdu.push_back(1);
    pdu.push_back(0x03);
    pdu.insert(pdu.end(), command.begin(), command.end());
    return pdu;
}

const Bytes kReleaseRP = {0x06, 0, 0, 0, 0, 4, 0, 0, 0, 0};
const Bytes kAbort = {0x07, 0, 0, 0, 0, 4, 0, 0, 0, 0};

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
            EXPECT_LT(took, std::chrono::milliseconds(1900));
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
