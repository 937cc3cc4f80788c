/*
 * Turns a connection's bursts into files, and a folder of such files back into a connection.
 * Import parses the file names, sorts the files, gives them to a side by address and port, and
 * reads each side into a chain of segments with running sequence numbers. Export puts both sides'
 * bursts in wire order, drops bytes already written and names each file after the receiving peer.
 * The number in the name carries time and order both ways, so naming and parsing have to change
 * together.
 */
#include "analyser/capture/StreamFiles.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

#include "core/DcmCapturedExport.h"
#include "core/DcmError.h"

namespace fs = std::filesystem;

namespace {

// Reads decimal digits at pos into value; false without a digit or beyond the limit.
bool ReadDecimal(std::string_view text, size_t& pos, uint64_t limit, uint64_t& value) {
    const size_t start = pos;
    value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        const uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
        // Tests before multiplying, so value neither overflows nor passes the limit. With limit
        // 65535, 6553 followed by 5 passes, while 6553 followed by 6 is refused, since (65535 - 6)
        // / 10 is 6552. The limit has to be at least 9, or the subtraction wraps.
        if (value > (limit - digit) / 10) return false;
        value = value * 10 + digit;
        ++pos;
    }
    return pos > start;
}

bool Expect(std::string_view text, size_t& pos, char c) {
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
}

// Reads the whole file; false when it cannot be read or is too large for one segment.
bool ReadWholeFile(const std::string& path, capture::FrameBytesPtr& bytes, int32_t& size) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    const uintmax_t length = fs::file_size(path, ec);
    if (ec || length > static_cast<uintmax_t>(std::numeric_limits<int32_t>::max())) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    size = static_cast<int32_t>(length);
    // An empty file still asks for one byte, so a null buffer means only that the allocation
    // failed. Its size stays 0, and ReadChain gives it no payload.
    bytes = capture::AllocateFrameBytes(length == 0 ? 1 : static_cast<size_t>(length));
    if (!bytes) return false;
    if (length > 0 && !in.read(reinterpret_cast<char*>(bytes.get()), static_cast<std::streamsize>(length))) return false;
    // A file that grew while being read is taken as far as its size was.
    return true;
}

// Appends the files as segments of a new chain; false with failedPath on a file that cannot be
// read (the chain made so far is freed).
bool ReadChain(const std::vector<StreamFile>& files, TcpSegment*& head,
               std::string& failedPath) {
    head = nullptr;
    TcpSegment* last = nullptr;
    uint32_t seq = 0;
    // Leaves head null, so the connection's chain field that head refers to does not point at
    // freed segments.
    auto freeChain = [&head] {
        while (head != nullptr) {
            TcpSegment* next = head->next;
            delete head;
            head = next;
        }
    };
    for (const StreamFile& file : files) {
        auto segment = std::make_unique<TcpSegment>();
        int32_t size = 0;
        capture::FrameBytesPtr bytes;
        if (!ReadWholeFile(file.path, bytes, size)) {
            failedPath = file.path;
            freeChain();
            return false;
        }
        // The order runs over both sides, so ExportStreamFiles can later sort the bursts of both
        // by this key.
        segment->frameKey = static_cast<double>(file.order);
        // A number of 1234567 becomes 1234 seconds and 567000 microseconds. Seconds beyond 32 bits
        // are held at the largest value instead of wrapping.
        const uint64_t seconds = file.name.number / 1000;
        segment->seconds = static_cast<uint32_t>(std::min<uint64_t>(seconds, std::numeric_limits<uint32_t>::max()));
        segment->microseconds = static_cast<uint32_t>(file.name.number % 1000) * 1000;
        segment->capturedLength = size;
        segment->wireLength = size;
        segment->bufferLength = size;
        segment->Own(std::move(bytes));
        segment->SetPayload(size > 0 ? segment->stored : nullptr);
        // Consecutive sequence numbers let the extraction read the files as one stream.
        segment->seq = seq;
        // Wraps past 4 GiB, as sequence numbers on the wire do.
        seq += static_cast<uint32_t>(size);
        TcpSegment* made = segment.release();
        (last == nullptr ? head : last->next) = made;
        last = made;
    }
    return true;
}

}  // namespace

