#include "analyser/capture/PduExtraction.h"
#include "analyser/capture/SegmentPager.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "analyser/capture/CaptureMapping.h"
#include "analyser/capture/DimseMessage.h"
#include "core/DcmError.h"
#include "core/DcmVRSource.h"
#include "core/upperlayer/DcmMemoryBuffer.h"
#include "core/upperlayer/UpperLayerPdus.h"

namespace {

// Most bytes queued in the run buffer at once (its counters are 32-bit). Segments are queued
// as the PDUs need them, and read blocks leave the queue, so a run has no size limit.
constexpr uint64_t kMaxQueuedBytes = uint64_t{1} << 31;

// How far back a later copy of bytes already taken is compared with them.
constexpr uint64_t kRepeatCompareBytes = uint64_t{1} << 20;

struct RunEntry {
    TcpSegment* segment;
    int32_t consumed;  // bytes of the payload before the entry's first byte
    int32_t bytes;     // bytes the segment contributes
};

int32_t ConsumedOf(const TcpSegment* s) { return std::clamp(s->consumed, 0, std::max(s->capturedLength, 0)); }

// A cursor over a run's entries: each byte of the stream once, from the first copy met in chain
// order, from the run's first segment on, as many entries as the collection (RunCollector) has
// counted so far (`*count`, which grows as the reading asks for more of the run). Each reader of
// the run walks one of these instead of a table of the whole run, so reading a run of millions of
// segments costs nothing per segment (the table took 16 bytes a segment). The walk reads only
// what the collection read (positions, lengths, consumed marks), none of which changes while the
// run is read, so every walk yields the collection's entries; a walk that stopped at the count
// goes on from where it stood once the count has grown.
class RunWalk {
public:
    RunWalk(TcpSegment* first, const size_t* count) : first_(first), count_(count) { Reset(); }

    void Reset() {
        next_ = first_;
        started_ = false;
        front_ = 0;
        given_ = 0;
    }

    // The next entry of the run; false past its last.
    bool Next(RunEntry& entry) {
        while (given_ < *count_ && next_ != nullptr) {
            TcpSegment* s = next_;
            next_ = s->next;
            if (s == first_ && (s->flags & kTcpSyn) != 0 && s->capturedLength <= 0 && !started_) {
                front_ = s->seq + 1;  // the stream's first byte follows the SYN
                started_ = true;
            }
            if (s->capturedLength <= 0 || s->Payload() == nullptr) continue;
            const int32_t consumed = ConsumedOf(s);
            const uint32_t start = s->seq + static_cast<uint32_t>(consumed);
            if (!started_) {
                front_ = start;
                started_ = true;
            }
            const int64_t skip = -SeqDistance(front_, start);
            const int32_t available = s->capturedLength - consumed;
            if (skip >= available) continue;  // a copy of bytes already taken
            entry = {s, consumed + static_cast<int32_t>(skip), available - static_cast<int32_t>(skip)};
            front_ = s->seq + static_cast<uint32_t>(s->capturedLength);
            ++given_;
            return true;
        }
        return false;
    }

private:
    TcpSegment* first_;
    const size_t* count_;
    TcpSegment* next_ = nullptr;
    bool started_ = false;
    uint32_t front_ = 0;  // sequence number of the next byte the run needs
    size_t given_ = 0;
};

struct Position {
    TcpSegment* segment = nullptr;
    double frameKey = -1.0;
    uint32_t seconds = UINT32_MAX;
    uint32_t microseconds = UINT32_MAX;
    int32_t offset = 0;  // 1-based within the entry, counted from the entry's first byte
    int32_t consumed = 0;
};

// One reader's place in the run: the entry it stands in and the run bytes before that entry.
// Positions asked mostly increase; a lower one starts the walk over.
class RunPlace {
public:
    RunPlace(TcpSegment* first, const size_t* count) : walk_(first, count) {}

    // Stands in the entry that holds 0-based run position `position` (past what is counted of
    // the run: has() false).
    void Seek(uint64_t position) {
        if (position < before_) {
            walk_.Reset();
            before_ = 0;
            has_ = false;
        }
        while (Fill() && before_ + static_cast<uint64_t>(entry_.bytes) <= position) Advance();
    }
    // Only when has().
    void Advance() {
        before_ += static_cast<uint64_t>(entry_.bytes);
        has_ = walk_.Next(entry_);
    }
    // Whether the place stands in an entry, taking the next one the collection has counted since
    // the place stood past the count.
    bool Fill() {
        if (!has_) has_ = walk_.Next(entry_);
        return has_;
    }
    bool has() const { return has_; }
    const RunEntry& entry() const { return entry_; }
    uint64_t before() const { return before_; }

private:
    RunWalk walk_;
    RunEntry entry_{nullptr, 0, 0};
    bool has_ = false;
    uint64_t before_ = 0;  // run bytes before the entry
};

// Locates 1-based byte numbers of the run buffer. Numbers asked of one locator never
// decrease, so it walks the run once per call of ExtractPdus.
class RunLocator {
public:
    RunLocator(TcpSegment* first, const size_t* count) : place_(first, count) {}

