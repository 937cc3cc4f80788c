// The feed thread of a capture with dynamic analysis: takes the frames the capture thread handed
// off, writes them to the output file and feeds them to the TCP reassembly; queues the
// connections that finish for the parse thread.
#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CWinpcapCapture.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "analyser/capture/LiveFrameQueue.h"

void CWinpcapCapture::FeedLoop() {
    int64_t fedFrames = 0;
    uint32_t rounds = 0;
    uint32_t baseSeconds = 0;
    uint32_t baseMicroseconds = 0;
    const int64_t maxBuffer = static_cast<int64_t>(maxBufferMb > 0 ? maxBufferMb : 1) * 1048576;
    const int32_t captureTimeFormat = timeFormat;
    // The capture thread made the hand-off before this thread and drops it only after joining it.
    capture::LiveFrameQueue& queue = *handoff_;
    while (feedStop_.load() == 0) {
        capture::LiveFrameQueue::Chunk* chunk = queue.Take();
        if (chunk == nullptr) break;
        pcap_pkthdr header{};
        const uint8_t* bytes = nullptr;
        while (feedStop_.load() == 0 && capture::LiveFrameQueue::Next(*chunk, header, bytes)) {
            if (output_ && !WriteFrame(&header, bytes)) {
                {
                    std::lock_guard lock(queueMutex_);
                    stopReason_ = "Error writing output file: " + OutputError();
                }
                feedStop_ = 1;
                captureStop_ = 1;
                BreakLoop();
                break;
            }
            ++fedFrames;
            if (fedFrames == 1 && captureTimeFormat == 0) {
                baseSeconds = static_cast<uint32_t>(header.ts.tv_sec);
                baseMicroseconds = static_cast<uint32_t>(header.ts.tv_usec);
            }
            const int finished = CCaptureReader::AddLiveFrame(&header, bytes, baseSeconds, baseMicroseconds, true, &pending_,
                                                              flagStats_, fedFrames);
            if (finished != 0) {
                TcpConnectionArray done;
                MergeFlagStatistics(pending_, flagStats_, true, &done);
                QueueFinished(done, rounds);
            } else if (fedFrames % 8000 == 0 && !pending_.empty() &&
                       static_cast<int64_t>(CCaptureReader::GetBufferedBytes(pending_)) > maxBuffer) {
                // Connections that never close: everything pending goes to the parser, so
                // memory stays bounded.
                MergeFlagStatistics(pending_, flagStats_, false, nullptr);
                TcpConnectionArray all = std::move(pending_);
                pending_ = TcpConnectionArray();
                QueueFinished(all, rounds);
            }
        }
        queue.Give(chunk);
    }
}
