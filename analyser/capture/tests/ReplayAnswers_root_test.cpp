// What a replay says when its peer does not answer as captured: a peer that accepts and then
// answers nothing, one that never accepts, one that sends P-DATA-TF before its A-ASSOCIATE-AC,
// one that announces a maximum PDU length below the captured PDUs, one whose A-ASSOCIATE-AC
// claims more than it holds, and answers whose PDU type, command or status differ from the
// captured ones (a status A700H, an answer sent twice). The table's rows are the peer's
// behaviour; its columns what the page must show and what the peer read. A slow peer may add
// "Waiting for the answer" lines: those not listed are left out of the comparison. The record is an
// association request, a data burst and a release request, built by hand; the peer is the
// suite's scripted peer in a private network namespace. Needs root; skips without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analyser/capture/CChildThread.h"
#include "analyser/capture/CGuardedPtrList.h"
#include "analyser/capture/FrameBytes.h"
#include "analyser/capture/tests/ReplayTestSupport.h"
#include "testsupport/ByteBuilder.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string Text(const testsupport::ByteBuilder& bytes) { return std::string(bytes.data().begin(), bytes.data().end()); }

// Writes each byte as two lowercase digits, the form the peer's hex: steps take: the byte A7H
// becomes a7.
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex += digits[(static_cast<unsigned char>(c) >> 4) & 0xF];
        hex += digits[static_cast<unsigned char>(c) & 0xF];
    }
    return hex;
}

// An A-ASSOCIATE-RQ (type 1) or -AC (type 2) for verification with implicit little endian; the
// AC accepts the context and announces maxPdu.
std::string Associate(uint8_t type, uint32_t maxPdu) {
    testsupport::WireBytes items;
    items.TextItem(0x10, "1.2.840.10008.3.1.1.1");
    testsupport::WireBytes context;
    if (type == 1) context.U8(1).U8(0).U8(0).U8(0).TextItem(0x30, "1.2.840.10008.1.1").TextItem(0x40, "1.2.840.10008.1.2");
    else context.U8(1).U8(0).U8(0).U8(0).TextItem(0x40, "1.2.840.10008.1.2");
    items.U8(type == 1 ? 0x20 : 0x21).U8(0).U16(static_cast<uint32_t>(context.data().size())).Raw(context.data());
    testsupport::WireBytes user;
    user.U8(0x51).U8(0).U16(4).U32(maxPdu).TextItem(0x52, "1.2.826.0.1.3680043.2.1125.52");
    items.U8(0x50).U8(0).U16(static_cast<uint32_t>(user.data().size())).Raw(user.data());
    testsupport::WireBytes body;
    body.U16(1).U16(0).Raw("ANY-SCP         ").Raw("SCRIPTED        ").Fill(32).Raw(items.data());
    testsupport::WireBytes pdu;
    pdu.U8(type).U8(0).U32(static_cast<uint32_t>(body.data().size())).Raw(body.data());
    return Text(pdu);
}

// A P-DATA-TF of `total` bytes: one PDV of filler on context 1.
std::string PData(uint32_t total) {
    // Each length leaves out what stands before it: 6 bytes of PDU header, then 4 of item length,
    // then the context ID and message header. For a total of 80 the PDU length is 74, the item
    // length 70 and the filler 68 bytes. A total below 12 would wrap the unsigned subtraction.
    // Message header 2 marks the last fragment of a data set.
    testsupport::WireBytes pdu;
    pdu.U8(4).U8(0).U32(total - 6).U32(total - 10).U8(1).U8(2).Fill(total - 12, 0x33);
    return Text(pdu);
}

// The count is needed because the text holds zero bytes; without it the string would end after its
// first byte.
const std::string kReleaseRq("\x05\x00\x00\x00\x00\x04\x00\x00\x00\x00", 10);
const std::string kAbort("\x07\x00\x00\x00\x00\x04\x00\x00\x00\x00", 10);

