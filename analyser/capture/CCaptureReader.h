// The process-wide reader that turns capture files and live frames into reassembled TCP
// connections. It keeps no state between calls: everything a read produces goes into the
// caller's connections array (and, for live frames, the caller's flag statistics map).
//
// The methods live in several files: detection and counting (CaptureFormat.cpp), file and
// live-frame reading (CCaptureReader.cpp), segment placement (TcpReassembly.cpp) and the
// connection statistics (ConnectionStatistics.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analyser/capture/CaptureFormat.h"
#include "analyser/capture/EngineEvents.h"
#include "analyser/capture/TcpConnection.h"
#include "core/DcmDiagnostics.h"

struct pcap_pkthdr;       // the capture library's packet header
struct PduListNode;       // extracted PDUs of an association
struct TimeSequenceItem;  // one timed exchange of a burst

// The segments at which each run of one side's data begins, in PDU order.
using TcpBurstArray = std::vector<TcpSegment*>;

// The reader's line for a capture none of whose frames names a protocol in its link header's type
// field (IEEE 802.3 frames give a length there).
inline constexpr const char* kNotEthernetText =
    "The capture holds no Ethernet II frames: the type fields of its link headers give a length or no protocol "
    "(IEEE 802.3 frames, say), and such frames are not read.\r\n";

class CCaptureReader {
public:
    CCaptureReader() = default;
    virtual ~CCaptureReader() = default;
    CCaptureReader(const CCaptureReader&) = delete;
    CCaptureReader& operator=(const CCaptureReader&) = delete;

    // The process-wide instance: Create makes it when none exists (at start-up, before any
    // worker thread), Get returns it or null, Destroy deletes it (at exit).
    static CCaptureReader* Create();
    static CCaptureReader* Get();
    static void Destroy();

    // ---- Capture file variants ----

    // Identifies the variant of a file by its signature. Stores the code in format and,
    // where the header holds one, the packet count in count; the status is copied over the
    // text. 1, or 0 when the file cannot be opened or a known signature carries an
    // unsupported version. No signature matched: format left as it was, 1, no text.
    [[nodiscard]] static int DetectFormat(const std::string& path, CaptureFormat& format, int64_t& count, DcmDiagText& text);

    // Walks the records of a file of the given variant and stores their number in count.
    // 1, or 0 when the file cannot be opened (with text), the format is unknown or a record
    // header is implausible (without text). The job's events receive the bytes walked of the
    // file's size as progress. A stop request on the job's token ends the walk before the
    // next record: 0, count left as it was, no text.
    [[nodiscard]] static int CountPackets(const std::string& path, CaptureFormat format, int64_t& count, DcmDiagText& text,
                            const capture::JobControl& job = {});

    // CountPackets, retrying a failed 10 as 15 and a failed 9 as 10 (not after a stop). When the
    // retry fails too, the layout that read further before the record it gave up on (more TCP
    // frames, then more records; the first on a tie) gives the count of those records: 1, format
    // that layout's code. When neither delivered a record, or the file is in Nokia's pcap flavour
    // (the text says so), 0 and the changed code stays in format.
    [[nodiscard]] static int CountPacketsWithFallback(const std::string& path, CaptureFormat& format, int64_t& count,
                                        DcmDiagText& text, const capture::JobControl& job = {});

    // Sets count to -1, detects, and when the header gave no positive count and
    // countWhenMissing is set, counts with the fallbacks (stopping as CountPackets does).
    [[nodiscard]] static int DetectAndCount(const std::string& path, CaptureFormat& format, int64_t& count, DcmDiagText& text,
                              bool countWhenMissing, const capture::JobControl& job = {});

    // ---- Reading ----

    // Reads every record of a capture file into the caller's connections (appended).
    // Frames numbered below firstFrame (below 1 counts as 1) contribute no payload; the
    // walk stops after lastFrame (0 or less: no limit). relative: segment times relative to
    // the file's first record; otherwise absolute. Retries a failed 10 as 15 and a failed
    // 9 as 10; trims overlapping segments whatever the result. When the variant's reader gives
    // up on a record after others were read and no other layout reads the file, the records
    // before it are kept, of the layout that read further (as CountPacketsWithFallback judges),
    // and the text says after which packet the file went bad; so it does for a record that goes
    // bad right after lastFrame, and for a file cut short. A file in Nokia's pcap flavour is not
    // read: 0, nothing kept, the text says so. Wire lengths below the captured length are
    // raised to it and named in the text. 1 when the file was read, 0 when it was not.
    // The job's events receive each line appended to the text as a status line, the bytes
    // walked of the file's size as progress (from 0 again when the file is retried with another
    // record layout), and one result at the end. A stop request on the
    // job's token ends the walk before the next record: result 0, no retry, the connections
    // read so far stay in the array.
    [[nodiscard]] static int ReadCaptureFile(const std::string& path, CaptureFormat format, int64_t firstFrame,
                               int64_t lastFrame, bool keep, bool relative, TcpConnectionArray& connections,
                               DcmDiagText& text, const capture::JobControl& job = {});

    // Reads one variant (no fallback, no trimming, no result event).
    [[nodiscard]] static int ReadFormat(const std::string& path, CaptureFormat format, int64_t firstFrame, int64_t lastFrame,
                          bool keep, bool relative, TcpConnectionArray& connections, DcmDiagText& text,
                          const capture::JobControl& job = {});

    // One live frame. Segment time = frame time - base (a zero base gives absolute times).
    // 1 when the frame carries RST, or FIN while the opposite direction has already shown FIN
    // or RST; else 0.
    static int AddLiveFrame(const pcap_pkthdr* header, const uint8_t* frame, uint32_t baseSeconds,
                            uint32_t baseMicroseconds, bool keep, TcpConnectionArray* connections,
                            FlagStatsMap& flagStats, int64_t frameNumber);

    // ---- Reassembly ----

    // Finds or creates the connection of a segment and returns the segment to fill, or
    // null when the offer has no place.
    static TcpSegment* InsertSegment(TcpConnectionArray& connections, const Ipv4Address& destination,
                                     const Ipv4Address& source, uint16_t destinationPort, uint16_t sourcePort,
                                     double frameNumber, uint32_t seq, uint32_t ack, uint8_t flags, bool keep,
                                     bool replace);

    // ---- Connection statistics and bursts ----

    // Records in the burst arrays the segment at which each run of one side's PDUs begins.
    // 1, or 0 when a PDU belongs to neither side of the connection.
    static int MapPdusToBursts(TcpConnection* connection, PduListNode* pdus, TcpBurstArray& firstBursts,
                               TcpBurstArray& secondBursts);

    // The segment of a chain that holds the given frame, or null.
    static TcpSegment* FindSegmentByFrame(TcpSegment* chain, double frameNumber);

    // Times the request and response exchanges of an association's bursts. Nothing happens
    // when any of the four arrays is null.
    static void GetTransferTimes(const TcpBurstArray* requestorBursts, const TcpBurstArray* acceptorBursts,
                                 uint32_t& requestorSeconds, uint32_t& requestorMicroseconds,
                                 uint32_t& acceptorSeconds, uint32_t& acceptorMicroseconds,
                                 std::vector<TimeSequenceItem>* requestorItems,
                                 std::vector<TimeSequenceItem>* acceptorItems);

    // Bytes held by every segment buffer of every connection, TCP headers included.
    static uint64_t GetBufferedBytes(const TcpConnectionArray& connections);

    // Adds every segment to / removes every segment from the "PackData" registry.
    static void RegisterSegments(const TcpConnectionArray& connections);
    static void UnregisterSegments(const TcpConnectionArray& connections);
};
