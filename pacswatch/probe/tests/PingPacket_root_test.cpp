// The bytes of the first ping request of a process, captured by tcpdump on the loopback interface
// of a network namespace of the test's own and read back by tshark: type 8, identifier 1 and
// sequence 1 stored least significant byte first, the send tick at offset 9 and serial 2 at
// offset 13, and a checksum tshark finds good. Needs root; skips otherwise.
#include "pacswatch/probe/CPingJob.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "testsupport/ChildProcess.h"
#include "testsupport/Oracle.h"

namespace {

using testsupport::Ip;

// tcpdump writing ICMP on lo into a file until it is stopped.
class Capture {
public:
    Capture(const std::string& file, const std::filesystem::path& log)
        : file_(file),
          tcpdump_(std::make_unique<testsupport::ChildProcess>(
              std::vector<std::string>{"tcpdump", "-i", "lo", "--immediate-mode", "-U", "-w", file, "icmp"}, log)) {
        listening_ = tcpdump_->WaitForLog("listening on", std::chrono::seconds(30));
    }
    bool listening() const { return listening_; }
    // Once frames came and the file has stopped growing (bounded), so that the last are in it.
    void Stop() {
        std::uintmax_t last = 0;
        for (int steady = 0, rounds = 0; steady < 4 && rounds < 200; ++rounds) {
            std::error_code error;
            const std::uintmax_t size = std::filesystem::file_size(file_, error);
            steady = size > 24 && size == last ? steady + 1 : 0;  // 24: the file header alone
            last = size;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        tcpdump_.reset();
    }

private:
    std::filesystem::path file_;
    std::unique_ptr<testsupport::ChildProcess> tcpdump_;
    bool listening_ = false;
};

TEST(PingPacketRootTest, FirstRawRequestOnTheWire) {
    if (!testsupport::IsRoot() || ::unshare(CLONE_NEWNET) != 0) GTEST_SKIP() << "needs root to make a network namespace";
    ASSERT_TRUE(testsupport::RequireTool("tcpdump"));
    ASSERT_TRUE(testsupport::RequireTool("tshark"));
    ASSERT_TRUE(Ip({"link", "set", "lo", "up"}));
    std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "1 0";  // raw sockets only

    testsupport::TempDir dir;
    const std::string file = (dir / "ping.pcap").string();
    Capture capture(file, dir / "tcpdump.log");
    ASSERT_TRUE(capture.listening()) << testsupport::ReadFile(dir / "tcpdump.log");
    CPingJob job;  // the first of the process
    job.host = "127.0.0.1";
    job.attempts = 1;
    job.timeout = 2;
    job.socketKind = IcmpSocketKind::Raw;
    const CProbeResult result = job.Probe();
    EXPECT_EQ(result.received, 1u);
    capture.Stop();

    const testsupport::CommandResult r = testsupport::Run(
        {"tshark", "-r", file, "-Y", "icmp.type == 8", "-T", "fields", "-e", "icmp.code",
         "-e", "icmp.ident_le", "-e", "icmp.seq_le", "-e", "icmp.checksum.status", "-e", "data.data"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::istringstream lines(r.out);
    std::string first;
    ASSERT_TRUE(std::getline(lines, first)) << r.out << testsupport::ReadFile(dir / "tcpdump.log")
                                            << testsupport::Run({"tshark", "-r", file}).out;
    std::istringstream fields(first);
    std::string code, identifier, sequence, checksum, data;
    std::getline(fields, code, '\t');
    std::getline(fields, identifier, '\t');
    std::getline(fields, sequence, '\t');
    std::getline(fields, checksum, '\t');
    std::getline(fields, data, '\t');
    EXPECT_EQ(code, "0");
    EXPECT_EQ(identifier, "1");
    EXPECT_EQ(sequence, "1");
    EXPECT_EQ(checksum, "1");  // good
    // The ICMP data starts at offset 8: one zero byte, the send tick (4 bytes), the serial (8 bytes).
    ASSERT_GE(data.size(), 26u) << data;
    EXPECT_EQ(data.substr(0, 2), "00");
    EXPECT_EQ(data.substr(10, 16), "0200000000000000");
}

}  // namespace
