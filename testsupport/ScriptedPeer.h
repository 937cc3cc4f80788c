// A peer on 127.0.0.1 that plays scripted steps on the connections it accepts, on a thread of
// its own: PDUs read and kept, bytes sent, silence, a close. Every wait is bounded and ends when
// the peer is destroyed; connections stay open until then unless a step closes them.
//
//   testsupport::ScriptedPeer peer({ScriptedPeer::ReadPdu(), ScriptedPeer::Send(associateAc)});
//   ... connect to peer.port() ...
//   peer.Join();        // the script has run on the one connection
//   peer.received;      // the PDUs it read
//
//   testsupport::ScriptedPeer silent({ScriptedPeer::Silence()}, ScriptedPeer::kEveryConnection);
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class ScriptedPeer {
public:
    using Bytes = std::vector<uint8_t>;
    // One step on the connection in hand; false ends the script of that connection.
    using Step = std::function<bool(ScriptedPeer&)>;
    static constexpr int kEveryConnection = -1;

    // Plays the steps on each of the first `connections` connections (kEveryConnection: on
    // every connection until the peer is destroyed).
    explicit ScriptedPeer(std::vector<Step> steps, int connections = 1);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // Waits until the counted connections have been served (or none came within 5 s).
    void Join();
    int32_t port() const { return port_; }
    std::string Port() const { return std::to_string(port_); }
    int accepted() const { return accepted_.load(); }

    std::vector<Bytes> received;  // whole PDUs read by ReadPdu steps; look at them after Join

    // Reads one whole PDU (at most 1 MiB) into received.
    static Step ReadPdu();
    static Step Send(Bytes bytes);
    // Sends the bytes one at a time, one every intervalMs, until all are out, the other side
    // is gone or the peer is destroyed.
    static Step Trickle(Bytes bytes, int intervalMs);
    static Step Close();
    // Closes the connection with a reset (SO_LINGER 0).
    static Step Reset();
    // Reads PDUs until the other side closes or nothing comes for 5 s.
    static Step AwaitClose();
    // Reads and drops whatever comes, answering nothing, until the other side closes or the peer
    // is destroyed.
    static Step Silence();

private:
    void Serve(std::vector<Step> steps, int connections);
    // Up to timeoutMs; false on time-out and when the peer is being destroyed.
    bool WaitReadable(int fd, int timeoutMs) const;
    bool ReadExactly(uint8_t* destination, uint32_t n);

    int listen_ = -1;
    int wake_[2] = {-1, -1};  // a pipe: written when the peer is destroyed
    int fd_ = -1;             // the connection in hand
    int32_t port_ = 0;
    std::vector<int> connections_;
    std::atomic<int> accepted_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace testsupport
