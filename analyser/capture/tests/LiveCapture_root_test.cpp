// Live capture on a real interface: a private network namespace's loopback, with storescp,
// echoscu and storescu as peers, while tcpdump captures the same interface with the same filter.
// The capture file must hold the frames tcpdump saw; Dynamic Analyze must hand over the
// associations and end by itself after its last round, with the commands of a several-MB store
// as tshark reads them; a capture onto a full file system must end with the write error and leave
// a file of whole frames. Needs root; skips without it.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "CapturedTestSupport.h"
#include "analyser/capture/AdapterInfo.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/CWinpcapCapture.h"
#include "testsupport/Oracle.h"
#include "testsupport/StoreScp.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

class Owner : public CWinpcapCapture {
public:
    ~Owner() override {
        Stop();
        WaitForThreads();
    }
    void OnCaptureStateChanged(int32_t) override {}
    void OnFilterApplied() override {}
    void ShowInterfaceInfo() override {}
    void OnCaptureStatus(uint32_t, std::string) override {}
};

// An owner that keeps every capture status line.
class StatusOwner : public Owner {
public:
    void OnCaptureStatus(uint32_t, std::string text) override {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(text));
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A copy of the sample enlarged to a 1024 x 1536 16-bit image (3 MB of pixel data).
fs::path LargeDicom(const fs::path& dir) {
    const fs::path file = dir / "large.dcm", pixels = dir / "pixels.raw";
    std::string raw(1024 * 1536 * 2, '\0');
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<char>((i * 7) % 251);
    testsupport::WriteFile(pixels, raw);
    fs::copy_file(testsupport::SourceDir() / "samples/sample.dcm", file);
    const auto r = testsupport::Run({"dcmodify", "-nb", "-m", "(0028,0010)=1024", "-m", "(0028,0011)=1536", "-mf",
                                     "(7fe0,0010)=" + pixels.string(), file.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    fs::remove(pixels);
    return file;
}

// tcpdump on an interface until Stop; waits until it listens.
class Tcpdump {
public:
    Tcpdump(const std::string& device, const std::string& filter, const fs::path& out, const fs::path& log) {
        const std::string path = testsupport::FindTool("tcpdump");
        std::vector<std::string> args = {path, "-i", device, "--immediate-mode", "-U", "-w", out.string(), filter};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 100 && pid_ > 0; ++i) {
            if (fs::exists(log) && testsupport::ReadFile(log).find("listening on") != std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Tcpdump() { Stop(); }
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGINT);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

std::string Fields(const fs::path& capture) {
    auto r = testsupport::Run({"tshark", "-r", capture.string(), "-T", "fields", "-e", "frame.len", "-e", "ip.src", "-e",
                               "tcp.srcport", "-e", "tcp.seq", "-e", "tcp.len"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

class LiveOnLoopback : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!testsupport::IsRoot()) return;
        // A private network namespace: its own loopback, nobody else's traffic; and a private
        // mount namespace whose /sys shows that network namespace's interfaces.
        namespaced_ = unshare(CLONE_NEWNET | CLONE_NEWNS) == 0 && mount("", "/", nullptr, MS_PRIVATE | MS_REC, nullptr) == 0 &&
                      mount("sysfs", "/sys", "sysfs", 0, nullptr) == 0 &&
                      testsupport::Run({"ip", "link", "set", "lo", "up"}).exitCode == 0;
    }
    void SetUp() override {
        if (!testsupport::IsRoot()) GTEST_SKIP() << "live capture needs root (a private network namespace and capture rights)";
        ASSERT_TRUE(namespaced_) << "could not make a private network namespace";
        captest::LoadVRSource();
    }
    // Opens `lo` with the filter; false when the library or the device is missing.
    static void Select(Owner& owner) {
        ASSERT_TRUE(owner.IsLibraryLoaded()) << "libpcap is not installed";
        owner.LoadDeviceList();
        owner.interfaceName = "lo";
        owner.ExchangeInterface(false);
        ASSERT_GE(owner.interfaceSelection, 0);
    }
    static void Peers(uint16_t port, int stores) {
        const std::string p = std::to_string(port);
        EXPECT_EQ(testsupport::Run({"echoscu", "127.0.0.1", p}).exitCode, 0);
        for (int i = 0; i < stores; ++i) {
            auto r = testsupport::Run({"storescu", "127.0.0.1", p, (testsupport::SourceDir() / "samples/sample.dcm").string(),
                                       (testsupport::SourceDir() / "samples/sample.dcm").string()});
            EXPECT_EQ(r.exitCode, 0) << r.err;
        }
    }
    static inline bool namespaced_ = false;
    testsupport::TempDir dir_;
};

TEST_F(LiveOnLoopback, TheCaptureFileHoldsTheFramesTcpdumpSaw) {
    fs::create_directories(dir_ / "in");
    testsupport::StoreScpProcess scp({"-od", (dir_ / "in").string()}, dir_ / "scp.log");
    ASSERT_TRUE(scp.ready());
    const std::string filter = "tcp port " + std::to_string(scp.port());
    Tcpdump tcpdump("lo", filter, dir_ / "tcpdump.pcap", dir_ / "tcpdump.log");
    ASSERT_TRUE(tcpdump.running());
    Owner owner;
    Select(owner);
    owner.filter = filter;
    owner.outputPath = (dir_ / "ours.pcap").string();
    ASSERT_EQ(owner.OpenAdapter(), 1);
    ASSERT_TRUE(owner.StartThreads());
    Peers(static_cast<uint16_t>(scp.port()), 2);
    // Both read the kernel's buffer with a time-out of a second: let them take the last frames.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    owner.Stop();
    owner.WaitForThreads();
    tcpdump.Stop();

    auto info = testsupport::Run({"capinfos", "-E", "-l", (dir_ / "ours.pcap").string()});
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("Ethernet"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("262144"), std::string::npos) << info.out;
    const std::string ours = Fields(dir_ / "ours.pcap");
    EXPECT_FALSE(ours.empty());
    EXPECT_EQ(ours, Fields(dir_ / "tcpdump.pcap"));
    // The bytes of every frame: headers and payload.
    auto bytes = [](const fs::path& p) {
        return testsupport::Run({"tshark", "-r", p.string(), "-T", "fields", "-e", "eth.src", "-e", "ip.id", "-e", "ip.checksum",
                                 "-e", "tcp.ack", "-e", "tcp.flags", "-e", "tcp.window_size_value", "-e", "tcp.checksum",
                                 "-e", "tcp.options", "-e", "tcp.payload"})
            .out;
    };
    EXPECT_TRUE(bytes(dir_ / "ours.pcap") == bytes(dir_ / "tcpdump.pcap"));
}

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
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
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
    // Two small associations a little over a second apart, so the first is flushed as whole
    // frames; then a store far larger than the file system.
    EXPECT_EQ(testsupport::Run({"echoscu", "127.0.0.1", port}).exitCode, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(testsupport::Run({"echoscu", "127.0.0.1", port}).exitCode, 0);
    const auto store = testsupport::Run({"storescu", "127.0.0.1", port, large.string()});
    EXPECT_EQ(store.exitCode, 0) << store.err;
    for (int i = 0; i < 100 && owner.IsCapturing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(owner.IsCapturing()) << "the capture did not end when the disk was full";
    owner.WaitForThreads();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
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
    EXPECT_EQ(umount2(small.c_str(), MNT_DETACH), 0);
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
