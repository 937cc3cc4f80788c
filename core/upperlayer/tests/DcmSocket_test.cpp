// The association socket against listeners on the loopback interface.
#include "core/upperlayer/DcmSocket.h"
#include "core/upperlayer/DcmStopSignal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/Listening.h"
#include "testsupport/Oracle.h"

namespace {

// A TCP listener on 127.0.0.1 with a free port.
class Listener {
public:
    // The port in the zero-initialised address stays 0, which makes the kernel choose a free one.
    // Since getsockname reads the choice back, parallel test runs do not collide on a fixed
    // number.
    explicit Listener(int backlog = 4) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(fd_, backlog), 0);
        socklen_t length = sizeof(address);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::string Port() const { return std::to_string(port_); }
    // Blocks until a connection is queued. The returned descriptor belongs to the caller, who has
    // to close it.
    int Accept() { return ::accept(fd_, nullptr, nullptr); }
    void CloseListening() {
        ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// The steady clock is not moved by changes to the system time, so the bounds checked in the tests
// hold even if the wall clock is adjusted.
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// A refused text yields an empty optional, not port 0 or a truncated number. The range is 1 to
// 65535 at both ends, and "000104" is refused although its value would be 104.
TEST(DcmSocketTest, PortTexts) {
    struct Case {
        const char* text;
        int expected;  // -1: refused
    } cases[] = {
        {"104", 104}, {"1", 1}, {"65535", 65535}, {"0", -1},       {"65536", -1},
        {"70000", -1}, {"000104", -1}, {"", -1},  {"http", 80}, {"no-such-service-here", -1},
    };
    for (const Case& c : cases) {
        const auto port = DcmSocket::ResolveService(c.text);
        if (c.expected < 0) {
            EXPECT_FALSE(port.has_value()) << c.text;
        } else {
            // The assertion has to stop the test here, because the next line dereferences the
            // optional. The text is appended so that a failure names its table row.
            ASSERT_TRUE(port.has_value()) << c.text;
            EXPECT_EQ(*port, c.expected) << c.text;
        }
    }
    EXPECT_FALSE(DcmSocket::ResolveService(nullptr).has_value());
}

// A literal address yields exactly one entry of its own family. "localhost" may resolve to one or
// several addresses depending on the machine, so that check asks only for a non-empty list.
TEST(DcmSocketTest, HostTexts) {
    auto v4 = DcmSocket::ResolveHost("127.0.0.1");
    ASSERT_EQ(v4.size(), 1u);
    EXPECT_EQ(v4[0].storage.ss_family, AF_INET);
    auto v6 = DcmSocket::ResolveHost("::1");
    ASSERT_EQ(v6.size(), 1u);
    EXPECT_EQ(v6[0].storage.ss_family, AF_INET6);
    EXPECT_FALSE(DcmSocket::ResolveHost("localhost").empty());
    EXPECT_TRUE(DcmSocket::ResolveHost("").empty());
    EXPECT_TRUE(DcmSocket::ResolveHost(std::string(128, 'a').c_str()).empty());
}

// Without a connection both calls return 0, which differs from the -1 of a failed transfer on a
// connected socket. Nothing is transferred, so the log files must not even be created, and Close
// still reports success.
TEST(DcmSocketTest, UnconnectedSocketSendsAndReceivesNothing) {
    testsupport::TempDir dir;
    DcmSocket socket;
    socket.sendLogPath = (dir / "sent.bin").string();
    socket.receiveLogPath = (dir / "received.bin").string();
    uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(socket.Send(bytes, 4), 0);
    EXPECT_EQ(socket.Receive(bytes, 4), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "sent.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir / "received.bin"));
    EXPECT_EQ(socket.Close(), 1);
}

TEST(DcmSocketTest, ExchangesBytesAndLogsThem) {
    testsupport::TempDir dir;
    Listener listener;
    // The count is compared with its value at the start, so sockets that are alive elsewhere do
    // not matter. The inner block ends the socket's life before the last check.
    const uint16_t before = DcmSocket::GetInstanceCount();
    {
        DcmSocket socket;
        EXPECT_EQ(DcmSocket::GetInstanceCount(), before + 1);
        socket.sendLogPath = (dir / "sent.bin").string();
        socket.receiveLogPath = (dir / "received.bin").string();
        // One thread can connect first and accept afterwards, because the kernel completes the
        // handshake for a connection waiting in the listen queue.
        ASSERT_EQ(socket.Connect("127.0.0.1", listener.Port().c_str()), 1);
        EXPECT_TRUE(socket.IsConnected());
        const int peer = listener.Accept();
        ASSERT_GE(peer, 0);

        // A large send goes out whole although the peer takes it in pieces.
        std::vector<uint8_t> big(3 * 1024 * 1024);
        // The pattern runs through all 256 byte values before it repeats, so a piece that is lost
        // or out of place shows up in the comparison.
        for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
        std::vector<uint8_t> got;
        // The peer has to be drained on another thread, since Send could otherwise block for good
        // once the socket buffers are full. Only this thread touches the received vector until the
        // join, so no lock is needed.
        std::thread reader([&] {
            uint8_t chunk[65536];
            while (got.size() < big.size()) {
                const ssize_t n = ::recv(peer, chunk, sizeof(chunk), 0);
                if (n <= 0) break;
                got.insert(got.end(), chunk, chunk + n);
            }
        });
        EXPECT_EQ(socket.Send(big.data(), static_cast<uint32_t>(big.size())), 1);
        reader.join();
        EXPECT_EQ(got, big);

        const uint8_t reply[5] = {'h', 'e', 'l', 'l', 'o'};
        ASSERT_EQ(::send(peer, reply, 5, 0), 5);
        uint8_t buffer[16] = {};
        // Receive returns with what has arrived, here 5 bytes, and does not wait until all 16 of
        // the buffer are filled.
        EXPECT_EQ(socket.Receive(buffer, sizeof(buffer)), 5);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 5), "hello");

        // The peer closes: the next receive reports the end.
        ::close(peer);
        EXPECT_EQ(socket.Receive(buffer, sizeof(buffer)), -1);

        // The logs are read while the socket is still open, so each transfer must have reached its
        // file by the time the call returns.
        EXPECT_EQ(testsupport::ReadFile(dir / "sent.bin"), std::string(big.begin(), big.end()));
        EXPECT_EQ(testsupport::ReadFile(dir / "received.bin"), "hello");
        socket.Close();
        EXPECT_FALSE(socket.IsConnected());
    }
    EXPECT_EQ(DcmSocket::GetInstanceCount(), before);
}

TEST(DcmSocketTest, SilentPeerTimesOutAndDeadlineBoundsTheWait) {
    Listener listener;
    DcmSocket socket;
    socket.SetReceiveTimeout(1);
    ASSERT_EQ(socket.Connect("localhost", listener.Port().c_str()), 1);
    // The accepted peer never writes and stays open until the end. Closing it earlier would end
    // the wait through the end of the stream, not through the time-out.
    const int peer = listener.Accept();
    uint8_t buffer[8];
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(socket.Receive(buffer, sizeof(buffer)), -1);
    const double waited = SecondsSince(start);
    // The lower bound lies a little under the one-second time-out to leave room for rounding in
    // the wait.
    EXPECT_GE(waited, 0.9);
    EXPECT_LT(waited, 60.0);  // a wait without the time-out lasts as long as the silent peer
    EXPECT_TRUE(socket.IsConnected());  // a time-out leaves the connection open
    EXPECT_EQ(socket.GetLastError(), ETIMEDOUT);  // so a caller can say no answer came in time

    // A deadline in the past ends the wait at once, whatever the time-out.
    socket.SetReceiveTimeout(300);
    // With 300 seconds allowed by the time-out, only the deadline can end this wait within a
    // second, so the earlier of the two limits has to win.
    socket.SetDeadline(std::chrono::steady_clock::now());
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(socket.Receive(buffer, sizeof(buffer)), -1);
    EXPECT_LT(SecondsSince(start), 1.0);
    EXPECT_EQ(socket.GetLastError(), ETIMEDOUT);
    ::close(peer);
}

// Writing to a connection the peer has reset raises SIGPIPE by default, which ends the process.
// The test would then die before reaching its last line, so Send has to turn this into a return
// value.
TEST(DcmSocketTest, SendToClosedPeerFailsWithoutSignal) {
    Listener listener;
    DcmSocket socket;
    socket.SetReceiveTimeout(2);
    ASSERT_EQ(socket.Connect("127.0.0.1", listener.Port().c_str()), 1);
    ::close(listener.Accept());
    std::vector<uint8_t> bytes(64 * 1024, 0x55);
    int32_t result = 1;
    // The first sends may succeed, because the kernel takes the bytes before the peer's reset
    // arrives. The loop therefore repeats up to 50 times with 10 ms pauses and stops at the first
    // result other than 1.
    for (int i = 0; i < 50 && result == 1; ++i) {
        result = socket.Send(bytes.data(), static_cast<uint32_t>(bytes.size()));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(result, -1);  // and the process is still alive
}

TEST(DcmSocketTest, ConnectFailures) {
    DcmSocket socket;
    socket.SetReceiveTimeout(1);
    // A port bound and not listened on refuses.
    const testsupport::RefusingPort refusing;
    const std::string closedPort = std::to_string(refusing.port());
    EXPECT_EQ(socket.Connect("127.0.0.1", closedPort.c_str()), 0);
    EXPECT_NE(socket.GetLastError(), 0);
    EXPECT_FALSE(socket.IsConnected());

    // A working listener stands behind the bad host texts, so those failures come from the text
    // and not from a refusing port.
    Listener listener;
    EXPECT_EQ(socket.Connect("127.0.0.1", "0"), 0);
    EXPECT_EQ(socket.Connect("127.0.0.1", "65536"), 0);
    EXPECT_EQ(socket.Connect("", listener.Port().c_str()), 0);
    EXPECT_EQ(socket.Connect("no-such-host.invalid", listener.Port().c_str()), 0);
    // A socket connects again after a failed attempt and after Close.
    EXPECT_EQ(socket.Connect("127.0.0.1", listener.Port().c_str()), 1);
    socket.Close();
    EXPECT_EQ(socket.Connect("127.0.0.1", listener.Port().c_str()), 1);
}

TEST(DcmSocketTest, ConnectGivesUpAfterTheTimeOut) {
    // A listener that never accepts and has a full queue drops further connection requests,
    // so a connect to it would hang for the system's minutes without a time-out of its own.
    Listener listener(0);
    // The earlier sockets have to stay alive, because destroying one would close its connection
    // while the queue is meant to remain full.
    std::vector<std::unique_ptr<DcmSocket>> fillers;
    bool sawTimeout = false;
    // How many connections the kernel admits beyond a backlog of 0 varies, so the test keeps
    // connecting until one attempt fails, at most eight times.
    for (int i = 0; i < 8 && !sawTimeout; ++i) {
        auto socket = std::make_unique<DcmSocket>();
        socket->SetReceiveTimeout(1);
        const auto start = std::chrono::steady_clock::now();
        const int connected = socket->Connect("127.0.0.1", listener.Port().c_str());
        const double waited = SecondsSince(start);
        EXPECT_LT(waited, 60.0);  // the system's own retries last about two minutes
        if (connected == 0) {
            sawTimeout = true;
            // A refusal would come back at once, so the minimum wait shows that the failure really
            // was the time-out.
            EXPECT_GE(waited, 0.9);
        }
        fillers.push_back(std::move(socket));
    }
    EXPECT_TRUE(sawTimeout);
}

// A raised stop ends a wait for data at once, keeps later waits and sleeps short, and a
// reset restores the waits.
TEST(DcmSocketTest, StopSignalWakesWaits) {
    Listener listener;
    DcmSocket socket;
    // The time-out is far above the 5 seconds allowed below, so a receive that returns in time was
    // ended by the stop.
    socket.SetReceiveTimeout(30);
    ASSERT_EQ(socket.Connect("127.0.0.1", listener.Port().c_str()), 1);
    const int peer = listener.Accept();
    ASSERT_GE(peer, 0);

    const auto start = std::chrono::steady_clock::now();
    std::thread raiser([] {
        // The delay gives the main thread time to enter Receive, so the stop meets a wait already
        // in progress.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        DcmStopSignal::Raise();
    });
    uint8_t buffer[16];
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer), -1);
    raiser.join();
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_EQ(socket.GetLastError(), ECANCELED);
    // Sleep returns false when a stop cuts it short and true when the full time has passed, as the
    // check after the reset shows.
    EXPECT_FALSE(DcmStopSignal::Sleep(20000));
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer), -1);
    EXPECT_LT(SecondsSince(start), 5.0);

    // The signal is raised through static calls and belongs to no single socket, so it must be
    // lowered here or it would also cut short the waits of later tests in this process.
    DcmStopSignal::Reset();
    EXPECT_FALSE(DcmStopSignal::IsRaised());
    EXPECT_TRUE(DcmStopSignal::Sleep(10));
    ASSERT_EQ(::send(peer, "x", 1, 0), 1);
    EXPECT_EQ(socket.Receive(buffer, sizeof buffer), 1);
    ::close(peer);
}
