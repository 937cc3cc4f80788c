// The TCP transport of an association: resolves a host and a port given as texts, connects
// with a bounded wait, sends and receives bytes, and can copy every byte it sends or receives
// to log files.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>

class DcmSocket {
public:
    static constexpr uint32_t kDefaultReceiveTimeout = 300;  // seconds

    DcmSocket();
    virtual ~DcmSocket();
    DcmSocket(const DcmSocket&) = delete;
    DcmSocket& operator=(const DcmSocket&) = delete;

    // Sends all count bytes (looping over partial sends; a peer that went away never raises
    // SIGPIPE). Before sending, appends the bytes to the send log when its path is set.
    // 1 when everything was sent; 0 when not connected (no log written); -1 when the send
    // failed or the peer did not take the bytes within the receive time-out (or the deadline;
    // the last error is then ETIMEDOUT).
    virtual int32_t Send(const uint8_t* bytes, uint32_t count);

    // Waits until data can be read, at most the receive time-out, then reads once up to size
    // bytes. The count read (also appended to the receive log when its path is set); 0 when
    // not connected (no log written); -1 on time-out (the last error is then ETIMEDOUT), error,
    // or when the peer closed.
    virtual int32_t Receive(uint8_t* destination, uint32_t size);

    // Closes an open connection, resolves host and port and connects to the first address
    // of the host that answers; each attempt gives up after the receive time-out. 1 when
    // connected; 0 when the port is refused or unknown, the host cannot be resolved, or no
    // address accepted the connection. The last error holds the connect's errno (0 on success).
    [[nodiscard]] virtual int Connect(const char* host, const char* port);

    // Closes the connection (when open) and clears the connected flag; 1.
    int Close();

    bool IsConnected() const { return connected_; }
    int32_t GetLastError() const { return lastError_; }

    void SetReceiveTimeout(uint32_t seconds) { receiveTimeout_ = seconds; }
    uint32_t GetReceiveTimeout() const { return receiveTimeout_; }

    // Every wait also ends, as a failure with the last error ECANCELED, while the process-wide
    // DcmStopSignal is raised.
    // While a deadline is set, every wait of Receive and Send also ends at the deadline: a
    // caller that reads a reply field by field waits for it once in all, not once per read.
    void SetDeadline(std::chrono::steady_clock::time_point deadline) { deadline_ = deadline; }
    void ClearDeadline() { deadline_.reset(); }
    std::optional<std::chrono::steady_clock::time_point> GetDeadline() const { return deadline_; }

    // The port of a port text: a text of decimal digits is the port itself (1 to 65535,
    // anything else is refused); any other text is a TCP service name looked up in the
    // system's service table. Nothing when refused or not found.
    static std::optional<uint16_t> ResolveService(const char* port);

    // The addresses of a host text: a dotted IPv4 or an IPv6 literal is taken as it stands
    // (no resolver involved, so host names may start with a digit); any other text is
    // resolved. Empty when the text is empty, longer than 127 characters or not found.
    struct Address {
        sockaddr_storage storage{};
        socklen_t length = 0;
    };
    static std::vector<Address> ResolveHost(const char* host);

    // Sockets alive in the process.
    static uint16_t GetInstanceCount();

    // Files that receive a copy of every received or sent byte; empty means no log. Each
    // write opens the file for appending and closes it, so it can be read while the
    // association runs; a log that cannot be written is skipped.
    std::string receiveLogPath;
    std::string sendLogPath;

private:
    // Waits for events on the data socket within timeoutSeconds and the deadline:
    // 1 ready, 0 time-out, -1 error.
    [[nodiscard]] int WaitFor(int16_t events, uint32_t timeoutSeconds);
    [[nodiscard]] bool ConnectTo(const Address& address);
    static void AppendLog(const std::string& path, const uint8_t* bytes, uint32_t count);

    int fd_ = -1;
    bool connected_ = false;
    int32_t lastError_ = 0;
    uint32_t receiveTimeout_ = kDefaultReceiveTimeout;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
};