std::optional<StreamFileName> ParseStreamFileName(std::string_view name) {
    StreamFileName out;
    size_t pos = 0;
    uint64_t value = 0;
    if (!ReadDecimal(name, pos, static_cast<uint64_t>(std::numeric_limits<int64_t>::max()), out.number)) return std::nullopt;
    if (!Expect(name, pos, '_')) return std::nullopt;
    // Four decimal octets joined by "."; or an IPv6 address in its text form.
    const size_t addressEnd = name.find('_', pos);
    if (addressEnd == std::string_view::npos) return std::nullopt;
    uint8_t octets[4] = {};
    // A dotted parse ends on the same '_' that addressEnd found, as the fourth octet expects '_'
    // where the others expect '.'. Any miss clears dotted, and the octets read so far are not
    // used.
    size_t at = pos;
    bool dotted = true;
    for (size_t i = 0; i < 4 && dotted; ++i) {
        dotted = ReadDecimal(name, at, 255, value) && Expect(name, at, i < 3 ? '.' : '_');
        octets[i] = static_cast<uint8_t>(value);
    }
    if (dotted) {
        out.address = IpAddress::V4(octets);
    } else {
        const std::string text(name.substr(pos, addressEnd - pos));
        uint8_t bytes[16] = {};
        if (text.find(':') == std::string::npos || inet_pton(AF_INET6, text.c_str(), bytes) != 1) return std::nullopt;
        out.address = IpAddress::V6(bytes);
    }
    pos = addressEnd + 1;
    // Asking for the end of the name refuses trailing text such as an extension.
    if (!ReadDecimal(name, pos, 65535, value) || pos != name.size()) return std::nullopt;
    out.port = static_cast<uint16_t>(value);
    return out;
}

std::string FormatStreamFileName(uint64_t number, const Ipv4Address& a, uint16_t port) {
    // Room enough: a 64-bit number has at most 20 digits, which makes 22 characters with '_' and
    // the terminator.
    char text[32];
    std::snprintf(text, sizeof text, "%010llu_", static_cast<unsigned long long>(number));
    return text + a.Text() + "_" + std::to_string(port);
}

bool ScanStreamFolder(const std::string& folder, StreamFolder& out) {
    out = StreamFolder{};
    std::vector<StreamFile> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return false;
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        const std::string name = it->path().filename().string();
        if (std::optional<StreamFileName> parsed = ParseStreamFileName(name)) found.push_back({it->path().string(), *parsed});
    }
    // Equal numbers fall back to the path, so the result does not depend on the order in which the
    // folder lists its files. That matters because the first file decides who the acceptor is.
    std::sort(found.begin(), found.end(), [](const StreamFile& a, const StreamFile& b) {
        if (a.name.number != b.name.number) return a.name.number < b.name.number;
        return a.path < b.path;
    });
    bool haveRequestor = false;
    uint32_t order = 0;
    for (StreamFile& f : found) {
        // The count rises only when a side takes the file, so files of a third endpoint leave no
        // gap in the numbering.
        f.order = order + 1;
        const bool first = out.sentByRequestor.empty();
        if (first || (f.name.address == out.acceptorIp && f.name.port == out.acceptorPort)) {
            if (first) {
                out.acceptorIp = f.name.address;
                out.acceptorPort = f.name.port;
            }
            out.sentByRequestor.push_back(f);
            ++order;
        } else if (!haveRequestor || (f.name.address == out.requestorIp && f.name.port == out.requestorPort)) {
            if (!haveRequestor) {
                out.requestorIp = f.name.address;
                out.requestorPort = f.name.port;
                haveRequestor = true;
            }
            out.sentByAcceptor.push_back(f);
            ++order;
        }
    }
    return !out.sentByRequestor.empty();
}

