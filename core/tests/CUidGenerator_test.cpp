/*
 * Checks the cleaning of UID roots, the choice of a machine part, and the generation of unique
 * identifiers. A UID is joined from root, machine part, process id, second and a counter within
 * that second. The plain tests call the static helpers with their own inputs, while the fixture
 * sets a known root and a clock driven by g_now, so that whole UIDs can be predicted. Root, clock
 * and counter are shared by the process, which is why the fixture moves to a new second for each
 * test and resets root and clock afterwards.
 */
#include "core/CUidGenerator.h"

#include "testsupport/Oracle.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Characters other than digits and dots go first, then empty parts and leading zeros. " 1..02.x3.
// " thus becomes "1..02.3." and then "1.2.3". A part made of zeros keeps one, so "00.000.1" gives
// "0.0.1", and "1a2" closes up to "12".
TEST(UidGenerator, CleanRoot) {
    const std::pair<const char*, const char*> cases[] = {
        {" 1..02.x3. ", "1.2.3"},
        {"0.010", "0.10"},
        {" 1.2.840..10008. ", "1.2.840.10008"},
        {"abc", ""},
        {"", ""},
        {"...", ""},
        {"..5", "5"},
        {"00.000.1", "0.0.1"},
        {"1. .2", "1.2"},
        {"1a2", "12"},
        {"1.2.3", "1.2.3"},
        {"7.", "7"},
    };
    for (const auto& [in, expected] : cases) {
        std::string text = in;
        CUidGenerator::CleanRoot(text);
        EXPECT_EQ(text, expected) << '"' << in << '"';
    }
}

TEST(UidGenerator, MachinePartFromAddress) {
    using A = std::array<uint8_t, 6>;
    // Each byte is written in decimal and the results are joined without padding: 0, 12, 41, 171,
    // 205, 239. Leading zeros of the joined text are dropped, since a UID part may not start with
    // one, but an address of zeros keeps a single 0.
    EXPECT_EQ(CUidGenerator::MachinePartFromAddress(A{0x00, 0x0C, 0x29, 0xAB, 0xCD, 0xEF}),
              "1241171205239");
    EXPECT_EQ(CUidGenerator::MachinePartFromAddress(A{0, 0, 0, 0, 0, 5}), "5");
    EXPECT_EQ(CUidGenerator::MachinePartFromAddress(A{0, 0, 0, 0, 0, 0}), "0");
    EXPECT_EQ(CUidGenerator::MachinePartFromAddress(A{255, 255, 255, 255, 255, 255}),
              "255255255255255255");
}

TEST(UidGenerator, MachinePartSkipsVirtualAdaptersThenUsesTheMachineId) {
    testsupport::TempDir dir;
    const fs::path net = dir / "net";
    // Builds one entry of a network folder: a file with the address and, for a physical adapter,
    // something named device.
    auto adapter = [&](const char* name, const char* address, bool device) {
        fs::create_directories(net / name);
        testsupport::WriteFile(net / name / "address", std::string(address) + "\n");
        if (device) fs::create_directory(net / name / "device");
    };
    // Has a device entry here, so it is the zero address alone that rules it out.
    adapter("lo", "00:00:00:00:00:00", true);
    adapter("br0", "02:42:ac:11:00:02", false);   // virtual: no device
    adapter("eth0", "00:00:00:00:00:00", true);   // no address
    adapter("ib0", "80:00:00:48:fe:80:00:00", true);  // not an Ethernet address
    adapter("eth1", "00:0c:29:ab:cd:ef", true);
    adapter("eth2", "00:0c:29:00:00:01", true);
    const fs::path id = dir / "machine-id";
    testsupport::WriteFile(id, "3d1219c7c4c5404aaa1f6d2a48adfda4\n");

    const fs::path none = dir / "none";
    // Two adapters qualify, and the answer has to be that of eth1 in whatever order the folder is
    // listed. The machine id is not consulted while an adapter is usable.
    EXPECT_EQ(CUidGenerator::FindMachinePart(net, {none, id}, "host"), "1241171205239");
    fs::remove_all(net / "eth1");
    fs::remove_all(net / "eth2");
    // The first 12 hex digits of the machine id are read as one 48-bit number: 3d1219c7c4c5 is
    // 67147951228101. The missing file ahead of it in the list is passed over.
    EXPECT_EQ(CUidGenerator::FindMachinePart(net, {none, id}, "host"), "67147951228101");
    EXPECT_EQ(CUidGenerator::FindMachinePart(none, {id}, "host"), "67147951228101");
    testsupport::WriteFile(id, "not-hex-at-all-here\n");
    // Last resort: the low 48 bits of the 64-bit FNV-1a hash of the host name.
    EXPECT_EQ(CUidGenerator::FindMachinePart(net, {id, none}, "host"), "273557182434671");
    // With no adapter, no id and no host name there is nothing to build on, and the result is
    // empty.
    EXPECT_EQ(CUidGenerator::FindMachinePart(net, {id, none}, ""), "");

    EXPECT_FALSE(CUidGenerator::FindMachinePart().empty());
}

int64_t g_now = 0;
int64_t FakeClock() { return g_now; }