    Position Locate(uint64_t n) {
        Position found;
        if (n == 0) return found;
        place_.Seek(n - 1);
        if (!place_.has()) return found;
        const RunEntry& entry = place_.entry();
        found.segment = entry.segment;
        found.frameKey = entry.segment->frameKey;
        found.seconds = entry.segment->seconds;
        found.microseconds = entry.segment->microseconds;
        found.offset = static_cast<int32_t>(n - place_.before());
        found.consumed = entry.consumed;
        return found;
    }

private:
    RunPlace place_;
};

// Places stretches of the run (0-based byte positions) in the segments' payload, so that PDV
// values are kept where they lie. Positions asked mostly increase; a lower one starts over.
class RunPieces {
public:
    RunPieces(TcpSegment* first, const size_t* count) : place_(first, count), ahead_(first, count) {}

    bool Place(uint64_t position, uint32_t length, PdvPieces& pieces) {
        place_.Seek(position);
        pieces.clear();
        if (length == 0) return true;
        // A stretch over several entries walks on from the place without moving it.
        ahead_ = place_;
        uint64_t at = position - ahead_.before();  // within the entry ahead_ stands in
        uint32_t left = length;
        while (left > 0) {
            if (!ahead_.Fill()) {
                pieces.clear();
                return false;
            }
            const RunEntry& e = ahead_.entry();
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, static_cast<uint64_t>(e.bytes) - at));
            pieces.push_back({e.segment->Payload() + e.consumed + at, n});
            left -= n;
            at = 0;
            if (left > 0) ahead_.Advance();
        }
        return true;
    }

private:
    RunPlace place_;
    RunPlace ahead_;
};

// Gives back the capture file pages of the run's segments once the reading has passed them.
// The readers touch only the PDU and PDV headers, yet each touch loads the pages around it, so
// without this a long run would hold the whole of its stretch of the file until the end of
// the extraction. Released bytes stay readable (values are read again when decoded).
class RunRelease {
public:
    RunRelease(TcpSegment* first, const size_t* count) : place_(first, count) {}

    // The entries that lie wholly before byte `read` (0-based) of the run are passed.
    void Behind(uint64_t read) {
        while (place_.Fill() && place_.before() + static_cast<uint64_t>(place_.entry().bytes) <= read) {
            const TcpSegment& s = *place_.entry().segment;
            if (s.stored != nullptr && !s.OwnsBytes() && s.bufferLength > 0)
                release_.Add(s.stored, static_cast<size_t>(s.bufferLength));
            passed_.Reach(&s);  // and the segment blocks the run has left
            place_.Advance();
        }
    }

private:
    RunPlace place_;
    CapturedBytesRelease release_{kCapturedReleaseStep};
    capture::PassedBlocks passed_;
};

// The run's segments queued in place. A run has no gaps, so every unread byte is available
// (counted once, not by walking the blocks at every field a reader reads).
class RunBuffer : public DcmMemoryBuffer {
public:
    RunBuffer() : DcmMemoryBuffer(DcmBigEndian) {}
    uint32_t GetAvailable() const override { return GetBytesAvailable(); }
};

void AppendPackNumbers(DcmDiagText* messages, const PduListNode& node) {
    char text[128];
    std::snprintf(text, sizeof text, " - start pack number: %.0f, end pack number: %.0f.\r\n", node.firstFrame,
                  node.lastFrame);
    DcmAppendDiag(messages, text);
}

// Reads one PDU of the kinds 1, 2, 3, 5, 6, 7 and builds its record; false when the reader failed.
template <typename Pdu, typename Record, typename Flatten>
bool ReadFlat(DcmBuffer& buffer, int32_t& missing, DcmDiagText* messages, std::unique_ptr<FlatPduRecord>& out,
              uint8_t type, Flatten flatten) {
    auto pdu = std::make_unique<Pdu>();
    const bool ok = pdu->Read(buffer, &missing, true, messages);
    auto record = std::make_unique<Record>(type);
    flatten(*record, *pdu);
    out = std::move(record);
    return ok;
}

// The run's last entries, as far back as a later copy is compared with the bytes taken.
class RunTail {
public:
    void Add(const RunEntry& entry, uint64_t total) {
        entries_.push_back(entry);
        bytes_ += static_cast<uint64_t>(entry.bytes);
        // An entry that ends kRepeatCompareBytes or more before the run's end is compared no more.
        while (!entries_.empty()) {
            const uint64_t frontEnd = total - bytes_ + static_cast<uint64_t>(entries_.front().bytes);
            if (frontEnd + kRepeatCompareBytes > total) break;
            bytes_ -= static_cast<uint64_t>(entries_.front().bytes);
            entries_.pop_front();
        }
    }

    // The first segment of the run whose bytes from 0-based run position `at` on differ from the
    // `length` bytes at `data` (a later copy of them); null when they are equal. Bytes before the
    // run's start are not compared.
    const TcpSegment* RepeatMismatch(uint64_t total, uint64_t at, const uint8_t* data, uint64_t length) const {
        const TcpSegment* found = nullptr;
        uint64_t end = total;  // run position just past entry i
        for (size_t i = entries_.size(); i-- > 0 && end > at;) {
            const RunEntry& e = entries_[i];
            const uint64_t begin = end - static_cast<uint64_t>(e.bytes);
            const uint64_t from = std::max(begin, at);
            const uint64_t to = std::min(end, at + length);
            if (from < to &&
                std::memcmp(e.segment->Payload() + e.consumed + (from - begin), data + (from - at), to - from) != 0)
                found = e.segment;  // the earliest one met walking back wins
            end = begin;
        }
        return found;
    }

private:
    std::deque<RunEntry> entries_;
    uint64_t bytes_ = 0;  // of the entries kept
};


