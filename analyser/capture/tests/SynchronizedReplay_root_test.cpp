// A synchronised replay against real DCMTK tools: movescu asks dcmqrscp for a study of two
// images, which dcmqrscp sends back on a store sub-association to movescu's own port; the
// capture of both associations is replayed with the listening replay standing in for
// dcmqrscp and playing the sub-association on the same thread, in capture order. Rerunning
// the recorded movescu command against it succeeds and stores the same two files. Runs in a
// private network namespace; needs root and skips without it.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CGuardedPtrList.h"
#include "analyser/capture/CMainThread.h"
#include "analyser/capture/tests/CapturedTestSupport.h"
#include "analyser/capture/tests/ReplayTestSupport.h"
#include "core/CEventLog.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;
using replaytest::FilesIn;

namespace {

// The private network is entered once for the suite and the result kept in a static flag, while
// each test gets its own temporary folder and event log.
class SynchronizedReplay : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Leaves the flag false without root. SetUp therefore asks for root before it looks at the
        // flag, so that a missing privilege ends in a skip and not in a failure.
        if (!testsupport::IsRoot()) return;
        namespaced_ = replaytest::EnterPrivateNetwork();
    }
    void SetUp() override {
        if (!testsupport::IsRoot()) GTEST_SKIP() << "needs root (a private network namespace and tcpdump)";
        ASSERT_TRUE(namespaced_) << "could not make a private network namespace";
        // A failed ASSERT in SetUp keeps GoogleTest from running the test body.
        for (const char* tool : {"dcmqrscp", "movescu", "storescu", "tcpdump", "dump2dcm"})
            ASSERT_TRUE(testsupport::RequireTool(tool));
        captest::LoadVRSource();
        CEventLog::CreateInstance();
        // The log file lies in dir_. TearDown ends the log before the fixture, and with it the
        // folder, is destroyed.
        CEventLog::GetInstance()->Configure((dir_ / "events.log").string(), "", 0x03, 0);
    }
    // GoogleTest calls this after a skipped SetUp as well, so it is also reached when
    // CreateInstance was not.
    void TearDown() override { CEventLog::DestroyInstance(); }

    // Writes one image by way of dump2dcm. Both calls overwrite the same pixels.raw and
    // image.dump, so each conversion has to be finished before the next call.
    void MakeImage(const fs::path& file, int instance) {
        std::string pixels(64 * 48 * 2, '\0');
        // The instance shifts the pattern, so the images differ in their pixels too: the first
        // begins with the bytes 1, 14, 27, the second with 2, 15, 28. The size, 64 * 48 * 2 = 6144
        // bytes, has to match the columns, rows and 16 bits given in the dump.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>((i * 13 + instance) % 251);
        testsupport::WriteFile(dir_ / "pixels.raw", pixels);
        const std::string n = std::to_string(instance);
        // Study and series are the same for both images, and only the instance UID, the instance
        // number and the pixels change. That is why one move request for the study ending in .100
        // brings back both.
        testsupport::WriteFile(dir_ / "image.dump",
                               "(0008,0016) UI =SecondaryCaptureImageStorage\n"
                               "(0008,0018) UI [1.2.826.0.1.3680043.9.7433.4." + n + "]\n"
                               "(0008,0060) CS [OT]\n(0010,0010) PN [Move^Test]\n(0010,0020) LO [MOVE1]\n"
                               "(0020,000d) UI [1.2.826.0.1.3680043.9.7433.4.100]\n"
                               "(0020,000e) UI [1.2.826.0.1.3680043.9.7433.4.101]\n(0020,0013) IS [" + n + "]\n"
                               "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 48\n"
                               "(0028,0011) US 64\n(0028,0100) US 16\n(0028,0101) US 16\n(0028,0102) US 15\n"
                               "(0028,0103) US 0\n(7fe0,0010) OW =" + (dir_ / "pixels.raw").string() + "\n");
        ASSERT_EQ(testsupport::Run({"dump2dcm", "-q", "+te", (dir_ / "image.dump").string(), file.string()}).exitCode, 0);
    }
    // Used for the recording and for the replay, so that the two commands differ only in the port
    // called and the output folder. The replay answers with recorded bytes, so a changed title or
    // key here would have to change for both runs.
    testsupport::CommandResult Move(uint16_t port, uint16_t storePort, const fs::path& out) {
        return testsupport::Run({"movescu", "-S", "-aet", "MOVESCU", "-aec", "COMMON", "-aem", "MOVESCU", "+P",
                                 std::to_string(storePort), "-od", out.string(), "-k", "QueryRetrieveLevel=STUDY", "-k",
                                 "StudyInstanceUID=1.2.826.0.1.3680043.9.7433.4.100", "127.0.0.1",
                                 std::to_string(port)});
    }

    static inline bool namespaced_ = false;
    testsupport::TempDir dir_;
};

