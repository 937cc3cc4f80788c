// The feed thread of a capture with dynamic analysis: takes the frames the capture thread handed
// off, writes them to the output file and feeds them to the TCP reassembly; queues the
// connections that finish for the parse thread.
//
// Every frame handed off reaches the output file, however the capture ends: an abort, the last
// round and a failed write stop the feeding at once, but the hand-off is still read to its end
// so the file holds what was read (after a failed write the frames are only counted).
#include <algorithm>
#include <set>
#include <string>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CWinpcapCapture.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "analyser/capture/FrameParser.h"
#include "analyser/capture/LiveFrameQueue.h"

namespace {

// Both directions of an endpoint pair under one key.
std::string PairKey(const TcpFrameInfo& info) {
    std::string forward = FlagStatsKey(info.destination, info.destinationPort, info.source, info.sourcePort, info.path);
    std::string backward = FlagStatsKey(info.source, info.sourcePort, info.destination, info.destinationPort, info.path);
    return std::min(forward, backward) + "|" + std::max(forward, backward);
}

// The connections the buffer limit cut: their later frames are written but not fed, so each is
// handed over once, as cut, and not again as a second piece without its beginning. A pair is
// fed again from a new connection's SYN, and forgotten once both sides closed or either reset.
class CutPairs {
public:
    void Add(const TcpConnectionArray& connections) {
        for (const TcpConnection* c : connections) {
            TcpFrameInfo info;
            info.source = c->requestorIp;
            info.sourcePort = c->requestorPort;
            info.destination = c->acceptorIp;
            info.destinationPort = c->acceptorPort;
            info.path = c->path;
            pairs_[PairKey(info)] = 0;
        }
    }
    // Whether the frame belongs to a cut connection (and is not fed).
    bool Skips(const pcap_pkthdr& header, const uint8_t* bytes) {
        if (pairs_.empty()) return false;
        TcpFrameView view;
        if (ParseTcpFrame(bytes, header.caplen, header.caplen, header.len, view) < TcpFrameParse::Counted) return false;
        const TcpFrameInfo& info = view.info;
        auto found = pairs_.find(PairKey(info));
        if (found == pairs_.end()) return false;
        if ((info.flags & kTcpSyn) != 0 && (info.flags & kTcpAck) == 0) {
            pairs_.erase(found);  // a new connection on the same endpoints
            return false;
        }
        if ((info.flags & kTcpRst) != 0) {
            pairs_.erase(found);
        } else if ((info.flags & kTcpFin) != 0) {
            const int side = FlagStatsKey(info.destination, info.destinationPort, info.source, info.sourcePort) <
                                     FlagStatsKey(info.source, info.sourcePort, info.destination, info.destinationPort)
                                 ? 1
                                 : 2;
            found->second |= side;
            if (found->second == 3) pairs_.erase(found);
        }
        return true;
    }

private:
    std::map<std::string, int> pairs_;  // the sides that sent a FIN (bits 1 and 2)
};

}  // namespace

void CWinpcapCapture::FeedLoop() {
    int64_t fedFrames = 0;
    uint32_t rounds = 0;
    uint32_t baseSeconds = 0;
    uint32_t baseMicroseconds = 0;
    const int64_t maxBuffer = static_cast<int64_t>(maxBufferMb > 0 ? maxBufferMb : 1) * 1048576;
    const int32_t captureTimeFormat = timeFormat;
    CutPairs cutPairs;
    // The capture thread made the hand-off before this thread and drops it only after joining it.
    capture::LiveFrameQueue& queue = *handoff_;
    for (;;) {
        capture::LiveFrameQueue::Chunk* chunk = queue.Take();
        if (chunk == nullptr) break;
        pcap_pkthdr header{};
        const uint8_t* bytes = nullptr;
        while (capture::LiveFrameQueue::Next(*chunk, header, bytes)) {
            // The frames a capture read go to its file whether they are fed or not.
            if (OutputWritable() && !WriteFrame(&header, bytes)) {
                {
                    std::lock_guard lock(queueMutex_);
                    stopReason_ = "Error writing output file: " + OutputError();
                }
                feedStop_ = 1;
                captureStop_ = 1;
                BreakLoop();
            }
            if (feedStop_.load() != 0) {
                // Without a file to write there is nothing left to do with the frames.
                if (!OutputWritable()) break;
                continue;
            }
            ++fedFrames;
            if (fedFrames == 1 && captureTimeFormat == 0) {
                baseSeconds = static_cast<uint32_t>(header.ts.tv_sec);
                baseMicroseconds = static_cast<uint32_t>(header.ts.tv_usec);
            }
            if (cutPairs.Skips(header, bytes)) continue;
            const int finished = CCaptureReader::AddLiveFrame(&header, bytes, baseSeconds, baseMicroseconds, true, &pending_,
                                                              flagStats_, fedFrames);
            if (finished != 0) {
                TcpConnectionArray done;
                MergeFlagStatistics(pending_, flagStats_, true, &done);
                QueueFinished(done, rounds);
            } else if (fedFrames % 8000 == 0 && !pending_.empty() &&
                       static_cast<int64_t>(CCaptureReader::GetBufferedBytes(pending_)) > maxBuffer) {
                // Connections that never close: everything pending goes to the parser, so
                // memory stays bounded. Each is handed over once, with a remark; the rest of
                // its frames is not fed.
                MergeFlagStatistics(pending_, flagStats_, false, nullptr);
                TcpConnectionArray all = std::move(pending_);
                pending_ = TcpConnectionArray();
                cutPairs.Add(all);
                QueueFinished(all, rounds, QueueCut::BufferLimit, fedFrames);
            }
        }
        queue.Give(chunk);
        if (feedStop_.load() != 0 && !OutputWritable()) {
            // Nothing more is written or fed: the rest of the hand-off is only counted.
            queue.Cancel();
            break;
        }
    }
}