// The remark on bytes of a run captured again with other values (the first such segment's frame).
std::string RepeatRemark(double frame) {
    char text[160];
    std::snprintf(text, sizeof text,
                  " - Bytes of pack number %.0f were captured again with other values; the first copy is "
                  "kept.\r\n",
                  frame);
    return text;
}

// Collects a run in sequence space, an entry at a time as the reading asks for its bytes: each byte
// of the stream is taken once, from the first copy met in chain order; a copy of bytes already
// taken (a kept retransmission or a re-segmented partial one) contributes only what lies beyond
// them. A segment that starts beyond the bytes taken so far leaves a hole and begins the next run.
//
// KEY of the collection: an entry is counted when the reading first needs a byte of it (the PDU it
// reads and the next PDU's header), so a read that ends early (a stop, a bounded queue of PDUs a
// window waits on) walks only the segments of the PDUs it read; the entries, the run's end (where
// the next run begins, the hole or cut frame that ends it) and the first segment captured again
// with other values are those of one walk of the run to its end, whenever that walk is finished
// (Finish), since each step reads only the segments' positions, lengths and consumed marks.
class RunCollector {
public:
    explicit RunCollector(TcpSegment* first) : first_(first), next_(first) {}

    // Counts the run's next entry; false at the run's end.
    bool Next(RunEntry& entry);
    // Walks on to the run's end.
    void Finish() {
        RunEntry entry{nullptr, 0, 0};
        while (Next(entry)) {
        }
    }

    const size_t* count() const { return &entries_; }
    uint64_t total() const { return total_; }
    // Once ended: where the next run begins.
    TcpSegment* after() const { return after_; }
    // The last segment that gave bytes (or the SYN the run begins with).
    TcpSegment* lastOfRun() const { return lastOfRun_; }
    // Once ended: what ends the run short of the stream's bytes (a hole, bytes never captured
    // between two packets, or a frame the capture cut), told with a PDU that runs into it.
    const std::string& gapText() const { return gapText_; }
    // The first segment whose bytes came again with other values (negative: none so far).
    double repeatFrame() const { return repeatFrame_; }

private:
    TcpSegment* first_;
    TcpSegment* next_;
    bool ended_ = false;
    bool started_ = false;
    uint32_t front_ = 0;  // sequence number of the next byte the run needs
    capture::PassedBlocks passed_;  // a long run's segment blocks go back to the file behind the count
    RunTail tail_;
    size_t entries_ = 0;
    uint64_t total_ = 0;
    TcpSegment* after_ = nullptr;
    TcpSegment* lastOfRun_ = nullptr;
    std::string gapText_;
    double repeatFrame_ = -1.0;
};

bool RunCollector::Next(RunEntry& entry) {
    while (!ended_) {
        TcpSegment* s = next_;
        if (s == nullptr) {
            after_ = nullptr;
            ended_ = true;
            break;
        }
        passed_.Reach(s);
        if (s != first_ && (s->flags & kTcpSyn) != 0) {
            after_ = s;  // a new incarnation of the connection starts here
            ended_ = true;
            break;
        }
        if (s == first_ && (s->flags & kTcpSyn) != 0 && s->capturedLength <= 0 && !started_) {
            // The stream's first byte follows the SYN: bytes missing after it are a hole.
            front_ = s->seq + 1;
            started_ = true;
            lastOfRun_ = s;
        }
        bool counted = false;
        if (s->capturedLength > 0 && s->Payload() != nullptr) {
            const int32_t consumed = ConsumedOf(s);
            const uint32_t start = s->seq + static_cast<uint32_t>(consumed);
            if (!started_) {
                front_ = start;
                started_ = true;
            }
            const int64_t ahead = SeqDistance(front_, start);
            if (ahead > 0) {
                after_ = s;  // a hole in the capture
                char text[160];
                std::snprintf(text, sizeof text,
                              " - %" PRId64 " bytes were not captured (a hole between pack number %.0f and %.0f).\r\n",
                              ahead, lastOfRun_ != nullptr ? lastOfRun_->frameKey : 0.0, s->frameKey);
                gapText_ = text;
                ended_ = true;
                break;
            }
            const int64_t skip = -ahead;
            const int32_t available = s->capturedLength - consumed;
            // A copy of bytes already taken: they stay as first taken. A keep-alive (at most
            // one byte, the last one taken) says nothing; other copies are told when they differ
            // (compared within the last MB taken).
            if (skip > 0 && available > 0 && repeatFrame_ < 0.0 && !(skip == 1 && s->wireLength <= 1) &&
                static_cast<uint64_t>(skip) <= std::min<uint64_t>(total_, kRepeatCompareBytes)) {
                const uint64_t length = std::min<uint64_t>(static_cast<uint64_t>(skip), static_cast<uint64_t>(available));
                if (const TcpSegment* held = tail_.RepeatMismatch(total_, total_ - static_cast<uint64_t>(skip),
                                                                  s->Payload() + consumed, length))
                    repeatFrame_ = held->frameKey;
            }
            if (skip < available) {
                entry = {s, consumed + static_cast<int32_t>(skip), available - static_cast<int32_t>(skip)};
                ++entries_;
                if (s->repeatDiffers && repeatFrame_ < 0.0) repeatFrame_ = s->frameKey;
                total_ += static_cast<uint64_t>(entry.bytes);
                tail_.Add(entry, total_);
                front_ = s->seq + static_cast<uint32_t>(s->capturedLength);
                lastOfRun_ = s;
                counted = true;
                if (s->wireLength != s->capturedLength) {
                    after_ = s->next;  // a frame cut short by the capture
                    char text[160];
                    std::snprintf(text, sizeof text,
                                  " - %" PRId64 " bytes were not captured (pack number %.0f was cut short).\r\n",
                                  int64_t{s->wireLength} - s->capturedLength, s->frameKey);
                    gapText_ = text;
                    ended_ = true;
                    return true;
                }
            }
        }
        next_ = s->next;
        after_ = next_;
        if (counted) return true;
    }
    return false;
}