TEST_F(SynchronizedReplay, MovescuGetsTheSameImagesFromTheReplayAsFromTheArchive) {
    // A temporary archive of two images. The namespace is the test's own: nobody else takes
    // the ports between their choice and their use.
    const uint16_t archivePort = testsupport::FreeLoopbackPort();
    const uint16_t storePort = testsupport::FreeLoopbackPort();
    // Nothing listens on either port yet, so both calls could return the same one. The capture is
    // later sorted into its two associations by these ports.
    ASSERT_NE(archivePort, storePort);
    fs::create_directories(dir_ / "db");
    // The host table is what leads the images back: it maps the move destination MOVESCU to the
    // loopback address and storePort, where movescu waits for them. COMMON is the title that both
    // storescu and movescu call.
    testsupport::WriteFile(dir_ / "dcmqrscp.cfg",
                           "NetworkTCPPort = " + std::to_string(archivePort) +
                               "\nMaxPDUSize = 16384\nMaxAssociations = 4\n"
                               "HostTable BEGIN\nmovescu = (MOVESCU, 127.0.0.1, " + std::to_string(storePort) +
                               ")\nHostTable END\nVendorTable BEGIN\nVendorTable END\nAETable BEGIN\n"
                               "COMMON " + (dir_ / "db").string() + " RW (20, 64mb) ANY\nAETable END\n");
    replaytest::Process archive({testsupport::FindTool("dcmqrscp"), "-c", (dir_ / "dcmqrscp.cfg").string()});
    // storescu may connect only once the port is open; the callback lets the wait notice an
    // archive that has already ended.
    ASSERT_TRUE(testsupport::WaitUntilListening(archivePort, archive.pid(), [&] { return archive.Running(); }));
    std::vector<std::string> store{"storescu", "-aet", "STORESCU", "-aec", "COMMON", "127.0.0.1",
                                   std::to_string(archivePort)};
    for (int i = 1; i <= 2; ++i) {
        const fs::path image = dir_ / ("image" + std::to_string(i) + ".dcm");
        MakeImage(image, i);
        store.push_back(image.string());
    }
    const testsupport::CommandResult stored = testsupport::Run(store);
    ASSERT_EQ(stored.exitCode, 0) << stored.err;

    // The recording.
    const fs::path capture = dir_ / "move.pcap";
    fs::create_directories(dir_ / "recorded");
    {
        // The filter takes in both ports, because the move and the store sub-association are
        // separate TCP connections.
        replaytest::LoopbackRecording tcpdump(
            capture, "tcp port " + std::to_string(archivePort) + " or tcp port " + std::to_string(storePort), "16384");
        // movescu must not start earlier, or the opening packets of the association could be
        // missing from the capture.
        ASSERT_TRUE(tcpdump.Listening());
        const testsupport::CommandResult moved = Move(archivePort, storePort, dir_ / "recorded");
        ASSERT_EQ(moved.exitCode, 0) << moved.err;
        // The recording is ended before the capture file is read below.
        ASSERT_EQ(tcpdump.Stop(), 0);
    }
    const auto recorded = FilesIn(dir_ / "recorded");
    ASSERT_EQ(recorded.size(), 2u);

    // The move association as an SCP record, the store sub-association as the related SCU record.
    captest::ExtractedCapture extracted;
    extracted.Load(capture.string());
    ASSERT_EQ(extracted.associations.size(), 2u);
    CCapturedAssociation* move = nullptr;
    CCapturedAssociation* sub = nullptr;
    for (CCapturedAssociation* a : extracted.associations)
        (a->connection->acceptorPort == archivePort ? move : sub) = a;
    // Each association went to one of the two pointers by its acceptor port. Had both gone to the
    // same one, the other would still be null and the check would fail.
    ASSERT_TRUE(move && sub && sub->connection->acceptorPort == storePort);
    // Segments are registered first, then the burst arrays that point at them, then the connection
    // records that point at the arrays. The end of the test takes these three layers back in the
    // opposite order.
    CCaptureReader::RegisterSegments(extracted.connections);
    for (CCapturedAssociation* a : extracted.associations) {
        RegisterPearData(&a->requestorBursts);
        RegisterPearData(&a->acceptorBursts);
    }
    int relatedFrame = 0;
    ReplayConnection scp;
    // The replay plays the archive's part, so it sends what the acceptor of the move association
    // sent and expects what movescu sent.
    scp.sendBursts = &move->acceptorBursts;
    scp.receiveBursts = &move->requestorBursts;
    scp.runMode = 0;
    scp.relatedFrame = &relatedFrame;
    ReplayConnection scu;
    // The sides are the other way round here: the archive opened the store sub-association itself,
    // so its own bytes are the requestor's. For the same reason this record needs a peer to
    // connect to, the port where movescu listens.
    scu.sendBursts = &sub->requestorBursts;
    scu.receiveBursts = &sub->acceptorBursts;
    scu.peerHost = "127.0.0.1";
    scu.peerPort = storePort;
    // The same variable that scp.relatedFrame points to; this shared address links the two
    // records.
    scu.connectionFrame = &relatedFrame;
    RegisterConnectionData(&scp);
    RegisterConnectionData(&scu);

    // The replay in place of the archive; the archive is gone.
    archive.Interrupt();
    (void)archive.Wait();
    replaytest::RecordingNotices notices;
    notices.syncHead = &scu;
    // Declared after the records and the notices it is given, so it is destroyed before them.
    CMainThread replay;
    replay.SetNotices(&notices);
    replay.SetConnections(&scp);
    replay.SetReceiveTimeout(20000);
    replay.SetSendWaitTime(10);
    // The replay listens on a port of its own and not on archivePort. Only the first argument of
    // Move has to follow it; storePort stays as recorded.
    const uint16_t replayPort = replaytest::ListenOnFreePort(replay, this, &notices);
    ASSERT_NE(replayPort, 0);
    fs::create_directories(dir_ / "replayed");
    const testsupport::CommandResult moved = Move(replayPort, storePort, dir_ / "replayed");
    // The checks from here on are EXPECTs, so a failed one still lets the replay be stopped and
    // the registrations be undone.
    EXPECT_EQ(moved.exitCode, 0) << moved.out << moved.err;
    // movescu can exit before the replay has reported its end, so the list is compared only after
    // a first notice has arrived. It must then hold exactly that one entry.
    EXPECT_TRUE(notices.WaitUntil([](replaytest::RecordingNotices& n) { return !n.notices.empty(); }));
    EXPECT_EQ(notices.Notices(), std::vector<std::string>{"CycleFinished"});
    (void)replay.Shutdown();
    // The replay has to be finished before the data it plays from is unregistered.
    replay.StopAndWait();
    // Written with == inside EXPECT_TRUE, so a mismatch prints this message and not the contents
    // of the files.
    EXPECT_TRUE(FilesIn(dir_ / "replayed") == recorded) << "movescu stored other files from the replay";

    UnregisterConnectionData(&scu);
    UnregisterConnectionData(&scp);
    for (CCapturedAssociation* a : extracted.associations) {
        UnregisterPearData(&a->requestorBursts);
        UnregisterPearData(&a->acceptorBursts);
    }
    CCaptureReader::UnregisterSegments(extracted.connections);
}

}  // namespace