class UidGenerateTest : public ::testing::Test {
protected:
    void SetUp() override {
        CUidGenerator::CreateInstance();
        CUidGenerator::SetRoot("1.2.3");
        // A second no earlier test has used: the counter starts afresh.
        static int64_t fresh = static_cast<int64_t>(std::time(nullptr)) + 1000;
        // Each test has to move forward, because the generator holds on to its last second when
        // the clock goes back. The step of 1000 is far more than the one second by which a test
        // advances g_now.
        fresh += 1000;
        g_now = fresh;
        CUidGenerator::SetClock(FakeClock);
        // The process id is read here, so the prefix describes the process that runs the fixture
        // and not a forked child.
        prefix = "1.2.3." + CUidGenerator::FindMachinePart() + "." + std::to_string(getpid()) + ".";
    }
    void TearDown() override {
        CUidGenerator::SetClock(nullptr);
        CUidGenerator::SetRoot("2.3.841.10009");
        CUidGenerator::DestroyInstance();
    }
    std::string prefix;
};

TEST_F(UidGenerateTest, CounterRestartsInEveryNewSecond) {
    const std::string t = std::to_string(g_now);
    EXPECT_EQ(CUidGenerator::Generate(), prefix + t + ".1");
    EXPECT_EQ(CUidGenerator::Generate(), prefix + t + ".2");
    ++g_now;
    const std::string t1 = std::to_string(g_now);
    EXPECT_EQ(CUidGenerator::Generate(), prefix + t1 + ".1");
    // The clock now stands four seconds before the first UID. Going back to that second could
    // repeat numbers already given out, so the later second stays and its counter goes from 1 to
    // 2.
    g_now -= 5;  // a clock that goes back keeps the last second and counts on
    EXPECT_EQ(CUidGenerator::Generate(), prefix + t1 + ".2");

    // A root without digits is empty: the UID starts with the machine part.
    CUidGenerator::SetRoot("abc");
    EXPECT_EQ(CUidGenerator::GetRoot(), "");
    // The first six characters, "1.2.3.", are the old root with its dot. The counter reaches 3, so
    // a change of root does not restart it.
    EXPECT_EQ(CUidGenerator::Generate(), prefix.substr(6) + t1 + ".3");
    CUidGenerator::SetRoot(" 1.2.840..10008. ");
    EXPECT_EQ(CUidGenerator::GetRoot(), "1.2.840.10008");
}

TEST_F(UidGenerateTest, UidsAreWellFormedAndNeverLongerThan64) {
    // Each part is either a single 0 or a number without a leading zero, and parts are joined by
    // single dots.
    const std::regex wellFormed("(0|[1-9][0-9]*)(\\.(0|[1-9][0-9]*))*");
    const std::string uid = CUidGenerator::Generate();
    EXPECT_TRUE(std::regex_match(uid, wellFormed)) << uid;
    EXPECT_LE(uid.size(), 64u);

    CUidGenerator::SetRoot("1.2.840.10008.999999999999999999999999999999999");
    EXPECT_EQ(CUidGenerator::Generate(), "");  // too long is a failure, not a UID
}

TEST_F(UidGenerateTest, ConcurrentCallersGetDistinctUids) {
    constexpr int kThreads = 8, kEach = 300;
    // Sized before the threads start, so each thread fills its own inner vector and no lock is
    // needed in the test.
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kEach; ++i) made[t].push_back(CUidGenerator::Generate());
        });
    for (auto& th : threads) th.join();
    std::set<std::string> all;
    for (const auto& list : made) all.insert(list.begin(), list.end());
    // The clock stands still, so all 2400 UIDs fall in one second and only the counter separates
    // them. A failed call would give an empty string, and a second one would lower the count.
    EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(UidGenerateTest, ProcessesStartedInTheSameSecondDiffer) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The fork comes before either side generates, so both begin with the same last second and
    // counter.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {  // same counter state, same clock: only the process tells them apart
        const std::string uid = CUidGenerator::Generate();
        const ssize_t n = write(fds[1], uid.data(), uid.size());
        // Leaves without running the exit handlers and buffered output inherited from the test
        // program.
        _exit(n == static_cast<ssize_t>(uid.size()) ? 0 : 1);
    }
    // The read loop ends only when every write end is closed, so the parent has to give up its own
    // copy first.
    close(fds[1]);
    const std::string mine = CUidGenerator::Generate();
    std::string theirs;
    char buffer[128];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) theirs.append(buffer, n);
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_FALSE(mine.empty());
    // Cuts from the last dot but one, which leaves ".second.count". These tails must be equal, or
    // the UIDs might differ for a reason other than the process id.
    EXPECT_EQ(mine.substr(mine.rfind('.', mine.rfind('.') - 1)),
              theirs.substr(theirs.rfind('.', theirs.rfind('.') - 1)));  // same second and count
    EXPECT_NE(mine, theirs);
}

// Creation is not counted: a second CreateInstance returns the same object, and one
// DestroyInstance ends it. The first line needs a process in which no instance is left over.
TEST(UidGenerator, Instance) {
    EXPECT_EQ(CUidGenerator::GetInstance(), nullptr);
    CUidGenerator* made = CUidGenerator::CreateInstance();
    EXPECT_EQ(CUidGenerator::CreateInstance(), made);
    EXPECT_EQ(CUidGenerator::GetInstance(), made);
    CUidGenerator::DestroyInstance();
    EXPECT_EQ(CUidGenerator::GetInstance(), nullptr);
}

}  // namespace
