// Work on reassembled connections after, or while, they are filled: flag statistics, byte
// stream figures, exchange timing, and freeing.
#pragma once

#include <cstdint>
#include <map>

#include "analyser/capture/TcpConnection.h"

// One timed exchange of a burst (absolute or relative capture times).
struct TimeSequenceItem {
    uint32_t startSeconds = 0;
    uint32_t startMicroseconds = 0;
    uint32_t endSeconds = 0;
    uint32_t endMicroseconds = 0;
};

// Frame number -> bytes missing behind that frame's segment.
using ByteStreamGapMap = std::map<int64_t, int64_t>;

// Copies the per-direction flag counters of the map into the connections (last entry
// first). With move set, a connection whose two directions both showed FIN or RST, or either
// of them RST, is moved from `connections` to `finished` (when given) and both its keys leave
// the map.
// An incarnation of a reused endpoint pair counts only what came after its predecessor (a
// superseded one keeps the counts fixed when it was; with move set it is moved at once).
void MergeFlagStatistics(TcpConnectionArray& connections, FlagStatsMap& map, bool move,
                         TcpConnectionArray* finished);

// Port reuse: `fresh` took the endpoint pair over from `old`, before the frame that opened it
// was counted. Fixes old's counters (the map's counts since old began) and notes where
// fresh's begin.
void SplitFlagStatistics(TcpConnection& old, TcpConnection& fresh, FlagStatsMap& map);

// The same two for the file reader's counters (MergeFlagStatistics without move).
void MergeFlagStatistics(TcpConnectionArray& connections, const FlagStatsTable& table);
// What MergeFlagStatistics does for one connection, given its key's two counters (null: none
// counted): the acceptor's segments (the counters toward the requestor) and the requestor's.
void MergeFlagCounts(TcpConnection& connection, const TcpFlagStats* acceptorSegments,
                     const TcpFlagStats* requestorSegments);
void SplitFlagStatistics(TcpConnection& old, TcpConnection& fresh, FlagStatsTable& table);

// Figures of one byte stream: bytes spanned, captured, not captured, missed in gaps. With a
// gap map, each gap is recorded under the frame number of the segment in front of it.
void GetByteStreamStatistics(const TcpSegment* chain, int64_t& bytes, int64_t& captured, int64_t& notCaptured,
                             int64_t& missed, ByteStreamGapMap* gaps);

// The bytes the segments of both chains hold (TCP headers included).
uint64_t CapturedBytes(const TcpConnection& connection);

// Frees every connection of the array (null entries are only removed) and empties it.
void FreeConnections(TcpConnectionArray* connections);
