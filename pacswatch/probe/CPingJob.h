// One ping probe: ICMP echo requests to a host on a thread of its own, each timed by the send
// tick that its reply carries back. Ends by handing one CProbeResult to its target.
//
// Which probe a reply belongs to (the key): the identifier and sequence of the echo request it
// answers, and the serial the request carried. A job's identifier is unique among the jobs alive
// in the process; a raw socket, which the kernel hands every ICMP message of the host, is given
// a socket filter that lets through only echo replies with that identifier, and a datagram
// socket gets only its own replies from the kernel (which puts the socket's own identifier into
// each request). So no job's socket is filled with, or reads, another's replies, whatever the
// socket kind and the number of jobs.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pacswatch/probe/CProbeResult.h"
#include "pacswatch/probe/CReplyStash.h"

// Which ICMP socket a job opens: a datagram ICMP socket when the system admits the process's
// group (net.ipv4.ping_group_range), else a raw one (root or CAP_NET_RAW).
enum class IcmpSocketKind { Automatic, Datagram, Raw };

class CPingJob {
public:
    static constexpr size_t kRequestSize = 45;
    static constexpr size_t kDatagramLimit = 321;
    // The result text when the system admits neither ICMP socket kind.
    static constexpr char kNoPermissionText[] = "ping needs CAP_NET_RAW or a group in net.ipv4.ping_group_range";

    // Filled by the starter before Start, then used by the job's thread only.
    uint32_t attempts = 1;
    std::string host;
    int32_t timeout = 1;        // seconds, longest wait after each request
    int32_t retryInterval = 0;  // milliseconds
    ProbeGuid entityGuid{};
    ProbeResultTarget target;
    IcmpSocketKind socketKind = IcmpSocketKind::Automatic;

    // Takes identifier and serial from the process-wide ping counter; the identifier skips any
    // that a job still alive holds.
    CPingJob();
    ~CPingJob();  // joins the thread, frees the identifier
    CPingJob(const CPingJob&) = delete;
    CPingJob& operator=(const CPingJob&) = delete;

    uint16_t Identifier() const { return identifier_; }
    uint64_t Serial() const { return serial_; }

    void Start();
    bool IsRunning() const { return running_.load(); }
    void Join();
    // The probe itself; returns the result that the thread hands to the target.
    CProbeResult Probe();

    // The 45-byte echo request with its Internet checksum.
    static std::array<uint8_t, kRequestSize> BuildRequest(uint16_t identifier, uint16_t sequence, uint32_t sendTick,
                                                          uint64_t serial);
    // RFC 1071 checksum (an odd last byte summed as if followed by a zero byte).
    static uint16_t Checksum(const uint8_t* bytes, size_t size);

    // What one datagram read from an ICMP socket holds: an echo reply long enough to carry the
    // send tick and serial (an IP header first when withIpHeader), or nothing. Anything else
    // (other ICMP types such as our own request seen on a local address, short or foreign
    // datagrams) is not a reply, and the job keeps waiting for its own.
    struct ParsedReply {
        uint16_t identifier = 0;  // as BuildRequest writes it (least significant byte first)
        uint16_t sequence = 0;    // likewise
        uint32_t sendTick = 0;
        uint64_t serial = 0;
    };
    static std::optional<ParsedReply> ParseReply(const uint8_t* data, size_t size, bool withIpHeader);

    // "%s - WSAError: %ld" with the failed call's name and errno.
    static std::string SocketErrorText(const char* call, int error);

    // Whether a reply answers a request of this job: its identifier on the wire (for a datagram
    // socket the socket's own, which the kernel wrote in), its serial, and a sequence the job
    // sent (firstSequence up to lastSequence, wrapping).
    static bool BelongsTo(const ParsedReply& reply, uint16_t wireIdentifier, uint64_t serial, uint16_t firstSequence,
                          uint16_t lastSequence);
    // The filter that lets only echo replies with the identifier through to a raw socket.
    static bool AttachReplyFilter(int fd, uint16_t identifier);

private:
    enum class Read { Own, Other, Ignored, Failed };
    void Run();
    int OpenSocket(bool& withIpHeader) const;
    Read ReceiveReply(int fd, bool withIpHeader, uint16_t wireIdentifier, uint16_t firstSequence, PingReply& reply,
                      uint16_t& sequence, std::string& workingText) const;
    uint32_t Lifetime() const;

    uint16_t identifier_ = 0;
    uint16_t sequence_ = 0;
    uint64_t serial_ = 0;
    std::atomic<bool> running_{false};
    std::thread thread_;
};