// Queues the run's entries in `buffer` until `wanted` bytes are unread there (at most
// kMaxQueuedBytes) or the run has no more.
template <typename NextEntry>
void QueueUpTo(RunBuffer& buffer, uint64_t wanted, NextEntry next) {
    wanted = std::min(wanted, kMaxQueuedBytes);
    RunEntry e{nullptr, 0, 0};
    while (buffer.GetBytesAvailable() < wanted && next(e)) {
        if (buffer.AttachIncoming(e.segment->Payload() + e.consumed, static_cast<uint32_t>(e.bytes)) != 1) {
            throw std::bad_alloc();
        }
    }
}

// The 4-byte Length of the PDU whose header is next in the buffer (bytes the run lacks count as zero).
uint32_t PeekPduLength(RunBuffer& buffer) {
    uint8_t header[6];
    static_cast<void>(buffer.PeekBytes(0, header, sizeof header));
    return (uint32_t{header[2]} << 24) | (uint32_t{header[3]} << 16) | (uint32_t{header[4]} << 8) | header[5];
}

// The remark on a PDU type byte outside 1 to 7 (the run ends there), and its status.
int TellBadType(uint8_t type, DcmDiagText* messages) {
    if (type == 0) {
        DcmAppendDiag(messages, "Unexpected PDU Item type 0x00.\r\n");
        return kExtractTypeZero;
    }
    DcmAppendDiag(messages, "Expected PDU Item type can not be read\r\n");
    return kExtractTypeAbove7;
}

// What reading one PDU gave.
struct PduRead {
    std::unique_ptr<FlatPduRecord> record;
    int32_t missing = 0;
    int status = DcmSuccess;
};

// Reads the PDU of type 1 to 7 whose type byte was just read, with its remarks; an A-ASSOCIATE-RQ
// or -AC read becomes the last of its kind.
void ReadPduOfType(uint8_t type, RunBuffer& buffer, const AssociatePduRecord*& lastRq, const AssociatePduRecord*& lastAc,
                   DcmDiagText* messages, DcmQuestionCallback question, const PdvValueLocator& placeValue, PduRead& out) {
    std::unique_ptr<FlatPduRecord>& record = out.record;
    int32_t& missing = out.missing;
    int& status = out.status;
    const char* failure = nullptr;
    switch (type) {
        case 1:
            if (!ReadFlat<AAssociateRQ, AssociatePduRecord>(buffer, missing, messages, record, type,
                                                              FlattenAssociateRQ)) {
                status = kExtractAssociateRQ;
                failure = "AAssociateRQ can not be read.";
            }
            lastRq = static_cast<const AssociatePduRecord*>(record.get());
            break;
        case 2:
            if (!ReadFlat<AAssociateAC, AssociatePduRecord>(buffer, missing, messages, record, type,
                                                              FlattenAssociateAC)) {
                status = kExtractAssociateAC;
                failure = "AAssociateAC can not be read.";
            }
            lastAc = static_cast<const AssociatePduRecord*>(record.get());
            break;
        case 3:
            if (!ReadFlat<AAssociateRJ, FixedPduRecord>(
                    buffer, missing, messages, record, type,
                    [](FixedPduRecord& r, AAssociateRJ& pdu) { FlattenAssociateRJ(r, pdu); })) {
                status = kExtractAssociateRJ;
                failure = "AAssociateRJ can not be read.";
            }
            break;
        case 4: {
            auto pdata = std::make_unique<PDataPduRecord>();
            if (ReadPDataRecord(*pdata, buffer, lastRq, lastAc, missing, messages, question, placeValue) == 0) {
                status = kExtractPData;
            }
            record = std::move(pdata);
            break;
        }
        case 5:
            if (!ReadFlat<AReleaseRQ, FixedPduRecord>(
                    buffer, missing, messages, record, type,
                    [](FixedPduRecord& r, AReleaseRQ& pdu) { FlattenRelease(r, pdu); })) {
                status = kExtractReleaseRQ;
                failure = "AReleaseRQ can not be read.\r\n";
            }
            break;
        case 6:
            if (!ReadFlat<AReleaseRP, FixedPduRecord>(
                    buffer, missing, messages, record, type,
                    [](FixedPduRecord& r, AReleaseRP& pdu) { FlattenRelease(r, pdu); })) {
                status = kExtractReleaseRP;
                failure = "AReleaseRP can not be read.";
            }
            break;
        default:
            if (!ReadFlat<AAbortRQ, FixedPduRecord>(
                    buffer, missing, messages, record, type,
                    [](FixedPduRecord& r, AAbortRQ& pdu) { FlattenAbort(r, pdu); })) {
                status = kExtractAbort;
                failure = "AAbortRQ can not be read.\r\n";
            }
            break;
    }
    if (failure != nullptr) DcmAppendDiag(messages, failure);
}