// One side of a captured association: bursts of one segment each, listed in "PackData" and
// "PearData" while the object lives.
class Side {
public:
    // With the first keys that Played passes, three bursts on each side get the keys 1, 3, 5 and
    // 2, 4, 6, so requests and answers alternate.
    explicit Side(const std::vector<std::string>& bursts, double firstKey) {
        TcpSegment* previous = nullptr;
        double key = firstKey;
        for (const std::string& bytes : bursts) {
            auto segment = std::make_unique<TcpSegment>();
            segment->Own(capture::AllocateFrameBytes(bytes.size() + 1));
            std::memcpy(segment->OwnedBytes(), bytes.data(), bytes.size());
            // The stored frame has no link, IP or TCP headers here, so the payload starts at its
            // first byte.
            segment->SetPayload(segment->stored);
            segment->capturedLength = static_cast<int32_t>(bytes.size());
            segment->wireLength = static_cast<int32_t>(bytes.size());
            segment->frameKey = key;
            key += 2.0;
            bursts_.push_back(segment.get());
            // The segments are linked across bursts into one chain per side, while each entry of
            // bursts_ points at the single segment of its burst.
            if (previous != nullptr) previous->next = segment.get();
            previous = segment.get();
            PackDataList().Add(segment.get());
            segments_.push_back(std::move(segment));
        }
        RegisterPearData(&bursts_);
    }
    // Takes the pointers out of both shared lists while the segments still exist; the members are
    // destroyed only after this body has run.
    ~Side() {
        UnregisterPearData(&bursts_);
        for (auto& s : segments_) PackDataList().Remove(s.get());
    }
    Side(const Side&) = delete;
    Side& operator=(const Side&) = delete;
    const TcpBurstArray* bursts() const { return &bursts_; }

private:
    // Owns the segments. bursts_ and the shared lists hold bare pointers, which stay valid when
    // this vector grows because only the unique_ptrs move.
    std::vector<std::unique_ptr<TcpSegment>> segments_;
    TcpBurstArray bursts_;
};

struct Played {
    Played(const std::vector<std::string>& sent, const std::vector<std::string>& answered, int32_t port)
        : requestor(sent, 1.0), acceptor(answered, 2.0) {
        record.sendBursts = requestor.bursts();
        record.receiveBursts = acceptor.bursts();
        record.peerHost = "127.0.0.1";
        record.peerPort = port;
        record.connectionFrame = this;
        RegisterConnectionData(&record);
    }
    ~Played() { UnregisterConnectionData(&record); }
    // Both sides are declared before the record: members are destroyed in reverse order, so the
    // record goes before the burst arrays it points to.
    Side requestor;
    Side acceptor;
    ReplayConnection record;
};

// The page's side: every progress, waiting line and notice in one list, in arrival order.
class Sink : public capture::ReplayNotices {
public:
    // Only a notice sets noticed_. It is the last line in each row of the table, so the test takes
    // it as the end of the replay; progress and waiting lines are just recorded.
    void Notice(capture::ReplayWindow, std::string text) override { Add("notice: " + text, true); }
    void Progress(capture::ReplayWindow, capture::ReplayWindow, int32_t, int32_t, std::string text) override {
        Add("progress: " + text, false);
    }
    void Waiting(capture::ReplayWindow, capture::ReplayWindow, bool, std::string text) override {
        Add("waiting: " + text, false);
    }
    void GatewayStatus(capture::ReplayWindow, std::string) override {}
    ReplayConnection* StartSynchronized(capture::ReplayWindow, int32_t) override { return nullptr; }
    // Returns false on time-out. The predicate is checked before sleeping, so a notice that came
    // before the call is not missed. noticed_ is never cleared, so one Sink serves one replay.
    bool WaitNotice(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] { return noticed_; });
    }
    // Returns a copy made under the lock, as the replay thread may still be adding lines.
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    // Line and flag change under one lock, so a waiter that sees the flag also finds the notice in
    // the list.
    void Add(std::string line, bool notice) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
        noticed_ = noticed_ || notice;
        arrived_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> lines_;
    bool noticed_ = false;
};

