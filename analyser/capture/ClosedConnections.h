// Connections a file read is done with, handed on to a temporary file while the read goes on,
// so that memory during the read follows the connections still open, not every one the
// capture holds (a capture of a million short associations held them all until its end).
//
// KEY of what may be handed on: a connection key (its two endpoints and path) whose every
// incarnation that lookups still find is closed both ways (ClosedBothWays: a reset, or each
// side's FIN acknowledged by the other) and that no frame reached for a lag of frames
// (TcpConnectionArray::kHandOnLag, 4096 frames in a read of the batch). The incarnations of
// such a key leave memory together, each as a compact record (its fields, its segments as
// offsets into the capture file's mapping, the key's flag counters with the current
// incarnation) appended to the run's temporary file; their array entries stay in place, null.
//
// Nothing handed on is final by assumption: a later frame of the key (the last ACK after the
// lag, a late copy past a FIN, a SYN that opens the key again) first brings every handed-on
// incarnation of the key back (BringBack) as it was, filed for lookups and with its counters,
// and is then read as it would have been had they never left. So the connections, their
// segments, counts and order are those of a read that held everything, byte for byte; only
// the memory differs. The lag keeps the usual late frames (the last ACK, a repeated FIN) from
// bringing a connection back at all.
//
// The temporary file is unnamed (or named and removed at once) in TMPDIR, /var/tmp or /tmp,
// readable by the owner only, gone when the process ends, and bounded (kMostBytes). When it
// cannot be made or written, or the bound is reached, nothing more is handed on: the rest is held
// in memory as before and Failure() names why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analyser/capture/PagedTable.h"
#include "analyser/capture/TcpConnection.h"

namespace capture {

class ClosedConnections {
public:
    static constexpr uint64_t kMostBytes = uint64_t{64} << 30;  // of the temporary file

    // The store with its temporary file; null when the file cannot be made (why in `failure`).
    // `lag`: the frames that must pass without one of a key before it is handed on.
    static std::unique_ptr<ClosedConnections> Make(int64_t lag, std::string& failure);
    ~ClosedConnections();
    ClosedConnections(const ClosedConnections&) = delete;
    ClosedConnections& operator=(const ClosedConnections&) = delete;

    // ---- While a file is read ----
    // A connection of the array closed both ways at `frame`: it is handed on once its lag passed.
    void Closed(TcpConnection& connection, int64_t frame);
    // Hands on the keys whose lag passed by `frame`.
    void HandOnDue(TcpConnectionArray& connections, FlagStatsTable& counters, int64_t frame);
    // Before a frame of the key (either direction) is read: its handed-on incarnations come back.
    void BringBack(TcpConnectionArray& connections, FlagStatsTable& counters, const IpAddress& destination,
                   uint16_t destinationPort, const IpAddress& source, uint16_t sourcePort, const std::string& path,
                   int64_t frame);
    bool HoldsKeys() const { return !keys_.empty(); }
    // Writes out what is buffered; after it, records may be read back on several threads.
    void Flush();
    // Frees what finds a handed-on key (no more reads).
    void ForgetKeys();
    // Why handing on stopped, or empty.
    const std::string& Failure() const { return failure_; }
    // Connections read back take their long blocks from the segments' temporary file
    // (SegmentBlocks::AllowPaging), as the array's reads do.
    // The lookup of handed-on keys takes its blocks from the same file then.
    void PageSegments(bool page) {
        pageSegments_ = page;
        keys_.AllowPaging(page);
    }

    // ---- Reading back ----
    // The connection of a record, whole; with its key's counters (when the record holds them)
    // and where it was filed. Null when the record cannot be read (why in `failure`).
    struct ReadBack {
        std::unique_ptr<TcpConnection> connection;
        TcpConnectionArray::Filing filing;
        bool hasAcceptorCounts = false;  // the acceptor's segments (the counters toward the requestor)
        bool hasRequestorCounts = false;
        TcpFlagStats acceptorCounts;
        TcpFlagStats requestorCounts;
    };
    ReadBack Read(uint64_t record, std::string* failure) const;

    // The hash that files a key under either direction (exposed for the tests).
    static uint64_t KeyHash(const IpAddress& a, uint16_t aPort, const IpAddress& b, uint16_t bPort,
                            const std::string& path);
    // For tests: every key gets one hash while set, so each lookup meets every key handed on.
    static void CollideKeysForTesting(bool collide);

private:
    ClosedConnections(int fd, int64_t lag) : fd_(fd), lag_(lag) {}
    void HandOnKey(TcpConnectionArray& connections, FlagStatsTable& counters, TcpConnection& connection,
                   int64_t frame);
    bool Append(const std::string& record, uint64_t& offset);
    bool WriteBuffer();  // the flush_ lock held
    uint32_t MappingIndex(const std::shared_ptr<const CaptureMapping>& mapping);
    void Encode(const TcpConnection& c, std::string& out);
    void Stop(const std::string& why);

    int fd_ = -1;
    int64_t lag_ = TcpConnectionArray::kHandOnLag;
    uint64_t size_ = 0;        // bytes written or buffered
    uint64_t written_ = 0;     // bytes in the file: the buffer holds those from here to size_
    std::string buffer_;       // appended records not yet written
    mutable std::mutex flush_;  // reads of buffered records
    std::string failure_;
    bool pageSegments_ = false;
    struct Due {
        size_t position;
        int64_t frame;
    };
    std::deque<Due> queue_;
    // KeyHash -> array position of each incarnation handed on. It grows with the connections
    // handed on, so it lies in paged blocks (PagedKeyIndex): a lookup of a frame's key comes here
    // only when no incarnation of the key is held (see BringBack).
    PagedKeyIndex keys_;
    // A record could not be read back: its key stays filed though a frame of it came, so every
    // frame looks its key up again, as before (the shortcut of BringBack no longer holds).
    bool lookEveryFrame_ = false;
    std::vector<std::shared_ptr<const CaptureMapping>> mappings_;
};

}  // namespace capture