// The remarks the PDUs of a run give up to run byte `upTo` (the end of a PDU read), read again into
// `text` without keeping the records. For the one case where the remark on a repeat, which leads a
// run's remarks but is known only once the collection meets it, changes which of the remarks after
// it still fit in the text (its capacity): they are offered to it again in their order.
void ReadRemarksAgain(TcpSegment* first, const size_t* count, uint64_t upTo, const PduReadContext& start,
                      DcmDiagText& text, DcmQuestionCallback question) {
    RunBuffer buffer;
    RunWalk queued(first, count);
    RunPieces runPieces(first, count);
    const PdvValueLocator placeValue = [&runPieces](uint64_t position, uint32_t length, PdvPieces& pieces) {
        return runPieces.Place(position, length, pieces);
    };
    auto next = [&queued](RunEntry& e) { return queued.Next(e); };
    const AssociatePduRecord* lastRq = start.rq;
    const AssociatePduRecord* lastAc = start.ac;
    std::unique_ptr<FlatPduRecord> heldRq;  // what lastRq and lastAc point at, once read here
    std::unique_ptr<FlatPduRecord> heldAc;
    while (buffer.GetConsumedBytes() < upTo) {
        QueueUpTo(buffer, 6, next);
        if (buffer.GetAvailable() == 0) break;
        QueueUpTo(buffer, uint64_t{6} + PeekPduLength(buffer), next);
        uint8_t type = 0;
        buffer.ReadByte(type);
        if (type == 0 || type > 7) {
            static_cast<void>(TellBadType(type, &text));
            break;
        }
        PduRead read;
        ReadPduOfType(type, buffer, lastRq, lastAc, &text, question, placeValue, read);
        if (type == 1) heldRq = std::move(read.record);
        if (type == 2) heldAc = std::move(read.record);
    }
}

}  // namespace

TcpSegment* SkipPastMissing(TcpSegment* last, int64_t missing) {
    if (last == nullptr || last->next == nullptr) return nullptr;
    // The PDU's declared end in sequence space; distances from there are serial, so a stream
    // that wraps past 2^32 and copies of bytes already passed are both handled.
    const int64_t end = int64_t{std::max(last->capturedLength, 0)} + std::max<int64_t>(missing, 0);
    if (end >= (int64_t{1} << 31)) return nullptr;  // beyond what sequence space can tell apart
    const uint32_t endSeq = last->seq + static_cast<uint32_t>(end);
    for (TcpSegment* s = last->next; s != nullptr; s = s->next) {
        if (s->flags & kTcpSyn) return s;  // a new incarnation of the connection
        const int64_t into = SeqDistance(s->seq, endSeq);
        if (into < 0) return s;  // the PDU ends in the hole in front of s
        if (into < std::max(s->wireLength, 0)) {
            // Bytes beyond what was captured of the segment are not there to skip.
            s->consumed = static_cast<int32_t>(std::min<int64_t>(into, std::max(s->capturedLength, 0)));
            return s;
        }
    }
    return nullptr;
}