StreamImportStatus ImportStreamFolder(const std::string& folder, std::unique_ptr<TcpConnection>& connection,
                                      std::string& failedPath) {
    connection.reset();
    StreamFolder scan;
    if (!ScanStreamFolder(folder, scan)) return StreamImportStatus::NoFiles;
    // Built aside and handed over only at the end, so connection stays null when a file can not be
    // read.
    auto made = std::make_unique<TcpConnection>();
    made->acceptorIp = scan.acceptorIp;
    made->acceptorPort = scan.acceptorPort;
    made->requestorIp = scan.requestorIp;
    made->requestorPort = scan.requestorPort;
    if (!ReadChain(scan.sentByRequestor, made->requestorChain, failedPath) ||
        !ReadChain(scan.sentByAcceptor, made->acceptorChain, failedPath)) {
        return StreamImportStatus::ReadFailed;
    }
    connection = std::move(made);
    return StreamImportStatus::Ok;
}

int ExportStreamFiles(const TcpConnection& connection, const TcpBurstArray& requestorBursts,
                      const TcpBurstArray& acceptorBursts, const std::string& folder, std::string& failedPath) {
    struct Burst {
        const TcpSegment* first;
        const TcpSegment* end;  // the next burst's first segment, or null
        bool fromRequestor;
    };
    std::vector<Burst> bursts;
    for (const auto* side : {&requestorBursts, &acceptorBursts}) {
        for (size_t i = 0; i < side->size(); ++i) {
            if ((*side)[i] == nullptr) continue;
            bursts.push_back({(*side)[i], i + 1 < side->size() ? (*side)[i + 1] : nullptr, side == &requestorBursts});
        }
    }
    // Wire order over both sides; a tie keeps the requestor's burst first.
    std::stable_sort(bursts.begin(), bursts.end(), [](const Burst& a, const Burst& b) {
        if (a.first->frameKey != b.first->frameKey) return a.first->frameKey < b.first->frameKey;
        if (a.first->seconds != b.first->seconds) return a.first->seconds < b.first->seconds;
        return a.first->microseconds < b.first->microseconds;
    });

    // Kept over all bursts and not per burst, so a retransmission that opens a later burst is not
    // written a second time.
    bool started[2] = {false, false};
    uint32_t front[2] = {0, 0};  // sequence number of the next byte of each side
    uint64_t previous = 0;
    bool first = true;
    for (const Burst& burst : bursts) {
        const int side = burst.fromRequestor ? 0 : 1;
        std::vector<DcmBytePiece> pieces;
        for (const TcpSegment* s = burst.first; s != nullptr && s != burst.end; s = s->next) {
            if (s->capturedLength <= 0 || s->Payload() == nullptr) continue;
            int64_t skip = 0;
            // With front at 1500, a segment of 300 bytes at 1400 has distance -100: 100 bytes are
            // skipped, 200 are written and front moves to 1700. A segment behind a gap has skip 0,
            // so missing bytes are left out and not padded.
            if (started[side]) skip = std::max<int64_t>(0, -SeqDistance(front[side], s->seq));
            if (skip >= s->capturedLength) continue;  // bytes already written
            // The pieces point into the segments' payloads, so the chains have to stay as they are
            // until the file is written.
            pieces.push_back({s->Payload() + skip, static_cast<size_t>(s->capturedLength - skip)});
            front[side] = s->seq + static_cast<uint32_t>(s->capturedLength);
            started[side] = true;
        }
        const uint64_t ms = uint64_t{burst.first->seconds} * 1000 + burst.first->microseconds / 1000;
        // Times of 5000, 5000 and 4990 ms give the numbers 5000, 5001 and 5002. The flag lets a
        // first burst at time 0 keep the number 0.
        const uint64_t number = first || ms > previous ? ms : previous + 1;
        first = false;
        previous = number;
        const Ipv4Address& address = burst.fromRequestor ? connection.acceptorIp : connection.requestorIp;
        const uint16_t port = burst.fromRequestor ? connection.acceptorPort : connection.requestorPort;
        const std::string path = (fs::path(folder) / FormatStreamFileName(number, address, port)).string();
        const int rc = DcmWriteWholeFile(path.c_str(), pieces);
        if (rc != DcmSuccess) {
            failedPath = path;
            return rc;
        }
    }
    return DcmSuccess;
}
