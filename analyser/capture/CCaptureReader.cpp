#include "analyser/capture/CCaptureReader.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "analyser/capture/CaptureFile.h"
#include "analyser/capture/CaptureMapping.h"
#include "analyser/capture/ClosedConnections.h"
#include "analyser/capture/CompressedCapture.h"
#include "analyser/capture/IpFragments.h"
#include "core/TextFormat.h"
#include "analyser/capture/CaptureRecordWalker.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "analyser/capture/FrameParser.h"
#include "analyser/capture/PcapFallback.h"
#include "analyser/capture/WalkProgress.h"

namespace {

std::atomic<CCaptureReader*> g_reader{nullptr};

// Appends a line to the caller's text and sends it, without its line end, as a status line.
void AppendText(DcmDiagText& text, const capture::JobControl& job, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void AppendText(DcmDiagText& text, const capture::JobControl& job, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string line = FormatTextV(format, args);
    va_end(args);
    text.Append(line);  // left out when it would not fit
    std::string status(line);
    while (!status.empty() && (status.back() == '\n' || status.back() == '\r')) status.pop_back();
    job.Status(std::move(status));
}

// Source of a file frame's TCP header and payload: the bytes read ahead, then the file.
struct FileFrameBytes {
    CaptureFile* file = nullptr;
    const uint8_t* head = nullptr;  // frame bytes read ahead
    size_t headLength = 0;
    uint64_t frameOffset = 0;       // file offset of the frame's first byte
    size_t tcpOffset = 0;           // offset of the TCP header in the frame
};

bool ReadFileFrameBytes(void* context, uint8_t* destination, size_t length) {
    auto* src = static_cast<FileFrameBytes*>(context);
    size_t fromHead = 0;
    if (src->tcpOffset < src->headLength) fromHead = std::min(length, src->headLength - src->tcpOffset);
    std::memcpy(destination, src->head + src->tcpOffset, fromHead);
    if (fromHead == length) return true;
    src->file->Seek(src->frameOffset + src->tcpOffset + fromHead);
    return src->file->ReadExact(destination + fromHead, length - fromHead);
}

struct MemoryFrameBytes {
    const uint8_t* tcp = nullptr;
    size_t available = 0;
};

bool ReadMemoryFrameBytes(void* context, uint8_t* destination, size_t length) {
    auto* src = static_cast<MemoryFrameBytes*>(context);
    if (length > src->available) return false;
    std::memcpy(destination, src->tcp, length);
    return true;
}

// How one variant's walk of a file ended.
struct FormatWalk {
    int64_t records = 0;         // records walked
    bool rejected = false;       // the variant's reader gave up on a record
    std::string problem;         // why, when it did
    capture::LayoutReach reach;  // records and TCP frames walked
    int64_t ethernetFrames = 0;  // frames with an Ethernet II type field
    int64_t raisedFrames = 0;    // records with a wire length below their captured length
    int64_t firstRaised = 0;     // the first of them: its number and lengths as stored
    uint32_t firstRaisedWire = 0;
    uint32_t firstRaisedCaptured = 0;
    int64_t backwardFrames = 0;       // records time-stamped before the first one (relative times)
    int64_t firstBackward = 0;        // the first of them and how far before the first record
    uint64_t firstBackwardMicros = 0;
    int64_t readLinkFrames = 0;    // records of a link type that is read
    int64_t unreadLinkFrames = 0;  // records of another link type, not read
    int64_t firstUnreadLink = 0;   // the first of them and its link type
    uint32_t firstUnreadLinkType = 0;
    capture::IpFragmentReassembly::Notes fragments;
    std::string inflateProblem;    // why a compressed capture's copy is not whole
    int64_t shortFrames = 0;       // records of a read link type too short for its link header
    int64_t firstShort = 0;        // the first of them and its captured length
    uint32_t firstShortLength = 0;
    int64_t dataFrames = 0;        // TCP frames that carry payload as sent
    int64_t dataCut = 0;           // of them, those cut before the first payload byte
    int64_t firstDataCut = 0;      // the first of those, its captured and wire lengths
    uint32_t firstDataCutCaptured = 0;
    uint32_t firstDataCutWire = 0;
    // Encapsulations that are not read: frames and the first of them, by kind and detail.
    struct Unread {
        int64_t frames = 0;
        int64_t first = 0;
    };
    std::map<std::pair<FrameEncapsulation, uint32_t>, Unread> unread;
    int64_t pastFin = 0;        // frames with payload at or past their direction's FIN, and the first
    int64_t firstPastFin = 0;
    int64_t resetPayload = 0;   // RST frames with payload, and the first
    int64_t firstResetPayload = 0;
    int64_t reopened = 0;       // connections opened again before they ended (IsReopening)
    int64_t firstReopened = 0;  // the packet that first did
};

// Whether `fresh`, which superseded `old` on their key, opened the key again before `old` ended
// (two conversations of one key merged: two probes' files, two interfaces): a SYN of another
// sequence number on a connection both sides had spoken on, or data far from every sequence
// number the open connection had shown.
bool IsReopening(const TcpConnection& old, const TcpConnection& fresh) {
    if (old.ended) return false;
    const TcpSegment* first = fresh.requestorChain != nullptr ? fresh.requestorChain : fresh.acceptorChain;
    const bool bySyn = first != nullptr && (first->flags & kTcpSyn) != 0;
    return !bySyn || (old.requestorChain != nullptr && old.acceptorChain != nullptr);
}

// Counts what a frame's parse tells of the frame for the walk's remarks.
void NoteFrame(FormatWalk& walk, const TcpFrameView& view, const CaptureRecord& record, int64_t frameNumber) {
    if (view.unread != FrameEncapsulation::None) {
        FormatWalk::Unread& u = walk.unread[{view.unread, view.unreadDetail}];
        if (u.frames++ == 0) u.first = frameNumber;
    }
    if (view.parse < TcpFrameParse::Counted || view.info.wireLength <= 0) return;
    ++walk.dataFrames;
    if (view.info.capturedLength <= 0 || view.parse == TcpFrameParse::Counted) {
        if (walk.dataCut++ == 0) {
            walk.firstDataCut = frameNumber;
            walk.firstDataCutCaptured = record.capturedLength;
            walk.firstDataCutWire = record.wireLength;
        }
    }
}

// The line refusing a capture whose frames are all of a link type that is not read.
std::string UnreadLinkTypeText(uint32_t linkType) {
    return FormatText("Link type %u is not read: only %s frames are read\r\n", linkType, kReadLinkTypesText);
}

// The remarks on the records a walk delivered: frames of another link layer only, wire lengths
// below the captured ones.
void AppendWalkNotes(DcmDiagText& text, const capture::JobControl& job, const FormatWalk& walk) {
    if (!walk.inflateProblem.empty()) AppendText(text, job, "%s\r\n", walk.inflateProblem.c_str());
    if (walk.unreadLinkFrames > 0 && walk.readLinkFrames > 0) {
        AppendText(text, job,
                   "%" PRId64 " packets of link type %u or others, the first packet %" PRId64 ", were not read: only "
                   "%s frames are read\r\n",
                   walk.unreadLinkFrames, walk.firstUnreadLinkType, walk.firstUnreadLink, kReadLinkTypesText);
    }
    const capture::IpFragmentReassembly::Notes& f = walk.fragments;
    if (f.incomplete > 0) {
        AppendText(text, job,
                   "%" PRId64 " fragmented IP datagrams were not captured whole (%" PRId64 " fragments, the first in "
                   "packet %" PRId64 "): their bytes were not read\r\n",
                   f.incomplete, f.incompleteFragments, f.firstIncomplete);
    }
    if (f.conflicting > 0) {
        AppendText(text, job,
                   "%" PRId64 " IP fragments, the first in packet %" PRId64 ", overlap bytes already held with other "
                   "contents: the first copy is kept\r\n",
                   f.conflicting, f.firstConflicting);
    }
    if (f.oversized > 0) {
        AppendText(text, job,
                   "%" PRId64 " IP fragments, the first in packet %" PRId64 ", reach past the end of their datagram: "
                   "they were not read\r\n",
                   f.oversized, f.firstOversized);
    }
    // Which bound was hit: the number of datagrams waiting, or the bytes their fragments hold.
    if (const int64_t forCount = f.givenUp - f.givenUpForBytes; forCount > 0) {
        AppendText(text, job,
                   "%" PRId64 " fragmented IP datagrams were given up unfinished: more than %zu datagrams waited for "
                   "fragments at once\r\n",
                   forCount, capture::IpFragmentReassembly::kMostDatagrams);
    }
    if (f.givenUpForBytes > 0) {
        AppendText(text, job,
                   "%" PRId64 " fragmented IP datagrams were given up unfinished: the fragments waiting held more than "
                   "%zu MB at once\r\n",
                   f.givenUpForBytes, capture::IpFragmentReassembly::kMostBytes >> 20);
    }
    if (walk.shortFrames > 0) {
        AppendText(text, job,
                   "%" PRId64 " packets, the first packet %" PRId64 " (%u bytes captured), are too short to hold their "
                   "link header: they were not read\r\n",
                   walk.shortFrames, walk.firstShort, walk.firstShortLength);
    }
    if (walk.records > 0 && walk.readLinkFrames > walk.shortFrames && walk.ethernetFrames == 0) {
        // Link headers whose type field gives no protocol (IEEE 802.3 frames with a length there).
        AppendText(text, job, "%s", kNotEthernetText);
    }
    // Encapsulations that are not read, in the order their first frames came.
    std::vector<std::pair<std::string, FormatWalk::Unread>> unread;
    for (const auto& [kind, u] : walk.unread) unread.emplace_back(FrameEncapsulationName(kind.first, kind.second), u);
    std::sort(unread.begin(), unread.end(), [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
    for (const auto& [name, u] : unread) {
        AppendText(text, job,
                   "%" PRId64 " packets, the first packet %" PRId64 ", carry %s, which is not read: their contents "
                   "were not read\r\n",
                   u.frames, u.first, name.c_str());
    }
    if (walk.dataFrames > 0 && walk.dataCut == walk.dataFrames) {
        // A snapshot length that ends every frame within its headers leaves nothing to read.
        AppendText(text, job,
                   "Every TCP packet that carries data was cut before its data (%" PRId64 " packets; the first, "
                   "packet %" PRId64 ", holds %u of its %u bytes): the capture's snapshot length left no TCP "
                   "payload to read\r\n",
                   walk.dataFrames, walk.firstDataCut, walk.firstDataCutCaptured, walk.firstDataCutWire);
    }
    if (walk.pastFin > 0) {
        AppendText(text, job,
                   "%" PRId64 " packets, the first packet %" PRId64 ", carry data at or past their direction's FIN: "
                   "those bytes are no stream data and were left out\r\n",
                   walk.pastFin, walk.firstPastFin);
    }
    if (walk.resetPayload > 0) {
        AppendText(text, job,
                   "%" PRId64 " RST packets, the first packet %" PRId64 ", carry data: it is no stream data and was "
                   "left out\r\n",
                   walk.resetPayload, walk.firstResetPayload);
    }
    if (walk.reopened > 0) {
        AppendText(text, job,
                   "%" PRId64 " connections were opened again on their addresses and ports before they ended (a SYN "
                   "with another sequence number or data far from the earlier connection's sequence numbers, the first "
                   "in packet %" PRId64 "): each is read as a connection of its own, and each later segment goes to the "
                   "one whose sequence numbers it continues\r\n",
                   walk.reopened, walk.firstReopened);
    }
    // Times count from the first record; one before it cannot be shown as a time after it.
    if (walk.backwardFrames == 1) {
        AppendText(text, job,
                   "Time runs backwards: packet %" PRId64 " is time-stamped %" PRIu64 ".%06" PRIu64
                   " s before packet 1; its time is shown as 0.000000\r\n",
                   walk.firstBackward, walk.firstBackwardMicros / 1000000, walk.firstBackwardMicros % 1000000);
    } else if (walk.backwardFrames > 1) {
        AppendText(text, job,
                   "Time runs backwards: %" PRId64 " packets, the first packet %" PRId64 " (%" PRIu64 ".%06" PRIu64
                   " s before packet 1), are time-stamped before packet 1; their times are shown as 0.000000\r\n",
                   walk.backwardFrames, walk.firstBackward, walk.firstBackwardMicros / 1000000,
                   walk.firstBackwardMicros % 1000000);
    }
    if (walk.raisedFrames == 1) {
        AppendText(text, job,
                   "Packet %" PRId64 " gives a wire length of %u below its captured length of %u; its captured "
                   "bytes are read\r\n",
                   walk.firstRaised, walk.firstRaisedWire, walk.firstRaisedCaptured);
    } else if (walk.raisedFrames > 1) {
        AppendText(text, job,
                   "%" PRId64 " packets, the first packet %" PRId64 ", give a wire length below their captured "
                   "length; their captured bytes are read\r\n",
                   walk.raisedFrames, walk.firstRaised);
    }
}

// One variant's walk: ReadFormat's result, and how the walk ended.
int ReadRecords(const std::string& path, CaptureFormat format, int64_t firstFrame, int64_t lastFrame, bool keep,
                bool relative, TcpConnectionArray& connections, DcmDiagText& text, const capture::JobControl& job,
                FormatWalk& walk) {
    CaptureFile file;
    if (!file.Open(path)) {
        text.clear();
        text.Append("Can not read file: " + path);
        return 0;
    }
    if (!IsKnownCaptureFormat(format)) return 0;
    auto walker = CaptureRecordWalker::Make(format, file);
    if (firstFrame < 1) firstFrame = 1;
    // Segments refer to their bytes in a mapping of the file; without one they hold copies.
    const std::shared_ptr<const CaptureMapping> mapping = CaptureMapping::Map(path);

    FlagStatsTable flagStats;
    int64_t frameNumber = 1;
    uint8_t head[kTunnelFrameHeadBytes];
    CaptureRecord record;
    std::string problem;
    capture::WalkProgress progress(job, file.Size());
    bool stopped = false;
    capture::IpFragmentReassembly fragments;
    std::vector<uint8_t> fragmentBytes;
    std::vector<uint8_t> datagram;
    walk.inflateProblem = file.InflateProblem();
    // Connections closed both ways are handed on to the run's temporary file while the file is
    // read, when the caller's array allows it (ClosedConnections.h).
    capture::ClosedConnections* handOn = connections.HandedOnStore();
    auto notePlaced = [&](TcpConnection& placed) {
        placed.lastFrame = frameNumber;
        if (!connections.HandingOnAllowed() || !ClosedBothWays(placed)) return;
        if (handOn == nullptr) handOn = connections.HandOnStore();
        if (handOn != nullptr) handOn->Closed(placed, frameNumber);
    };

    // Stores a TCP frame's segment: its bytes in the mapping of the file, read from the file, or
    // (a reassembled datagram) held in memory.
    auto storeSegment = [&](TcpFrameView& view, const CaptureRecord& record, size_t headLength, const uint8_t* inMemory,
                            size_t inMemoryLength, TcpConnection*& placed) {
        placed = nullptr;
        if (view.parse != TcpFrameParse::Storable) return;
        TcpFrameInfo& info = view.info;
        info.frameNumber = static_cast<double>(frameNumber);
        info.seconds = relative ? record.relSeconds : record.seconds;
        info.microseconds = relative ? record.relMicroseconds : record.microseconds;
        // Frames before the range give no payload; a SYN without payload is still stored.
        bool inRange = frameNumber >= firstFrame;
        if (!inRange && info.capturedLength > 0) return;
        const uint64_t tcpAt = record.dataOffset + view.tcpOffset;
        const size_t tcpBytes = static_cast<size_t>(std::max(info.tcpHeaderLength, 0)) +
                                static_cast<size_t>(std::max(info.capturedLength, 0));
        TcpStoreResult stored;
        if (inMemory != nullptr) {
            MemoryFrameBytes source{inMemory + view.tcpOffset, inMemoryLength - view.tcpOffset};
            stored = StoreTcpFrame(connections, info, keep, ReadMemoryFrameBytes, &source, &placed);
        } else if (mapping && tcpAt <= mapping->size() && mapping->Contains(mapping->data() + tcpAt, tcpBytes)) {
            stored = StoreMappedTcpFrame(connections, info, keep, mapping->data() + tcpAt, mapping, &placed);
        } else {
            FileFrameBytes source{&file, head, headLength, record.dataOffset, view.tcpOffset};
            stored = StoreTcpFrame(connections, info, keep, ReadFileFrameBytes, &source, &placed);
        }
        if (stored == TcpStoreResult::PastFin && walk.pastFin++ == 0) walk.firstPastFin = frameNumber;
        if (stored == TcpStoreResult::ResetPayload && walk.resetPayload++ == 0) walk.firstResetPayload = frameNumber;
        if (stored == TcpStoreResult::NoMemory) {
            AppendText(text, job, "Can not allocate %d bytes memory, packet %" PRId64 "\r\n", info.capturedLength,
                       frameNumber);
        } else if (stored == TcpStoreResult::ReadError) {
            AppendText(text, job, "Can not read packet %" PRId64 "\r\n", frameNumber);
        }
    };
    // Stores the frame, then counts its flags: a frame that starts a new incarnation of an endpoint
    // pair counts for the new one, which takes its own counts from here on; a frame that continues
    // an earlier, superseded incarnation counts for that one.
    auto store = [&](TcpFrameView& view, const CaptureRecord& record, size_t headLength, const uint8_t* inMemory,
                     size_t inMemoryLength) {
        const TcpFrameInfo& info = view.info;
        // A frame of a key handed on: the key's incarnations come back before it is read.
        if (handOn != nullptr && handOn->HoldsKeys())
            handOn->BringBack(connections, flagStats, info.destination, info.destinationPort, info.source,
                              info.sourcePort, info.path, frameNumber);
        TcpConnection* placed = nullptr;
        storeSegment(view, record, headLength, inMemory, inMemoryLength, placed);
        if (auto [old, fresh] = connections.TakeSuperseded(); old != nullptr) {
            if (IsReopening(*old, *fresh) && walk.reopened++ == 0) walk.firstReopened = frameNumber;
            SplitFlagStatistics(*old, *fresh, flagStats);
        }
        if (placed != nullptr) notePlaced(*placed);
        if (placed != nullptr && placed->superseded) {
            const bool fromRequestor = placed->requestorIp == info.source && placed->requestorPort == info.sourcePort;
            AddTcpFlags(fromRequestor ? placed->requestorSent : placed->acceptorSent, info.flags, info.seq);
            return;
        }
        flagStats.Count(info.destination, info.destinationPort, info.source, info.sourcePort, info.flags, info.seq,
                        info.path);
    };

    CaptureWalkStatus status = walker->Begin();
    while (status == CaptureWalkStatus::Record) {
        if (lastFrame > 0 && frameNumber > lastFrame) {
            // One look further tells whether the records go bad right after the range.
            CaptureRecord ahead;
            const CaptureWalkStatus next = walker->Next(ahead);
            if (next == CaptureWalkStatus::Damaged || next == CaptureWalkStatus::Rejected) {
                status = CaptureWalkStatus::Damaged;
                problem = walker->Problem().empty() ? "Record header is implausible" : walker->Problem();
            }
            break;
        }
        if (job.StopRequested()) {
            stopped = true;
            break;
        }
        status = walker->Next(record);
        if (status != CaptureWalkStatus::Record) break;
        progress.At(record.dataOffset + record.capturedLength);

        // NFLOG's TLVs before the packet may be long: its frames are read with a longer head.
        size_t headLength =
            std::min<size_t>(record.capturedLength, record.linkType == kLinkNflog ? kTunnelFrameHeadBytes : kFrameHeadBytes);
        file.Seek(record.dataOffset);
        if (!file.ReadExact(head, headLength)) {
            status = CaptureWalkStatus::Damaged;
            problem = "Record can not be read";
            break;
        }
        if (!IsReadLinkType(record.linkType)) {
            // A frame of a link layer that is not read (pcapng interfaces may differ).
            if (walk.unreadLinkFrames++ == 0) {
                walk.firstUnreadLink = frameNumber;
                walk.firstUnreadLinkType = record.linkType;
            }
            ++frameNumber;
            continue;
        }
        ++walk.readLinkFrames;
        size_t link = 0;
        uint16_t etherType = 0;
        if (!ReadLinkHeader(head, headLength, record.linkType, link, etherType)) {
            // An empty record, or one cut inside its link header: nothing of it can be read.
            if (walk.shortFrames++ == 0) {
                walk.firstShort = frameNumber;
                walk.firstShortLength = record.capturedLength;
            }
        } else if (etherType >= 0x0600) {
            ++walk.ethernetFrames;
        }
        if (relative && record.beforeFirstMicros > 0 && walk.backwardFrames++ == 0) {
            walk.firstBackward = frameNumber;
            walk.firstBackwardMicros = record.beforeFirstMicros;
        }
        if (record.wireRaised && walk.raisedFrames++ == 0) {
            walk.firstRaised = frameNumber;
            walk.firstRaisedWire = record.givenWireLength;
            walk.firstRaisedCaptured = record.capturedLength;
        }
        TcpFrameView view;
        ParseTcpFrame(head, headLength, record.capturedLength, record.wireLength, view, record.linkType);
        if (view.tunnels > 0 && view.parse < TcpFrameParse::Storable && headLength < record.capturedLength &&
            headLength < sizeof head) {
            // The headers inside a tunnel may reach past the head read: read more and look again.
            const size_t longer = std::min<size_t>(record.capturedLength, sizeof head);
            if (!file.ReadExact(head + headLength, longer - headLength)) {
                status = CaptureWalkStatus::Damaged;
                problem = "Record can not be read";
                break;
            }
            headLength = longer;
            ParseTcpFrame(head, headLength, record.capturedLength, record.wireLength, view, record.linkType);
        }
        NoteFrame(walk, view, record, frameNumber);
        if (view.parse >= TcpFrameParse::Counted) {
            ++walk.reach.tcpFrames;
            store(view, record, headLength, nullptr, 0);
        } else if (view.fragment.present) {
            // A piece of an IP datagram: gathered until the datagram is whole, then read as one frame.
            const IpFragmentView& piece = view.fragment;
            const size_t dataAt = piece.headerOffset + piece.headerLength;
            if (dataAt <= record.capturedLength) {
                const size_t dataBytes = std::min<size_t>(piece.dataLength, record.capturedLength - dataAt);
                fragmentBytes.resize(piece.headerLength + dataBytes);
                file.Seek(record.dataOffset + piece.headerOffset);
                if (file.ReadExact(fragmentBytes.data(), fragmentBytes.size()) &&
                    fragments.Add(piece, fragmentBytes.data(), fragmentBytes.data() + piece.headerLength, dataBytes,
                                  frameNumber, datagram)) {
                    const auto size = static_cast<uint32_t>(datagram.size());
                    TcpFrameView whole;
                    if (ParseTcpFrame(datagram.data(), datagram.size(), size, size, whole) >= TcpFrameParse::Counted) {
                        whole.info.path = view.info.path;
                        ++walk.reach.tcpFrames;
                        store(whole, record, headLength, datagram.data(), datagram.size());
                    }
                }
            }
        }
        if (handOn != nullptr) handOn->HandOnDue(connections, flagStats, frameNumber);
        ++frameNumber;
    }

    walk.records = frameNumber - 1;
    if (handOn != nullptr) handOn->Flush();
    walk.reach.records = walk.records;
    fragments.Finish();
    walk.fragments = fragments.notes();
    if (status == CaptureWalkStatus::Rejected && !stopped) {
        walk.rejected = true;
        walk.problem = walker->Problem().empty() ? "Record header is implausible" : walker->Problem();
        MergeFlagStatistics(connections, flagStats);
    }
    if (status == CaptureWalkStatus::Rejected || stopped) return 0;
    if (status == CaptureWalkStatus::Damaged && walker->StoppedAtUnread() && walk.records == 0) {
        // Nothing before something that is not read: the file is refused by its name.
        AppendText(text, job, "%s\r\n", walker->Problem().c_str());
        return 0;
    }
    if (walk.records > 0 && walk.readLinkFrames == 0) {
        AppendText(text, job, "%s", UnreadLinkTypeText(walk.firstUnreadLinkType).c_str());
        return 0;
    }
    if (status == CaptureWalkStatus::Damaged) {
        if (problem.empty()) problem = walker->Problem();
        AppendText(text, job, "Capture file damaged after packet %" PRId64 ": %s\r\n", frameNumber - 1, problem.c_str());
    }
    progress.At(file.Size());
    file.Close();
    AppendWalkNotes(text, job, walk);
    MergeFlagStatistics(connections, flagStats);
    return 1;
}

}  // namespace

CCaptureReader* CCaptureReader::Create() {
    CCaptureReader* current = g_reader.load();
    if (current != nullptr) return current;
    auto* made = new CCaptureReader();
    if (!g_reader.compare_exchange_strong(current, made)) {
        delete made;
        return current;
    }
    return made;
}

CCaptureReader* CCaptureReader::Get() { return g_reader.load(); }

void CCaptureReader::Destroy() { delete g_reader.exchange(nullptr); }

int CCaptureReader::ReadCaptureFile(const std::string& path, CaptureFormat format, int64_t firstFrame,
                                    int64_t lastFrame, bool keep, bool relative, TcpConnectionArray& connections,
                                    DcmDiagText& text, const capture::JobControl& job) {
    const size_t before = connections.size();
    // Takes the connections the first layout read out of the caller's array.
    auto dropFirstLayout = [&]() {
        TcpConnectionArray dropped;
        while (connections.size() > before) {
            dropped.push_back(connections[connections.size() - 1]);
            connections.erase(connections.size() - 1);
        }
        FreeConnections(&dropped);
        if (connections.empty()) connections.clear();  // and what it handed on
    };
    FormatWalk walk;
    int result = ReadRecords(path, format, firstFrame, lastFrame, keep, relative, connections, text, job, walk);
    if (result == 0 && walk.rejected && !job.StopRequested()) {
        bool taken = false;  // another layout read the file to its end
        const std::optional<CaptureFormat> retry = capture::FallbackLayout(format);
        if (retry) {
            // Another record layout may read what this one gave up on; it is read apart, so that
            // the records kept so far stay should it fail too and read less.
            TcpConnectionArray other;
            if (connections.HandingOnAllowed()) other.AllowHandingOn();
            if (connections.PagingSegmentsAllowed()) other.AllowPagingSegments();
            other.WatchHandingOn(connections.HandOnWatcher());
            DcmDiagText otherText;
            FormatWalk otherWalk;
            const int otherResult =
                ReadRecords(path, *retry, firstFrame, lastFrame, keep, relative, other, otherText, job, otherWalk);
            if (otherResult == 1 || (otherWalk.rejected && otherWalk.reach.BetterThan(walk.reach))) {
                dropFirstLayout();
                connections.Append(other);
                text.Append(otherText.str());
                if (otherResult == 1) {
                    result = 1;
                    taken = true;
                } else {
                    walk = otherWalk;
                }
            }
            FreeConnections(&other);
        }
        if (!taken && !job.StopRequested()) {
            if (retry && capture::IsNokiaPcap(path)) {
                // Not damaged: a flavour that is not read, and whatever was read is garbage.
                dropFirstLayout();
                AppendText(text, job, "%s", capture::kNokiaPcapText);
            } else if (walk.records > 0) {
                // The records went bad after good ones: those of the layout that read further are kept.
                AppendText(text, job, "Capture file damaged after packet %" PRId64 ": %s\r\n", walk.records,
                           walk.problem.c_str());
                AppendWalkNotes(text, job, walk);
                result = 1;
            } else {
                // Not one record was read: the refusal gives the reason.
                AppendText(text, job, "The capture file's first record can not be read: %s\r\n", walk.problem.c_str());
            }
        }
    }
    TrimSegmentOverlaps(connections);
    // The inflated copy of a compressed capture is not needed again (the mapping keeps what segments refer to).
    capture::ForgetInflatedCapture(path);
    const capture::JobEnd end = job.StopRequested() ? capture::JobEnd::Stopped
                                : result == 0       ? capture::JobEnd::Failed
                                                    : capture::JobEnd::Finished;
    job.Results({capture::JobKind::CaptureRead, end, text.str(), connections.size()});
    return result;
}

int CCaptureReader::ReadFormat(const std::string& path, CaptureFormat format, int64_t firstFrame, int64_t lastFrame,
                               bool keep, bool relative, TcpConnectionArray& connections, DcmDiagText& text,
                               const capture::JobControl& job) {
    FormatWalk walk;
    return ReadRecords(path, format, firstFrame, lastFrame, keep, relative, connections, text, job, walk);
}

int CCaptureReader::AddLiveFrame(const pcap_pkthdr* header, const uint8_t* frame, uint32_t baseSeconds,
                                 uint32_t baseMicroseconds, bool keep, TcpConnectionArray* connections,
                                 FlagStatsMap& flagStats, int64_t frameNumber) {
    if (header == nullptr || frame == nullptr || connections == nullptr) return 0;
    TcpFrameView view;
    if (ParseTcpFrame(frame, header->caplen, header->caplen, header->len, view) < TcpFrameParse::Counted) return 0;
    TcpFrameInfo& info = view.info;
    if (view.parse == TcpFrameParse::Storable) {
        info.frameNumber = static_cast<double>(frameNumber);
        SubtractTime(static_cast<uint32_t>(header->ts.tv_sec), static_cast<uint32_t>(header->ts.tv_usec), baseSeconds,
                     baseMicroseconds, info.seconds, info.microseconds);
        MemoryFrameBytes source{frame + view.tcpOffset, header->caplen - view.tcpOffset};
        TcpConnection* placed = nullptr;
        StoreTcpFrame(*connections, info, keep, ReadMemoryFrameBytes, &source, &placed);
        // A reused endpoint pair: the frame is the new incarnation's first.
        if (auto [old, fresh] = connections->TakeSuperseded(); old != nullptr)
            SplitFlagStatistics(*old, *fresh, flagStats);
        if (placed != nullptr && placed->superseded) {
            // A frame of an earlier incarnation, interleaved with the current one's.
            const bool fromRequestor = placed->requestorIp == info.source && placed->requestorPort == info.sourcePort;
            AddTcpFlags(fromRequestor ? placed->requestorSent : placed->acceptorSent, info.flags, info.seq);
            return 0;
        }
    }
    CountTcpFlags(flagStats, info.destination, info.destinationPort, info.source, info.sourcePort, info.flags,
                  info.seq, info.path);
    // A reset ends the connection on both sides: nothing follows it from either.
    int finished = (info.flags & kTcpRst) ? 1 : 0;
    if (finished == 0 && (info.flags & kTcpFin)) {
        auto other =
            flagStats.find(FlagStatsKey(info.source, info.sourcePort, info.destination, info.destinationPort, info.path));
        if (other != flagStats.end() && (other->second.fin != 0 || other->second.rst != 0)) finished = 1;
    }
    return finished;
}