int ExtractPdus(TcpSegment*& cursor, const Ipv4Address& receiverIp, uint16_t receiverPort, PduListNode** slot,
                DcmDiagText* messages, DcmQuestionCallback question, std::stop_token stop, const PduHandOver* handOver,
                PduReadContext* context) {
    if (DcmGetVRCallback() == nullptr) {
        cursor = nullptr;
        const int rc = DcmCheckDictionary();
        return rc != DcmSuccess ? rc : kExtractNoCursor;
    }
    if (cursor == nullptr || slot == nullptr) return kExtractNoCursor;

    // The run is collected as the PDUs read need its bytes (RunCollector), and read in place: each
    // segment's bytes are queued as a borrowed block, as far as the next PDU needs them.
    TcpSegment* const runFirst = cursor;
    const PduReadContext startContext{context != nullptr ? context->rq : nullptr,
                                      context != nullptr ? context->ac : nullptr};
    RunCollector run(runFirst);
    // The remark on bytes captured again with other values leads the run's remarks, though the
    // collection meets it only as far as the reading has gone: it is put in front of the remarks
    // given since `base` as soon as it is met, which gives what appending it first gives while it
    // and they fit in the text together; else the remarks since `base` are offered again after it
    // (ReadRemarksAgain) up to run byte `upTo`.
    const size_t base = messages != nullptr ? messages->size() : 0;
    bool repeatTold = false;
    auto tellRepeat = [&](uint64_t upTo, bool readAgain) {
        if (repeatTold || run.repeatFrame() < 0.0) return;
        repeatTold = true;
        if (messages == nullptr) return;
        const std::string remark = RepeatRemark(run.repeatFrame());
        const size_t capacity = messages->capacity();
        if (base + remark.size() > capacity) return;  // it would not have fitted in front either
        const std::string given = messages->str().substr(base);
        DcmDiagText text(capacity);
        static_cast<void>(text.Append(std::string_view(messages->str()).substr(0, base)));
        static_cast<void>(text.Append(remark));
        if (messages->size() + remark.size() > capacity && readAgain) {
            ReadRemarksAgain(runFirst, run.count(), upTo, startContext, text, question);
        } else {
            static_cast<void>(text.Append(given));
        }
        *messages = std::move(text);
    };

    try {
        RunBuffer buffer;
        auto queueUpTo = [&](uint64_t wanted) {
            QueueUpTo(buffer, wanted, [&run](RunEntry& e) { return run.Next(e); });
            tellRepeat(buffer.GetConsumedBytes(), true);
        };
        // The run's end and its remarks as a walk to its end gives them (a run the reading leaves
        // early is walked on first).
        auto finishRun = [&](uint64_t upTo) {
            run.Finish();
            tellRepeat(upTo, true);
            cursor = run.after();
        };

        queueUpTo(6);
        if (buffer.GetAvailable() == 0) {
            // Only the bytes right after a SYN can be missing before any were taken: no PDU runs
            // into that hole, so it is told here.
            finishRun(0);
            if (!run.gapText().empty()) DcmAppendDiag(messages, run.gapText().c_str());
            return DcmSuccess;
        }
        *slot = nullptr;
        const AssociatePduRecord* lastRq = startContext.rq;
        const AssociatePduRecord* lastAc = startContext.ac;
        RunLocator locator(runFirst, run.count());
        RunPieces runPieces(runFirst, run.count());
        RunRelease passed(runFirst, run.count());
        const PdvValueLocator placeValue = [&runPieces](uint64_t position, uint32_t length,
                                                        PdvPieces& pieces) {
            return runPieces.Place(position, length, pieces);
        };

        for (;;) {
            // The PDU header, then the whole PDU as its Length declares it.
            queueUpTo(6);
            if (buffer.GetAvailable() == 0) break;
            if (stop.stop_requested()) {
                cursor = nullptr;
                return DcmSuccess;
            }
            queueUpTo(uint64_t{6} + PeekPduLength(buffer));
            const uint64_t p = buffer.GetConsumedBytes();
            const Position first = locator.Locate(p + 1);
            uint8_t type = 0;
            buffer.ReadByte(type);
            if (type == 0 || type > 7) {
                finishRun(p);
                if (first.segment != nullptr && first.segment->next != nullptr) cursor = first.segment->next;
                return TellBadType(type, messages);
            }

            const PduReadContext readAgainst{lastRq, lastAc};
            PduRead read;
            ReadPduOfType(type, buffer, lastRq, lastAc, messages, question, placeValue, read);
            const int32_t missing = read.missing;
            const int status = read.status;

            auto node = std::make_unique<PduListNode>();
            node->pduType = type;
            node->record = std::move(read.record);
            node->firstFrame = first.frameKey;
            node->firstSeconds = first.seconds;
            node->firstMicroseconds = first.microseconds;
            node->bytes.firstSegment = first.segment;
            node->bytes.startOffset = first.segment != nullptr ? first.offset - 1 + first.consumed : 0;
            const Position last = locator.Locate(buffer.GetConsumedBytes());
            node->lastFrame = last.frameKey;
            node->lastSeconds = last.seconds;
            node->lastMicroseconds = last.microseconds;
            node->bytes.lastSegment = last.segment;
            node->bytes.endOffset = last.segment != nullptr ? last.offset + last.consumed : 0;
            node->receiverIp = receiverIp;
            node->receiverPort = receiverPort;
            PduListNode* appended = node.release();
            if (context != nullptr) *context = readAgainst;
            if (handOver == nullptr) {
                *slot = appended;
                slot = &appended->next;
            }
            passed.Behind(buffer.GetConsumedBytes());

            if (status != DcmSuccess) {
                finishRun(buffer.GetConsumedBytes());
                if (missing > 0) {
                    cursor = SkipPastMissing(run.lastOfRun(), missing);
                } else if (last.segment != nullptr && last.segment->next != nullptr) {
                    cursor = last.segment->next;
                }
                AppendPackNumbers(messages, *appended);
                if (missing > 0 && !run.gapText().empty()) DcmAppendDiag(messages, run.gapText().c_str());
                if (handOver != nullptr) (*handOver)(appended);
                return status;
            }
            if (handOver != nullptr) (*handOver)(appended);
        }
        cursor = run.after();
    } catch (const std::bad_alloc&) {
        cursor = nullptr;
        try {
            run.Finish();
            cursor = run.after();
        } catch (const std::bad_alloc&) {
        }
        tellRepeat(0, false);
        DcmAppendDiag(messages, "No enough memory to extract PDU.\r\n");
        return kExtractNoMemory;
    }
    return DcmSuccess;
}

