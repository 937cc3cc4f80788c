// The record a replay plays: one side of a captured association, where to play it and the
// links that chain it with the records of other pages. Each simulator page embeds one,
// registers it in "ConnectionData" for its lifetime and chains it with other pages' records;
// the replay threads read it only through that registry's validated access (the burst arrays
// through "PearData", their segments through "PackData").
//
// The page writes the fields while holding "ConnectionData" (or while no thread plays the
// chain); continueRequest alone is written and read without the lock.
//
// The windows are opaque to the engine: connectionFrame and relatedFrame are handed back,
// unread, to the notice sink (ReplayNotices.h), which alone knows what they point to.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "analyser/capture/CCaptureReader.h"  // TcpBurstArray

namespace capture {
// A window known to the engine only by its address (a connection frame or a page).
using ReplayWindow = void*;
}  // namespace capture

struct ReplayConnection {
    ReplayConnection() = default;
    ReplayConnection(const ReplayConnection&) = delete;
    ReplayConnection& operator=(const ReplayConnection&) = delete;

    // The bursts this side sends: the requestor's array for an SCU record, the acceptor's for
    // an SCP record (listed in "PearData" by the document that owns them; not owned).
    const TcpBurstArray* sendBursts = nullptr;
    // The bursts this side expects from its peer: the other side's array (not owned).
    const TcpBurstArray* receiveBursts = nullptr;
    std::string sentLogPath;      // every byte sent is appended here; empty: no log
    std::string receivedLogPath;  // every byte received is appended here; empty: no log
    std::string peerHost = "127.0.0.1";  // host name or dotted IPv4 address (SCU records)
    std::string errorText;        // the association's extraction errors, shown before a run
    int32_t peerPort = 104;       // TCP port to connect to (SCU records)
    // SCP records: 0 plays the related frame's SCU connections interleaved with this one,
    // 1 starts the related frame's SCU page once this connection is played.
    int32_t runMode = 1;
    // Set to 1 by the page's Continue command; the thread clears it when it acts on it.
    std::atomic<int32_t> continueRequest{0};
    capture::ReplayWindow connectionFrame = nullptr;  // the frame showing this association: progress target
    capture::ReplayWindow relatedFrame = nullptr;     // SCP records: the frame whose SCU page runs along
    ReplayConnection* previous = nullptr;    // the record before this one in its chain
    ReplayConnection* next = nullptr;        // the record after this one; the threads walk it
};