class ReplayAnswers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Done once for the suite, because the process stays in the namespace it enters. A failure
        // is only stored here; SetUp reports it.
        if (testsupport::IsRoot()) namespaced_ = replaytest::EnterPrivateNetwork();
    }
    void SetUp() override {
        if (!testsupport::IsRoot()) GTEST_SKIP() << "needs root (a private network namespace)";
        ASSERT_TRUE(namespaced_) << "could not make a private network namespace";
    }
    static inline bool namespaced_ = false;
    testsupport::TempDir dir_;
};

TEST_F(ReplayAnswers, TheEndSaysWhichAnswersDidNotComeAndStopsOnAnAssociationNeverAccepted) {
    const std::string rq = Associate(1, 16384);
    const std::string echo = PData(80);
    // 8482 bytes less the 6-byte PDU header give the 8476 that the warning names, above the 4096
    // the peer announces in that row.
    const std::string big = PData(8482);
    const std::string warning =
        "the captured PDUs (P-DATA-TF of up to 8476 byte(s)) exceed the peer's maximum PDU length of 4096 byte(s)";
    // 200 cycles of a 1 ms time-out and a 5 ms pause.
    const std::string wait = "1200";
    // Captured answers for the rows that give none of their own. The sizes 90 and 10 are what the
    // waiting lines and the closing notice count against, as in "0 of 90 byte(s)".
    const std::vector<std::string> filler{Associate(2, 16384), std::string(90, '\x44'), std::string(10, '\x55')};
    // Command 0001H is a C-STORE request and 8001H its response; the second argument is the
    // response's status, 0000H for success or A700H for a refusal.
    const std::string store = replaytest::DimsePdu(0x0001);
    const std::string stored = replaytest::DimsePdu(0x8001, 0);
    const std::string refused = replaytest::DimsePdu(0x8001, 0xA700);
    const std::string releaseRp = replaytest::Pdu(6, 10);
    const std::vector<std::string> storeAnswers{Associate(2, 16384), stored, releaseRp};
    const std::string ac = Associate(2, 16384);
    const auto n = [](const std::string& bytes) { return std::to_string(bytes.size()); };
    // One row per peer. A replay that ends early lists fewer lines and fewer received bytes: a
    // peer that never accepts reads only the association request, and "played 1 of 3" tells that
    // the data and release bursts were not sent. When the answers match the captured ones the
    // closing notice is just ThreadFinished.
    const struct {
        const char* name;
        std::string data;                // the second burst sent
        // A hex: step sends the bytes, recv: reads that many, and drain reads until the connection
        // closes. The recv: between two answers holds the second one back until its request has
        // arrived, so the two do not merge into one Received line.
        std::vector<std::string> steps;  // the peer's, after reading the association request
        // The byte counts follow from the steps: the A-ASSOCIATE-AC that claims 4294967295 bytes
        // is a 6-byte header and 64 bytes, so 70 are received. An extra answer counts for the
        // burst it arrives with: two C-STORE responses sent together differ at burst 2, but when
        // the second comes with the release answer the difference is at burst 3.
        std::vector<std::string> lines;  // the page's, in order
        // Compared byte for byte, so it also shows that nothing more was sent after the replay
        // stopped.
        std::string received;            // what the peer read
        std::vector<std::string> answers = {};  // the captured answers; the filler when empty
    } cases[] = {
        {"accepts, then silent",
         echo,
         {"hex:" + Hex(Associate(2, 16384)), "drain"},
         {"progress: Sent data " + std::to_string(rq.size()) + " byte(s)",
          "progress: Received data " + std::to_string(Associate(2, 16384).size()) + " byte(s)", "progress: Sent data 80 byte(s)",
          "waiting: Waiting for the answer to burst 2: 0 of 90 byte(s) came; the wait ends within " + wait + " ms, Continue goes on",
          "progress: Received data 0 byte(s)", "progress: Sent data 10 byte(s)",
          "waiting: Waiting for the answer to burst 3: 0 of 10 byte(s) came; the wait ends within " + wait + " ms, Continue goes on",
          "progress: Received data 0 byte(s)",
          "notice: played 3 of 3 bursts; bursts not answered: 2 (0 of 90 byte(s)), 3 (0 of 10 byte(s))"},
         rq + echo + kReleaseRq},
        {"never accepts",
         echo,
         {"drain"},
         {"progress: Sent data " + std::to_string(rq.size()) + " byte(s)",
          "waiting: Waiting for the answer to burst 1: 0 of " + std::to_string(Associate(2, 16384).size()) +
              " byte(s) came; the wait ends within " + wait + " ms, Continue goes on",
          "progress: Received data 0 byte(s)",
          "progress: played 1 of 3 bursts: the association was not accepted within the wait (" + wait +
              " ms), nothing more was sent",
          "notice: played 1 of 3 bursts: the association was not accepted within the wait (" + wait +
              " ms), nothing more was sent"},
         rq},
        {"P-DATA before the accept",
         echo,
         {"hex:" + Hex(PData(371)), "drain"},
         {"progress: Sent data " + std::to_string(rq.size()) + " byte(s)", "progress: Received data 371 byte(s)",
          "progress: played 1 of 3 bursts: the peer sent P-DATA-TF before A-ASSOCIATE-AC, a protocol error",
          "notice: played 1 of 3 bursts: the peer sent P-DATA-TF before A-ASSOCIATE-AC, a protocol error"},
         rq},
        {"a maximum PDU below the captured one",
         big,
         {"hex:" + Hex(Associate(2, 4096)), "recv:8482", "hex:" + Hex(kAbort), "drain"},
         {"progress: Sent data " + std::to_string(rq.size()) + " byte(s)",
          "progress: Received data " + std::to_string(Associate(2, 4096).size()) + " byte(s)", "waiting: Warning: " + warning,
          "progress: Sent data 8482 byte(s)", "progress: Received data 10 byte(s)",
          "progress: played 2 of 3 bursts: the peer sent A-ABORT (" + warning + ")",
          "notice: played 2 of 3 bursts: the peer sent A-ABORT (" + warning + ")"},
         rq + big},
        {"an A-ASSOCIATE-AC claiming 4 GiB and holding 64 bytes",
         echo,
         {"hex:02" + std::string("00ffffffff") + std::string(128, '7'), "drain"},
         {"progress: Sent data " + n(rq) + " byte(s)", "progress: Received data 70 byte(s)",
          "progress: played 1 of 3 bursts: the peer's A-ASSOCIATE-AC claims 4294967295 byte(s), more than 65536; it "
          "was not taken as acceptance",
          "notice: played 1 of 3 bursts: the peer's A-ASSOCIATE-AC claims 4294967295 byte(s), more than 65536; it was "
          "not taken as acceptance"},
         rq},
        {"a C-STORE answered with status A700H",
         store,
         {"hex:" + Hex(ac), "recv:" + n(store), "hex:" + Hex(refused), "recv:10", "hex:" + Hex(releaseRp), "drain"},
         {"progress: Sent data " + n(rq) + " byte(s)", "progress: Received data " + n(ac) + " byte(s)",
          "progress: Sent data " + n(store) + " byte(s)", "progress: Received data " + n(refused) + " byte(s)",
          "progress: Sent data 10 byte(s)", "progress: Received data 10 byte(s)",
          "notice: played 3 of 3 bursts; answers that differ: 2 (came C-STORE-RSP A700H; captured C-STORE-RSP 0000H)"},
         rq + store + kReleaseRq, storeAnswers},
        {"each request answered twice at once",
         store,
         {"hex:" + Hex(ac), "recv:" + n(store), "hex:" + Hex(stored + stored), "recv:10",
          "hex:" + Hex(releaseRp + releaseRp), "drain"},
         {"progress: Sent data " + n(rq) + " byte(s)", "progress: Received data " + n(ac) + " byte(s)",
          "progress: Sent data " + n(store) + " byte(s)",
          "progress: Received data " + std::to_string(2 * stored.size()) + " byte(s)", "progress: Sent data 10 byte(s)",
          "progress: Received data 20 byte(s)",
          "notice: played 3 of 3 bursts; answers that differ: 2 (came C-STORE-RSP 0000H, C-STORE-RSP 0000H; captured "
          "C-STORE-RSP 0000H), 3 (came A-RELEASE-RP, A-RELEASE-RP; captured A-RELEASE-RP)"},
         rq + store + kReleaseRq, storeAnswers},
        {"a second answer that comes with the release answer",
         store,
         {"hex:" + Hex(ac), "recv:" + n(store), "hex:" + Hex(stored), "recv:10", "hex:" + Hex(stored + releaseRp),
          "drain"},
         {"progress: Sent data " + n(rq) + " byte(s)", "progress: Received data " + n(ac) + " byte(s)",
          "progress: Sent data " + n(store) + " byte(s)", "progress: Received data " + n(stored) + " byte(s)",
          "progress: Sent data 10 byte(s)", "progress: Received data " + std::to_string(stored.size() + 10) + " byte(s)",
          "notice: played 3 of 3 bursts; answers that differ: 3 (came C-STORE-RSP 0000H, A-RELEASE-RP; captured "
          "A-RELEASE-RP)"},
         rq + store + kReleaseRq, storeAnswers},
        {"answers as captured",
         store,
         {"hex:" + Hex(ac), "recv:" + n(store), "hex:" + Hex(stored), "recv:10", "hex:" + Hex(releaseRp), "drain"},
         {"progress: Sent data " + n(rq) + " byte(s)", "progress: Received data " + n(ac) + " byte(s)",
          "progress: Sent data " + n(store) + " byte(s)", "progress: Received data " + n(stored) + " byte(s)",
          "progress: Sent data 10 byte(s)", "progress: Received data 10 byte(s)", "notice: ThreadFinished"},
         rq + store + kReleaseRq, storeAnswers},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one file name; removing the file keeps an earlier row's bytes from
        // passing for this one's.
        const fs::path out = dir_ / "received.bin";
        fs::remove(out);
        // The first step reads the whole association request, so the row's own steps start only
        // once it has arrived.
        std::vector<std::string> steps{"--out", out.string(), "recv:" + std::to_string(rq.size())};
        steps.insert(steps.end(), c.steps.begin(), c.steps.end());
        replaytest::Process peer(replaytest::PeerArgs("listen", steps));
        // Blocks until the peer has named its port, which the record below needs.
        const std::string port = peer.ReadLine();
        ASSERT_FALSE(port.empty());
        // played and sink are declared before thread, so when an ASSERT returns early the thread
        // object is destroyed first, while the record and the sink it was given still exist.
        Played played({rq, c.data, kReleaseRq}, c.answers.empty() ? filler : c.answers, std::stoi(port));
        Sink sink;
        CChildThread thread;
        thread.SetNotices(&sink);
        thread.SetConnections(&played.record);
        // 1000 microseconds and the 5 ms pause make the 6 ms per cycle behind the expected wait:
        // 200 x 6 = 1200 ms. A change to either value needs a change to wait as well.
        thread.SetReceiveTimeout(1000);
        thread.SetSendWaitTime(5);
        // The sink's address serves as the page's window; the sink ignores the window arguments it
        // gets back.
        ASSERT_TRUE(thread.Start(&sink));
        ASSERT_TRUE(sink.WaitNotice(60s));
        // The thread has to be done before the lines are read, or a late one could be missed.
        thread.StopAndWait();
        // The lines that must come, in order; a wait that a slow peer brings adds its line.
        std::vector<std::string> lines;
        // Drops only waiting lines that the row does not list. A listed one that never came still
        // fails the comparison, and an unexpected warning is kept because it begins differently.
        for (const std::string& line : sink.Lines())
            if (line.rfind("waiting: Waiting for the answer", 0) != 0 ||
                std::find(c.lines.begin(), c.lines.end(), line) != c.lines.end())
                lines.push_back(line);
        // EXPECT, so that after a difference the peer is still ended and the received bytes are
        // still checked.
        EXPECT_EQ(lines, c.lines);
        // The replay's close ends the peer's last step.
        if (peer.Wait(12s) == -1) {
            // A result of -1 means the peer is still running after 12 s. It is interrupted and
            // then waited for without a limit, so that it is gone before its file is read.
            peer.Interrupt();
            (void)peer.Wait();
        }
        EXPECT_EQ(testsupport::ReadFile(out), c.received);
    }
}

}  // namespace