namespace {

// The first bytes of a stream, as far as they run on without a hole, for the search of the first
// PDU boundary: at most kBoundarySearchBytes, taken once each in chain order, from each segment's
// first byte (a search made again finds the same boundary).
constexpr uint64_t kBoundarySearchBytes = uint64_t{1} << 22;

class StreamStart {
public:
    explicit StreamStart(TcpSegment* chain) {
        bool started = false;
        uint32_t front = 0;
        for (TcpSegment* s = chain; s != nullptr && total_ < kBoundarySearchBytes; s = s->next) {
            if ((s->flags & kTcpSyn) != 0 && s != chain) break;
            if (s->capturedLength <= 0 || s->Payload() == nullptr) continue;
            if (!started) {
                front = s->seq;
                started = true;
            }
            const int64_t ahead = SeqDistance(front, s->seq);
            if (ahead > 0) break;  // a hole
            const int64_t skip = -ahead;  // bytes taken already
            if (skip >= s->capturedLength) continue;
            const int32_t bytes = s->capturedLength - static_cast<int32_t>(skip);
            entries_.push_back({s, static_cast<int32_t>(skip), bytes});
            starts_.push_back(total_);
            total_ += static_cast<uint64_t>(bytes);
            front = s->seq + static_cast<uint32_t>(s->capturedLength);
            if (s->wireLength != s->capturedLength) break;  // cut short
        }
    }
    uint64_t size() const { return total_; }
    uint8_t At(uint64_t n) const {
        int32_t consumed = 0;
        const TcpSegment* s = Locate(n, consumed);
        return s != nullptr ? s->Payload()[consumed] : 0;
    }
    uint32_t Be32(uint64_t n) const {
        return (uint32_t{At(n)} << 24) | (uint32_t{At(n + 1)} << 16) | (uint32_t{At(n + 2)} << 8) | At(n + 3);
    }
    // The segment holding byte n and the payload bytes of that segment in front of it.
    TcpSegment* Locate(uint64_t n, int32_t& consumed) const {
        if (n >= total_) return nullptr;
        const size_t i = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), n) - starts_.begin()) - 1;
        consumed = entries_[i].consumed + static_cast<int32_t>(n - starts_[i]);
        return entries_[i].segment;
    }

private:
    std::vector<RunEntry> entries_;
    std::vector<uint64_t> starts_;  // run position of each entry's first byte
    uint64_t total_ = 0;
};

// Whether a PDU header can start at byte p: a known type, the reserved byte zero, a length the
// type allows and, for a P-DATA, a first PDV item that fits with an odd context and a control
// header without reserved bits. Bytes beyond the run are not judged.
bool PlausiblePduHeader(const StreamStart& run, uint64_t p, uint32_t& length) {
    const uint64_t n = run.size();
    if (p + 6 > n) return false;
    const uint8_t type = run.At(p);
    if (type < 1 || type > 7 || run.At(p + 1) != 0) return false;
    length = run.Be32(p + 2);
    switch (type) {
        case 1:
        case 2:
            if (length < 68) return false;
            if (p + 8 <= n && (run.At(p + 6) != 0 || (run.At(p + 7) & 1) == 0)) return false;  // protocol version
            return true;
        case 4:
            if (length < 6) return false;
            if (p + 10 <= n) {
                const uint32_t item = run.Be32(p + 6);
                if (item < 2 || item > length - 4) return false;
            }
            if (p + 12 <= n && ((run.At(p + 10) & 1) == 0 || (run.At(p + 11) & 0xFC) != 0)) return false;
            return true;
        default:
            return length == 4;
    }
}

// Whether a PDU starts at p: its header is plausible, and so is the header of the PDU after it
// when the run holds that one. Taken for the run's first byte, where a capture most often starts.
bool PdusFollowFrom(const StreamStart& run, uint64_t p) {
    uint32_t length = 0;
    if (!PlausiblePduHeader(run, p, length)) return false;
    const uint64_t next = p + 6 + uint64_t{length};
    return next + 6 > run.size() || PlausiblePduHeader(run, next, length);
}

// A DIMSE message as its command set names it: the command field without the response bit, the
// message ID (a request's) or the ID it answers (a response's), and which of the two it is. A
// request and its answer share the field and the ID.
struct CommandKey {
    uint16_t field = 0;
    uint16_t id = 0;
    bool response = false;
    auto operator<=>(const CommandKey&) const = default;
};

// Whether bytes p.. of the run hold the header of the command element (0000,eeee) with a 2-byte
// value (command sets are implicit VR little endian).
bool CommandElementAt(const StreamStart& run, uint64_t p, uint16_t element) {
    const uint8_t header[8] = {0, 0, static_cast<uint8_t>(element), static_cast<uint8_t>(element >> 8), 2, 0, 0, 0};
    for (uint64_t i = 0; i < 8; ++i)
        if (run.At(p + i) != header[i]) return false;
    return true;
}

// The messages named in bytes [from, to) of the run: each Command Field element followed within a
// few elements by a Message ID or Message ID Being Responded To.
void FindCommandKeys(const StreamStart& run, uint64_t from, uint64_t to, std::vector<CommandKey>& keys) {
    constexpr uint64_t kIdWithin = 64;  // bytes after the Command Field where its ID may lie
    to = std::min(to, run.size());
    for (uint64_t p = from; p + 10 <= to; ++p) {
        if (run.At(p) != 0 || !CommandElementAt(run, p, 0x0100)) continue;
        const uint16_t field = static_cast<uint16_t>(run.At(p + 8) | (run.At(p + 9) << 8));
        for (uint64_t q = p + 10; q + 10 <= to && q < p + 10 + kIdWithin; ++q) {
            const bool request = CommandElementAt(run, q, 0x0110);
            if (!request && !CommandElementAt(run, q, 0x0120)) continue;
            keys.push_back({static_cast<uint16_t>(field & 0x7FFF), static_cast<uint16_t>(run.At(q + 8) | (run.At(q + 9) << 8)),
                            !request});
            break;
        }
    }
}

