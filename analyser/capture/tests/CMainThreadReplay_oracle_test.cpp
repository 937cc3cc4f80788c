// The listening replay serving recorded associations to the DCMTK tools that recorded them:
// rerunning the same command against the replay succeeds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CGuardedPtrList.h"
#include "analyser/capture/CMainThread.h"
#include "analyser/capture/tests/CapturedTestSupport.h"
#include "analyser/capture/tests/ReplayTestSupport.h"
#include "core/CEventLog.h"
#include "testsupport/Oracle.h"

namespace {

// The acceptor side of every association of a capture as SCP records, listed in their
// registries for the test's lifetime.
class CapturedScpRecords {
public:
    // Each step builds on the one before: the capture is extracted, its segments are registered,
    // then one record per association is filled and listed. The records point into extracted_,
    // which therefore has to live as long as they do.
    explicit CapturedScpRecords(const std::string& capture) {
        captest::LoadVRSource();
        extracted_.Load(captest::AssocFixture(capture));
        CCaptureReader::RegisterSegments(extracted_.connections);
        // Sized once, before any address is taken: the registry and the tests keep pointers to the
        // elements, and a later reallocation would leave them dangling.
        records = std::vector<ReplayConnection>(extracted_.associations.size());
        for (size_t i = 0; i < records.size(); ++i) {
            CCapturedAssociation* a = extracted_.associations[i];
            RegisterPearData(&a->requestorBursts);
            RegisterPearData(&a->acceptorBursts);
            // The replay plays the acceptor, so what the acceptor sent in the capture is sent
            // again and what the requestor sent is expected from the client.
            records[i].sendBursts = &a->acceptorBursts;
            records[i].receiveBursts = &a->requestorBursts;
            RegisterConnectionData(&records[i]);
        }
    }
    // Undoes the constructor in reverse, records first and segments last. The body runs before the
    // members are destroyed, so every address is still valid when it is taken off its registry.
    ~CapturedScpRecords() {
        for (size_t i = 0; i < records.size(); ++i) {
            UnregisterConnectionData(&records[i]);
            UnregisterPearData(&extracted_.associations[i]->requestorBursts);
            UnregisterPearData(&extracted_.associations[i]->acceptorBursts);
        }
        CCaptureReader::UnregisterSegments(extracted_.connections);
    }
    std::vector<ReplayConnection> records;

private:
    captest::ExtractedCapture extracted_;
};

class MainThreadReplay : public replaytest::MainThreadFixture {
protected:
    MainThreadReplay() : MainThreadFixture(0x0F) {}
    // Takes the first record of a chain, which stays owned by the caller. The chain and both times
    // are set before the thread starts listening. The port comes back as text for the tools'
    // command lines; a failed listen gives "0" and a recorded failure, but does not stop the test.
    std::string Serve(ReplayConnection* head) {
        thread_.SetConnections(head);
        thread_.SetReceiveTimeout(20000);
        thread_.SetSendWaitTime(10);
        const uint16_t port = replaytest::ListenOnFreePort(thread_, this, &notices_);
        EXPECT_NE(port, 0);
        return std::to_string(port);
    }

};

TEST_F(MainThreadReplay, TheRecordedEchoCommandSucceedsAgainstTheReplay) {
    ASSERT_TRUE(testsupport::RequireTool("echoscu"));
    CapturedScpRecords scp("echo.pcap");
    ASSERT_EQ(scp.records.size(), 1u);
    const std::string port = Serve(&scp.records[0]);
    // Twice: a chain of one record serves it to every client, "CycleFinished" after each.
    for (int run = 1; run <= 2; ++run) {
        const testsupport::CommandResult r =
            testsupport::Run({"echoscu", "-v", "-aet", "ECHOSCU", "-aec", "STORESCP", "127.0.0.1", port});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find("Received Echo Response (Success)"), std::string::npos) << r.out << r.err;
        // The tool can exit before the thread has posted its notice, so run 1 waits for one notice
        // and run 2 for two.
        EXPECT_TRUE(notices_.WaitUntil([&](replaytest::RecordingNotices& n) {
            return n.notices.size() >= static_cast<size_t>(run);
        }));
    }
    EXPECT_EQ(notices_.Notices(), (std::vector<std::string>{"CycleFinished", "CycleFinished"}));
}

TEST_F(MainThreadReplay, TheRecordedStoreCommandsSucceedAgainstTheReplay) {
    ASSERT_TRUE(testsupport::RequireTool("storescu"));
    // The capture holds four associations; the first two were made with the commands below, on
    // the files storescp kept of them.
    CapturedScpRecords scp("store.pcap");
    ASSERT_EQ(scp.records.size(), 4u);
    // Only the first two records are linked, both ways; the other two stay registered but are
    // never served.
    scp.records[0].next = &scp.records[1];
    scp.records[1].previous = &scp.records[0];
    const std::string port = Serve(&scp.records[0]);
    const std::string received = (testsupport::SourceDir() / "analyser/capture/tests/data/assoc/received").string();
    // The order matters: the first client is served record 0 and the second record 1, whose
    // capture was made with -xi (only implicit VR little endian proposed).
    const std::vector<std::vector<std::string>> commands = {
        {"storescu", "-v", "-R", "-aet", "STORESCU", "-aec", "STORESCP", "127.0.0.1", port,
         received + "/scp_store.SC.1.2.826.0.1.3680043.9.7433.2.1.dcm"},
        {"storescu", "-v", "-R", "-aet", "STORESCU", "-aec", "STORESCP", "-xi", "127.0.0.1", port,
         received + "/scp_store.SC.1.2.826.0.1.3680043.9.7433.2.2.dcm"},
    };
    for (const auto& command : commands) {
        const testsupport::CommandResult r = testsupport::Run(command);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        // The response line is printed because of -v.
        EXPECT_NE((r.out + r.err).find("Received Store Response (Success)"), std::string::npos) << r.out << r.err;
    }
    EXPECT_TRUE(notices_.WaitUntil([](replaytest::RecordingNotices& n) { return !n.notices.empty(); }));
    // Two clients make one pass through the chain of two, hence a single notice; a replay that
    // broke off would add its own text here.
    EXPECT_EQ(notices_.Notices(), std::vector<std::string>{"CycleFinished"});
}

}  // namespace
