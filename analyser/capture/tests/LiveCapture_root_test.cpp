// Live capture on a real interface: a private network namespace's loopback, with storescp,
// echoscu and storescu as peers, while tcpdump captures the same interface with the same filter.
// The capture file must hold the frames tcpdump saw, there and on a veth end; Dynamic Analyze
// must hand over the associations and end by itself after its last round, with the commands of a
// several-MB store as tshark reads them; a capture onto a full file system must end with the write
// error and leave a file of whole frames; on a veth pair, connections that never finish are
// queued once the buffer limit is passed, and a veth end deleted mid-capture ends the capture
// with the reason and a readable file. Needs root; skips without it.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "CapturedTestSupport.h"
#include "LiveCaptureTestSupport.h"
#include "analyser/capture/AdapterInfo.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/CWinpcapCapture.h"
#include "core/CEventLog.h"
#include "testsupport/ChildProcess.h"
#include "testsupport/Oracle.h"
#include "testsupport/StoreScp.h"

namespace {

namespace fs = std::filesystem;

using livetest::Fields;
using livetest::LargeDicom;
using livetest::Owner;
using livetest::StatusOwner;
using livetest::Tcpdump;

class LiveOnLoopback : public livetest::PrivateNetworkTest {
protected:
    void SetUp() override {
        PrivateNetworkTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        captest::LoadVRSource();
    }
    static void Select(Owner& owner) { livetest::Select(owner, "lo"); }
    static void Peers(uint16_t port, int stores) {
        const std::string p = std::to_string(port);
        EXPECT_EQ(testsupport::Run({"echoscu", "127.0.0.1", p}).exitCode, 0);
        for (int i = 0; i < stores; ++i) {
            auto r = testsupport::Run({"storescu", "127.0.0.1", p, (testsupport::SourceDir() / "samples/sample.dcm").string(),
                                       (testsupport::SourceDir() / "samples/sample.dcm").string()});
            EXPECT_EQ(r.exitCode, 0) << r.err;
        }
    }
};

// Capture to a file on the namespace's loopback and on the near end of a veth pair whose far end
// runs the peers. Both links hand the captures frames of many segments, up to 64 KB each.
enum class Link { Loopback, Veth };
void PrintTo(Link link, std::ostream* out) { *out << (link == Link::Veth ? "veth" : "loopback"); }

class LiveCaptureToFile : public LiveOnLoopback, public ::testing::WithParamInterface<Link> {};

TEST_P(LiveCaptureToFile, TheFileHoldsTheFramesTcpdumpSaw) {
    // Both captures must number the frames alike.
    const livetest::OneProcessor pinned;
    ASSERT_TRUE(pinned.ok());
    std::unique_ptr<livetest::VethPeer> veth;
    if (GetParam() == Link::Veth) {
        veth = std::make_unique<livetest::VethPeer>("lvf0");
        ASSERT_TRUE(veth->ok()) << "could not make the veth pair";
    }
    const std::string device = veth ? veth->device() : "lo";
    const std::string host = veth ? livetest::VethPeer::NearAddress() : "127.0.0.1";
    const auto peer = [&veth](const std::vector<std::string>& argv) { return veth ? veth->Run(argv) : testsupport::Run(argv); };
    fs::create_directories(dir_ / "in");
    const fs::path large = LargeDicom(dir_.path());
    const std::string sample = (testsupport::SourceDir() / "samples/sample.dcm").string();
    testsupport::StoreScpProcess scp({"-od", (dir_ / "in").string()}, dir_ / "scp.log");
    ASSERT_TRUE(scp.ready());
    const std::string port = std::to_string(scp.port());
    const std::string filter = "tcp port " + port;
    Tcpdump tcpdump(device, filter, dir_ / "tcpdump.pcap", dir_ / "tcpdump.log");
    ASSERT_TRUE(tcpdump.running());
    Owner owner;
    livetest::Select(owner, device);
    owner.filter = filter;
    owner.outputPath = (dir_ / "ours.pcap").string();
    ASSERT_EQ(owner.OpenAdapter(), 1);
    ASSERT_TRUE(owner.StartThreads());
    EXPECT_EQ(peer({"echoscu", host, port}).exitCode, 0);
    const auto store = peer({"storescu", host, port, sample, sample, large.string()});
    EXPECT_EQ(store.exitCode, 0) << store.err;
    // Both read the kernel's buffer with a time-out of a second: wait until tcpdump's file holds
    // the last frame of both associations and ours has read as many frames.
    ASSERT_TRUE(livetest::WaitUntilClosed(dir_ / "tcpdump.pcap", 2));
    EXPECT_TRUE(livetest::WaitUntilRead(owner, livetest::PcapFrames(dir_ / "tcpdump.pcap")));
    owner.Stop();
    owner.WaitForThreads();
    tcpdump.Stop();
    EXPECT_EQ(owner.DroppedFrames(), 0u);

    const auto info = testsupport::Run({"capinfos", "-E", "-l", (dir_ / "ours.pcap").string()});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("encapsulation:  Ethernet"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("file hdr: 262144 bytes"), std::string::npos) << info.out;
    const std::string ours = Fields(dir_ / "ours.pcap");
    EXPECT_FALSE(ours.empty());
    EXPECT_EQ(ours, Fields(dir_ / "tcpdump.pcap"));
    // The bytes of every frame, the large store's payload included.
    const auto bytes = [](const fs::path& p) {
        const auto r = testsupport::Run({"tshark", "-r", p.string(), "-x"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    };
    const std::string ourBytes = bytes(dir_ / "ours.pcap");
    EXPECT_GT(ourBytes.size(), fs::file_size(large)) << "the large store is missing";
    EXPECT_TRUE(ourBytes == bytes(dir_ / "tcpdump.pcap")) << "the frames' bytes differ from tcpdump's";
}

INSTANTIATE_TEST_SUITE_P(OnEachLink, LiveCaptureToFile, ::testing::Values(Link::Loopback, Link::Veth),
                         [](const ::testing::TestParamInfo<Link>& info) { return ::testing::PrintToString(info.param); });

TEST_F(LiveOnLoopback, DynamicAnalyzeEndsAfterItsLastRoundWithEveryQueuedAssociationHandedOver) {
    fs::create_directories(dir_ / "in");
    testsupport::StoreScpProcess scp({"-od", (dir_ / "in").string()}, dir_ / "scp.log");
    ASSERT_TRUE(scp.ready());
    Owner owner;
    Select(owner);
    owner.filter = "tcp port " + std::to_string(scp.port());
    owner.dynamicAnalysis = 1;
    owner.maxWindows = 2;
    std::mutex mutex;
    std::vector<uint16_t> ports;
    owner.handOver = [&](std::vector<CCapturedAssociation*>&& associations) {
        std::lock_guard lock(mutex);
        for (CCapturedAssociation* a : associations) {
            ports.push_back(a->connection->requestorPort);
            FreeAssociationConnection(a);
            delete a;
        }
    };
    ASSERT_EQ(owner.OpenAdapter(), 1);
    ASSERT_TRUE(owner.StartThreads());
    Peers(static_cast<uint16_t>(scp.port()), 2);  // three associations
    for (int i = 0; i < 100 && owner.IsCapturing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(owner.IsCapturing()) << "the capture did not end after its second round";
    owner.WaitForThreads();
    std::lock_guard lock(mutex);
    EXPECT_EQ(ports.size(), 2u);
}

TEST_F(LiveOnLoopback, HandedOverCommandsOfALargeStoreMatchTshark) {
    fs::create_directories(dir_ / "in");
    const fs::path large = LargeDicom(dir_.path());
    testsupport::StoreScpProcess scp({"-od", (dir_ / "in").string()}, dir_ / "scp.log");
    ASSERT_TRUE(scp.ready());
    const std::string filter = "tcp port " + std::to_string(scp.port());
    Tcpdump tcpdump("lo", filter, dir_ / "tcpdump.pcap", dir_ / "tcpdump.log");
    ASSERT_TRUE(tcpdump.running());
    Owner owner;
    Select(owner);
    owner.filter = filter;
    owner.dynamicAnalysis = 1;
    owner.maxWindows = 2;
    std::mutex mutex;
    std::vector<std::vector<captest::CommandRow>> ours;
    std::vector<uint32_t> pixelLengths;
    owner.handOver = [&](std::vector<CCapturedAssociation*>&& associations) {
        std::lock_guard lock(mutex);
        for (CCapturedAssociation* a : associations) {
            ours.emplace_back();
            for (DimseMessage* m = a->messages; m != nullptr; m = m->next) {
                const uint16_t field = captest::U16Of(m->commandSet, 0x0100);
                ours.back().emplace_back(field, captest::U16Of(m->commandSet, (field & 0x8000) ? 0x0120 : 0x0110));
                DcmElemNode* pixels = nullptr;
                if (m->dataSet != nullptr && DcmFindElemNode(m->dataSet, nullptr, 0x7FE0, 0x0010, &pixels) == 0)
                    pixelLengths.push_back(pixels->valueLength);
            }
            DcmFreeMessageList(a->messages);
            FreePduList(&a->pdus);
            FreeAssociationConnection(a);
            delete a;
        }
    };
    ASSERT_EQ(owner.OpenAdapter(), 1);
    ASSERT_TRUE(owner.StartThreads());
    const std::string port = std::to_string(scp.port());
    EXPECT_EQ(testsupport::Run({"echoscu", "127.0.0.1", port}).exitCode, 0);
    const auto store = testsupport::Run({"storescu", "127.0.0.1", port, large.string()});
    EXPECT_EQ(store.exitCode, 0) << store.err;
    for (int i = 0; i < 200 && owner.IsCapturing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(owner.IsCapturing()) << "the capture did not end after its second round";
    owner.WaitForThreads();
    EXPECT_TRUE(livetest::WaitUntilClosed(dir_ / "tcpdump.pcap", 2));
    tcpdump.Stop();

    std::lock_guard lock(mutex);
    const std::vector<std::vector<captest::CommandRow>> expected =
        captest::TsharkCommands((dir_ / "tcpdump.pcap").string(), static_cast<uint16_t>(scp.port()));
    ASSERT_EQ(ours.size(), 2u);
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(ours[0], expected[0]);
    // tshark leaves the response after the large data set undecoded ("Command"): what it
    // decoded comes first, and storescu's request and its response are both there.
    ASSERT_GE(ours[1].size(), expected[1].size());
    EXPECT_TRUE(std::equal(expected[1].begin(), expected[1].end(), ours[1].begin()));
    EXPECT_EQ(ours[1], (std::vector<captest::CommandRow>{{0x0001, 1}, {0x8001, 1}}));
    EXPECT_EQ(pixelLengths, std::vector<uint32_t>{1024u * 1536u * 2u});
}

TEST_F(LiveOnLoopback, AFullDiskEndsTheCaptureWithAnErrorAndKeepsTheWholeFramesWritten) {
    fs::create_directories(dir_ / "in");
    const fs::path small = dir_ / "small";
    fs::create_directories(small);
    ASSERT_EQ(mount("tmpfs", small.c_str(), "tmpfs", 0, "size=256k"), 0) << std::strerror(errno);
    const fs::path large = LargeDicom(dir_.path());
    testsupport::StoreScpProcess scp({"-od", (dir_ / "in").string()}, dir_ / "scp.log");
    ASSERT_TRUE(scp.ready());
    const std::string filter = "tcp port " + std::to_string(scp.port());
    Tcpdump tcpdump("lo", filter, dir_ / "tcpdump.pcap", dir_ / "tcpdump.log");
    ASSERT_TRUE(tcpdump.running());
    StatusOwner owner;
    Select(owner);
    owner.filter = filter;
    owner.ownerWindow = true;
    owner.captureStatusId = 1175;
    const fs::path out = small / "ours.pcap";
    owner.outputPath = out.string();
    ASSERT_EQ(owner.OpenAdapter(), 1);
    ASSERT_TRUE(owner.StartThreads());
    const std::string port = std::to_string(scp.port());
    // Two small associations, the second once the capture has read every frame of the first
    // (which the kernel hands over after its read time-out of a second), so the first is written
    // as whole frames; then a store far larger than the file system.
    EXPECT_EQ(testsupport::Run({"echoscu", "127.0.0.1", port}).exitCode, 0);
    ASSERT_TRUE(livetest::WaitUntilClosed(dir_ / "tcpdump.pcap", 1));
    EXPECT_TRUE(livetest::WaitUntilRead(owner, livetest::PcapFrames(dir_ / "tcpdump.pcap")));
    EXPECT_EQ(testsupport::Run({"echoscu", "127.0.0.1", port}).exitCode, 0);
    const auto store = testsupport::Run({"storescu", "127.0.0.1", port, large.string()});
    EXPECT_EQ(store.exitCode, 0) << store.err;
    // Ends on the write error; the bound only guards against a hang.
    for (int i = 0; i < 6000 && owner.IsCapturing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(owner.IsCapturing()) << "the capture did not end when the disk was full";
    owner.WaitForThreads();
    EXPECT_TRUE(livetest::WaitUntilClosed(dir_ / "tcpdump.pcap", 3));
    tcpdump.Stop();

    const std::vector<std::string> lines = owner.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Error writing output file: " + std::string(std::strerror(ENOSPC)));
    // Only the capture file is left, and it reads to its end: the frames before the failure,
    // the same as the first ones tcpdump saw.
    std::vector<fs::path> left;
    for (const auto& e : fs::directory_iterator(small)) left.push_back(e.path());
    EXPECT_EQ(left, std::vector<fs::path>{out});
    const auto info = testsupport::Run({"capinfos", "-c", out.string()});
    EXPECT_EQ(info.exitCode, 0) << info.out << info.err;
    const std::string ours = Fields(out), theirs = Fields(dir_ / "tcpdump.pcap");
    EXPECT_FALSE(ours.empty());
    EXPECT_LT(ours.size(), theirs.size());
    EXPECT_EQ(theirs.substr(0, ours.size()), ours);
    // Every whole frame that reached the disk is kept: the file falls short of the file
    // system's size by less than the frame that did not fit (at most 64 KB on loopback) and a
    // block. (It used to be cut back to the last flush, the first echo's frames.)
    struct statvfs room {};
    ASSERT_EQ(statvfs(small.c_str(), &room), 0);
    const uint64_t capacity = uint64_t{room.f_blocks} * room.f_frsize;
    EXPECT_GT(fs::file_size(out) + 65536 + 16 + room.f_frsize, capacity) << fs::file_size(out) << " of " << capacity;
    EXPECT_EQ(umount2(small.c_str(), MNT_DETACH), 0);
}

// The capture file is flushed on time, not only when a next frame comes: once the traffic goes
// quiet, the file under its hidden temporary name (what a crash leaves) holds every frame read
// while the capture still runs, with and without Dynamic Analyze. (It used to hold the frames up
// to the last flush until a next frame came.) The file is read until it holds them, with a
// bound far beyond the flush timer's second, which only guards against a hang.
TEST_F(LiveOnLoopback, TheFileOnDiskHoldsEveryFrameReadSoonAfterTheTrafficGoesQuiet) {
    for (const int32_t dynamic : {0, 1}) {
        SCOPED_TRACE(dynamic != 0 ? "dynamic" : "to a file");
        const fs::path folder = dir_ / ("quiet" + std::to_string(dynamic));
        fs::create_directories(folder / "in");
        testsupport::StoreScpProcess scp({"-od", (folder / "in").string()}, folder / "scp.log");
        ASSERT_TRUE(scp.ready());
        const std::string port = std::to_string(scp.port());
        const std::string filter = "tcp port " + port;
        Tcpdump tcpdump("lo", filter, folder / "tcpdump.pcap", folder / "tcpdump.log");
        ASSERT_TRUE(tcpdump.running());
        Owner owner;
        Select(owner);
        owner.filter = filter;
        owner.outputPath = (folder / "ours.pcap").string();
        owner.dynamicAnalysis = dynamic;
        owner.maxWindows = 100;
        owner.handOver = [](std::vector<CCapturedAssociation*>&& associations) {
            for (CCapturedAssociation* a : associations) {
                FreeAssociationConnection(a);
                delete a;
            }
        };
        ASSERT_EQ(owner.OpenAdapter(), 1);
        ASSERT_TRUE(owner.StartThreads());
        EXPECT_EQ(testsupport::Run({"echoscu", "127.0.0.1", port}).exitCode, 0);
        ASSERT_TRUE(livetest::WaitUntilClosed(folder / "tcpdump.pcap", 1));
        const uint64_t frames = livetest::PcapFrames(folder / "tcpdump.pcap");
        ASSERT_TRUE(livetest::WaitUntilRead(owner, frames));
        fs::path hidden;
        for (const auto& e : fs::directory_iterator(folder)) {
            if (e.path().filename().string().rfind(".ours.pcap.", 0) == 0) hidden = e.path();
        }
        ASSERT_FALSE(hidden.empty()) << "no hidden capture file";
        uint64_t onDisk = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while ((onDisk = livetest::PcapFrames(hidden)) < frames && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(onDisk, frames);
        EXPECT_TRUE(owner.IsCapturing());
        owner.Stop();
        owner.WaitForThreads();
        tcpdump.Stop();
    }
}

// The frame at which a capture with a buffer limit of `limit` bytes queues the pending
// connections, from a capture of the same traffic: the first multiple of 8000 frames at which
// the stored segments (TCP header and payload of every frame that carries payload; a copy of a
// segment already held, a retransmission, adds nothing) exceed the limit; with the bytes stored
// by then. {0, 0} when the capture never gets there.
struct BufferLimitPoint {
    uint64_t frame = 0;
    uint64_t bytes = 0;
};
BufferLimitPoint PredictBufferLimit(const fs::path& capture, uint64_t limit) {
    const auto r = testsupport::Run({"tshark", "-r", capture.string(), "-T", "fields", "-e", "tcp.srcport", "-e", "tcp.seq_raw",
                                     "-e", "tcp.hdr_len", "-e", "tcp.len"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    uint64_t frame = 0, bytes = 0;
    std::set<std::tuple<uint32_t, uint32_t, uint32_t>> held;  // source port, sequence number, length
    while (std::getline(lines, line)) {
        ++frame;
        uint32_t port = 0, seq = 0, header = 0, payload = 0;
        std::istringstream(line) >> port >> seq >> header >> payload;
        if (payload > 0 && held.emplace(port, seq, payload).second) bytes += header + payload;
        if (frame % 8000 == 0 && bytes > limit) return {frame, bytes};
    }
    return {};
}

// The frames of a capture as lines of Fields.
std::vector<std::string> FrameLines(const fs::path& capture) {
    std::istringstream lines(Fields(capture));
    std::vector<std::string> frames;
    for (std::string line; std::getline(lines, line);) frames.push_back(line);
    return frames;
}

// The lines, sorted.
std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

class LiveOnVeth : public LiveOnLoopback {
protected:
    void SetUp() override {
        LiveOnLoopback::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        veth_ = std::make_unique<livetest::VethPeer>("lvb0", true);
        ASSERT_TRUE(veth_->ok()) << "could not make the veth pair";
    }
    void TearDown() override { veth_.reset(); }
    std::unique_ptr<livetest::VethPeer> veth_;
};

TEST_F(LiveOnVeth, TheBufferLimitQueuesAnUnfinishedAssociationAtTheFirstMultipleOf8000FramesAboveIt) {
    fs::create_directories(dir_ / "in");
    // 20 MB of pixels: far more than 8000 frames of at most one segment each.
    const fs::path large = LargeDicom(dir_.path(), 2560, 4096);
    testsupport::StoreScpProcess scp({"-od", (dir_ / "in").string()}, dir_ / "scp.log");
    ASSERT_TRUE(scp.ready());
    const std::string filter = "tcp port " + std::to_string(scp.port());
    Tcpdump tcpdump(veth_->device(), filter, dir_ / "tcpdump.pcap", dir_ / "tcpdump.log");
    ASSERT_TRUE(tcpdump.running());
    Owner owner;
    livetest::Select(owner, veth_->device());
    owner.filter = filter;
    owner.outputPath = (dir_ / "ours.pcap").string();
    owner.dynamicAnalysis = 1;
    owner.maxBufferMb = 1;
    owner.maxWindows = 1;  // the queueing at the limit is the capture's only round
    struct Handed {
        uint16_t requestorPort = 0;
        uint64_t bytes = 0;
        double lastFrame = 0;
        bool hasPdus = false;
        std::string errors;
    };
    std::mutex mutex;
    std::vector<Handed> handed;
    owner.handOver = [&](std::vector<CCapturedAssociation*>&& associations) {
        std::lock_guard lock(mutex);
        for (CCapturedAssociation* a : associations) {
            Handed h;
            h.requestorPort = a->connection->requestorPort;
            h.hasPdus = a->pdus != nullptr;
            h.errors = a->errors;
            TcpConnectionArray one;
            one.push_back(a->connection);
            h.bytes = CCaptureReader::GetBufferedBytes(one);
            for (const TcpSegment* chain : {a->connection->requestorChain, a->connection->acceptorChain})
                for (const TcpSegment* s = chain; s != nullptr; s = s->next) h.lastFrame = std::max(h.lastFrame, s->frameKey);
            handed.push_back(h);
            FreeAssociationConnection(a);
            delete a;
        }
    };
    ASSERT_EQ(owner.OpenAdapter(), 1);
    ASSERT_TRUE(owner.StartThreads());
    const auto store = veth_->Run({"storescu", livetest::VethPeer::NearAddress(), std::to_string(scp.port()), large.string()});
    EXPECT_EQ(store.exitCode, 0) << store.err;
    for (int i = 0; i < 100 && owner.IsCapturing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(owner.IsCapturing()) << "the capture did not end after its round at the buffer limit";
    owner.WaitForThreads();
    EXPECT_TRUE(livetest::WaitUntilClosed(dir_ / "tcpdump.pcap", 1));
    tcpdump.Stop();

    const BufferLimitPoint point = PredictBufferLimit(dir_ / "tcpdump.pcap", 1048576);
    ASSERT_GT(point.frame, 0u) << "the store did not reach the buffer limit at a multiple of 8000 frames";
    const std::vector<std::string> theirs = FrameLines(dir_ / "tcpdump.pcap");
    ASSERT_GT(theirs.size(), point.frame) << "the association had finished by frame " << point.frame;
    // The capture stopped after the frame that passed the limit, and its file holds every frame
    // it read (the ones after that too); up to it, tcpdump's first ones. Two frames that reach
    // the two captures at the same moment on two processors may come in either order, so the
    // frames are compared as sets, and tcpdump's frame after the limit may stand in for its last
    // one before.
    const std::vector<std::string> all = FrameLines(dir_ / "ours.pcap");
    EXPECT_EQ(all.size(), owner.CapturedFrames());
    ASSERT_GE(all.size(), point.frame);
    const auto limit = static_cast<std::ptrdiff_t>(point.frame);
    const std::vector<std::string> ours = Sorted({all.begin(), all.begin() + limit});
    std::vector<std::string> swapped(theirs.begin(), theirs.begin() + limit);
    swapped.back() = theirs[point.frame];
    EXPECT_TRUE(ours == Sorted({theirs.begin(), theirs.begin() + limit}) || ours == Sorted(swapped))
        << "our capture is not tcpdump's first " << point.frame << " frames";
    EXPECT_EQ(owner.DroppedFrames(), 0u);
    // The one association was handed over unfinished, holding what the frames up to the limit
    // stored: the same rule over our own capture's frames.
    const BufferLimitPoint fed = PredictBufferLimit(dir_ / "ours.pcap", 1048576);
    EXPECT_EQ(fed.frame, point.frame);
    std::lock_guard lock(mutex);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_TRUE(handed[0].hasPdus);
    EXPECT_NE(handed[0].errors.find("The analysis buffer limit (MaxBufferSize, 1 MB) was reached at pack number " +
                                    std::to_string(point.frame) + " while the association was still open"),
              std::string::npos)
        << handed[0].errors;
    EXPECT_NE(handed[0].requestorPort, scp.port());
    EXPECT_EQ(handed[0].bytes, fed.bytes);
    EXPECT_LE(handed[0].lastFrame, static_cast<double>(point.frame));
    EXPECT_GT(handed[0].lastFrame, static_cast<double>(point.frame - 8000));
}

// Three stores at once pass a buffer limit that is not the capture's last round: each association
// is handed over once, from its association request on, and the ones the limit cut say so and
// where; the rest of their frames is not handed over as a second piece.
TEST_F(LiveOnVeth, AnAssociationTheBufferLimitCutsIsHandedOverOnceWithARemark) {
    const fs::path large = LargeDicom(dir_.path(), 2560, 2048);  // 10 MB of pixels
    testsupport::StoreScpProcess scp({"--ignore", "--fork"}, dir_ / "scp.log");
    ASSERT_TRUE(scp.ready());
    if (CEventLog::GetInstance() == nullptr) CEventLog::CreateInstance();
    CEventLog::GetInstance()->Configure((dir_ / "events.log").string(), "", EventLogError | EventLogInformation, 0);
    struct Handed {
        uint16_t requestorPort = 0;
        int firstPdu = 0;
        std::string errors;
    };
    std::vector<Handed> handed;
    {
        Owner owner;
        livetest::Select(owner, veth_->device());
        owner.filter = "tcp port " + std::to_string(scp.port());
        owner.dynamicAnalysis = 1;
        owner.maxBufferMb = 4;
        owner.maxWindows = 100;
        std::mutex mutex;
        owner.handOver = [&](std::vector<CCapturedAssociation*>&& associations) {
            std::lock_guard lock(mutex);
            for (CCapturedAssociation* a : associations) {
                handed.push_back({a->connection->requestorPort, a->pdus != nullptr ? a->pdus->pduType : 0, a->errors});
                FreeAssociationConnection(a);
                delete a;
            }
        };
        ASSERT_EQ(owner.OpenAdapter(), 1);
        ASSERT_TRUE(owner.StartThreads());
        std::vector<std::unique_ptr<testsupport::ChildProcess>> stores;
        for (int i = 0; i < 3; ++i)
            stores.push_back(std::make_unique<testsupport::ChildProcess>(
                veth_->Far({"storescu", livetest::VethPeer::NearAddress(), std::to_string(scp.port()), large.string()}),
                dir_ / ("store" + std::to_string(i) + ".log")));
        for (auto& store : stores)
            for (int i = 0; i < 600 && store->Running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the last frames reach the capture
        owner.Stop();
        owner.WaitForThreads();
        EXPECT_EQ(owner.HandedOver(), 3u);
    }
    ASSERT_EQ(handed.size(), 3u);
    std::set<uint16_t> ports;
    size_t cut = 0;
    for (const Handed& h : handed) {
        ports.insert(h.requestorPort);
        EXPECT_EQ(h.firstPdu, 1) << "a piece without its association request: " << h.errors;
        if (h.errors.find("The analysis buffer limit (MaxBufferSize, 4 MB) was reached at pack number ") != std::string::npos) ++cut;
    }
    EXPECT_EQ(ports.size(), 3u);
    EXPECT_GE(cut, 1u);
    EXPECT_NE(testsupport::ReadFile(dir_ / "events.log").find(", 3 association(s) handed over."), std::string::npos)
        << testsupport::ReadFile(dir_ / "events.log");
}

TEST_F(LiveOnVeth, AnAdapterGoneMidCaptureEndsItWithTheReasonAndAReadableFile) {
    testsupport::StoreScpProcess scp({"-od", dir_.path().string()}, dir_ / "scp.log");
    ASSERT_TRUE(scp.ready());
    StatusOwner owner;
    livetest::Select(owner, veth_->device());
    owner.ownerWindow = true;
    owner.captureStatusId = 1;
    owner.filter = "tcp port " + std::to_string(scp.port());
    owner.outputPath = (dir_ / "ours.pcap").string();
    owner.dynamicAnalysis = 1;
    owner.maxWindows = 10;  // the echo's round does not end the capture
    std::atomic<int> handed = 0;
    owner.handOver = [&handed](std::vector<CCapturedAssociation*>&& associations) {
        handed += static_cast<int>(associations.size());
        for (CCapturedAssociation* a : associations) {
            FreeAssociationConnection(a);
            delete a;
        }
    };
    ASSERT_EQ(owner.OpenAdapter(), 1);
    ASSERT_TRUE(owner.StartThreads());
    const auto echo = veth_->Run({"echoscu", livetest::VethPeer::NearAddress(), std::to_string(scp.port())});
    EXPECT_EQ(echo.exitCode, 0) << echo.err;
    // The echo's connection closed in our capture: its frames were read.
    for (int i = 0; i < 600 && handed.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(handed.load(), 1) << "the echo's association was not handed over";
    ASSERT_TRUE(owner.IsCapturing()) << (owner.Lines().empty() ? "" : owner.Lines().back());
    ASSERT_TRUE(veth_->Remove());
    // The capture ends by itself, without a Stop.
    for (int i = 0; i < 100 && owner.IsCapturing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(owner.IsCapturing()) << "the capture went on after its adapter was gone";
    owner.WaitForThreads();
    EXPECT_FALSE(owner.IsParsing());
    const auto lines = owner.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("Capture ended: ", 0), 0u) << lines.back();
    EXPECT_EQ(owner.KeepStatus(), 1);
    // The echo's frames, in a file tshark reads.
    const auto info = testsupport::Run({"capinfos", "-c", "-M", (dir_ / "ours.pcap").string()});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_GE(FrameLines(dir_ / "ours.pcap").size(), 8u) << info.out;  // two handshakes' worth at least
}

TEST_F(LiveOnLoopback, AdapterLinesOfAVethEndAgreeWithTheSystem) {
    // A veth pair in the private namespace: real MACs; the loopback has none.
    ASSERT_EQ(testsupport::Run({"ip", "link", "add", "lvt0", "type", "veth", "peer", "name", "lvt1"}).exitCode, 0);
    ASSERT_EQ(testsupport::Run({"ip", "addr", "add", "10.78.0.1/24", "dev", "lvt0"}).exitCode, 0);
    ASSERT_EQ(testsupport::Run({"ip", "link", "set", "lvt0", "mtu", "1400", "up"}).exitCode, 0);
    ASSERT_EQ(testsupport::Run({"ip", "link", "set", "lvt1", "up"}).exitCode, 0);
    const uint32_t address = (10u << 24) | (78u << 16) | 1u;
    const std::vector<std::string> lines = capture::AdapterLines(address, "lvt0");
    std::string mac = testsupport::ReadFile("/sys/class/net/lvt0/address");
    mac.erase(mac.find_last_not_of("\n") + 1);
    const std::string sysAddress = mac;
    for (char& c : mac) c = c == ':' ? '-' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto has = [&lines](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
    EXPECT_TRUE(has("MAC: " + mac + "\n")) << mac;
    EXPECT_TRUE(has("Maximum Transmission Unit: 1400\n"));
    EXPECT_TRUE(has("Administratively Enabled\n"));
    const auto show = testsupport::Run({"ip", "-s", "link", "show", "lvt0"});
    EXPECT_NE(show.out.find("link/ether " + sysAddress), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("mtu 1400"), std::string::npos);
    EXPECT_EQ(capture::AdapterLines((127u << 24) | 1u, "lo"), std::vector<std::string>{"Unable to find the adapter"});
    testsupport::Run({"ip", "link", "del", "lvt0"});
}

}  // namespace