// The chains of PDU headers tried from the run's later bytes, each confirmed only where it holds
// together to the end of the run or up to an A-RELEASE or A-ABORT, or where it carries a command
// that the other direction answers or asked for (a C-STORE-RQ and a C-STORE-RSP to its Message
// ID): a few plausible headers in a row are found inside values too (three 12-byte P-DATA-TF PDUs
// in an OB value, say). A chain that fails marks every header it passed, so that a later
// candidate that joins it fails at once and the search stays linear in the run's length.
class ChainConfirmation {
public:
    // `other`: the other direction's chain (or null), whose first bytes are read for the messages
    // they name when a chain first carries a command.
    ChainConfirmation(const StreamStart& run, TcpSegment* other) : run_(run), other_(other), failed_(run.size(), false) {}

    bool Confirmed(uint64_t p) {
        std::vector<uint64_t> passed;
        bool confirmed = false;
        for (;;) {
            uint32_t length = 0;
            if (failed_[p] || !PlausiblePduHeader(run_, p, length)) break;
            passed.push_back(p);
            if (run_.At(p) >= 5) {  // a release or an abort ends the association's PDUs
                confirmed = true;
                break;
            }
            if (run_.At(p) == 4 && Answered(p, length)) {
                confirmed = true;
                break;
            }
            const uint64_t next = p + 6 + uint64_t{length};
            if (next + 6 > run_.size()) {  // the run ends within the chain's last PDU or right after it
                confirmed = true;
                break;
            }
            p = next;
        }
        if (!confirmed) {
            for (uint64_t at : passed) failed_[at] = true;
        }
        return confirmed;
    }

private:
    // Whether a command PDV of the P-DATA-TF at p names a message whose answer (or request) the
    // other direction holds. Only the first PDVs and the first bytes of each are read (a command's
    // field and ID lie near its start), so that every candidate header costs the same.
    bool Answered(uint64_t p, uint32_t length) {
        constexpr int kPdvsRead = 8;
        constexpr uint64_t kCommandBytesRead = 256;
        if (other_ == nullptr) return false;
        if (!answersRead_) {
            answersRead_ = true;
            const StreamStart otherRun(other_);
            FindCommandKeys(otherRun, 0, otherRun.size(), answers_);
            std::sort(answers_.begin(), answers_.end());
        }
        if (answers_.empty()) return false;
        const uint64_t end = std::min(p + 6 + uint64_t{length}, run_.size());
        std::vector<CommandKey> keys;
        int pdvs = 0;
        for (uint64_t q = p + 6; q + 6 <= end && pdvs < kPdvsRead; ++pdvs) {
            const uint32_t item = run_.Be32(q);
            if (item < 2) break;
            const uint64_t valueEnd = std::min({q + 4 + uint64_t{item}, end, q + 6 + kCommandBytesRead});
            if ((run_.At(q + 5) & 1) != 0) FindCommandKeys(run_, q + 6, valueEnd, keys);
            q += 4 + uint64_t{item};
        }
        for (CommandKey key : keys) {
            key.response = !key.response;
            if (std::binary_search(answers_.begin(), answers_.end(), key)) return true;
        }
        return false;
    }

    const StreamStart& run_;
    TcpSegment* other_;
    bool answersRead_ = false;
    std::vector<CommandKey> answers_;  // sorted
    std::vector<bool> failed_;  // per byte of the run: a chain from there does not hold together
};

}  // namespace

TcpSegment* SkipToFirstPdu(TcpSegment* chain, DcmDiagText* messages, TcpSegment* other) {
    if (chain == nullptr || (chain->flags & kTcpSyn) != 0) return chain;
    const StreamStart run(chain);
    if (run.size() < 6 || PdusFollowFrom(run, 0)) return chain;
    // A chain confirmed (to its end, or by the other direction's messages) is taken; when none is
    // (the run is damaged further on), the first where two headers hold together.
    uint64_t found = 0;
    ChainConfirmation confirmation(run, other);
    for (uint64_t p = 1; p + 6 <= run.size() && found == 0; ++p) {
        if (confirmation.Confirmed(p)) found = p;
    }
    for (uint64_t p = 1; p + 6 <= run.size() && found == 0; ++p) {
        if (PdusFollowFrom(run, p)) found = p;
    }
    if (found != 0) {
        const uint64_t p = found;
        int32_t consumed = 0;
        TcpSegment* at = run.Locate(p, consumed);
        if (at == nullptr) return chain;
        at->consumed = consumed;
        char text[200];
        std::snprintf(text, sizeof text,
                      " - The stream's start was not captured: it begins inside a PDU; %" PRIu64 " bytes up to the "
                      "first PDU, in pack number %.0f, were skipped.\r\n",
                      p, at->frameKey);
        DcmAppendDiag(messages, text);
        return at;
    }
    return chain;
}
