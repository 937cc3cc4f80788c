// The TCP/IP statistics, PDU and service-element sections of the batch MergeDPM text against
// tshark's reading of the same captures: per direction of every association the segment and flag
// counts, the last SYN and FIN sequence numbers, the sequence span, the bytes seen and the holes,
// the connection status, the PDUs by type, the PDVs and the DIMSE messages.
// The oracle's byte figures count each sequence range once: the span of sequence space covered
// by payload, the bytes covered and the holes in between.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

const fs::path kData = testsupport::SourceDir() / "analyser" / "capture" / "tests" / "data";

// The report comes from the built program, run as a process of its own, so the command line and
// the file it writes are covered as well.
std::string Program() { return (fs::path(SUITE_BINARY_DIR) / "analyser" / "app" / "sondrel").string(); }

// Empty parts in the middle are kept, but nothing follows a final separator: "a;;b" gives three
// parts, "a;" gives one and an empty text none. The tshark readers below therefore check the
// number of fields before they index them.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) {
        // Report lines end in CR LF; without this the patterns anchored with $ would not match.
        if (!part.empty() && part.back() == '\r') part.pop_back();
        parts.push_back(part);
    }
    return parts;
}

// What one side of an association sent, in the figures of the MergeDPM text.
struct Direction {
    // The default is the report's own wording for an absent flag, so a direction without a SYN or
    // FIN compares equal on both sides.
    std::string syn = "not send";  // "%xH" of the last SYN's sequence number
    std::string fin = "not send";
    uint64_t transmitted = 0, pkts = 0, urg = 0, ack = 0, psh = 0, rst = 0, synCount = 0, finCount = 0;
    // On the tshark side these figures add up: transmitted = sniffed + not captured + missed. The
    // number of holes is counted apart from the bytes in them.
    uint64_t sniffed = 0, notCaptured = 0, missed = 0, holes = 0;
    bool complete = false;
    std::map<std::string, int> pdus;  // PDU name -> count
    int pdvs = 0;
    int messages = 0;  // DIMSE messages (C- and N- service elements)

    // Compares all members, so a field added here takes part in the test at once; operator<< has
    // to be extended by hand for it to show up in a failure.
    bool operator==(const Direction&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Direction& d) {
    out << "SYN " << d.syn << " FIN " << d.fin << " transmitted " << d.transmitted << " pkts " << d.pkts << " urg " << d.urg
        << " ack " << d.ack << " psh " << d.psh << " rst " << d.rst << " syn " << d.synCount << " fin " << d.finCount
        << " sniffed " << d.sniffed << " not captured " << d.notCaptured << " missed " << d.missed << " in " << d.holes
        << (d.complete ? " complete" : " not complete") << " pdvs " << d.pdvs << " messages " << d.messages << " pdus";
    for (const auto& [name, count] : d.pdus) out << " " << name << "=" << count;
    return out;
}

// The endpoints identify an association on both sides: they are read from our report and then used
// to pick the matching tshark segments.
struct Association {
    std::string requestor;  // "a.b.c.d:port"
    std::string acceptor;
    std::string status;
    Direction fromRequestor;
    Direction fromAcceptor;
};

// Lower-case digits without leading zeros, as the report writes them: 0x1A2B becomes "1a2bH". The
// largest value needs 18 characters with the H and the terminator.
std::string Hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%llxH", static_cast<unsigned long long>(value));
    return text;
}

// The associations of a MergeDPM file, in file order.
std::vector<Association> ParseMergeDpm(const std::string& text) {
    std::vector<Association> out;
    // The patterns are built once, ahead of the loop, because compiling a std::regex is far dearer
    // than matching a line.
    const std::regex endpoints(R"(^Requestor: IP: (\S+) TCP: (\d+)  <-->  Acceptor: IP: (\S+) TCP: (\d+)$)");
    const std::regex seq(R"(^\t(SYN|FIN): (?:sequence nr = (\S+)|(not send))$)");
    const std::regex transmitted(R"(^\tbytes transmitted: (\d+)$)");
    const std::regex counts(R"(^\tCounts: pkts= (\d+);  urg= (\d+);  ack= (\d+);  psh= (\d+);  rst= (\d+);  syn= (\d+);  fin= (\d+)$)");
    const std::regex sniffed(R"(^\tSniffed: bytes= (\d+); not captured= (\d+); missed= (\d+) bytes in (\d+) blocks$)");
    const std::regex header(R"(^\[[0-9.\-]+\] (\S+) ====$)");
    const std::regex pdv(R"(^\t\t(Command|Data) PDV \(type \d+\)$)");
    Association* a = nullptr;
    Direction* d = nullptr;
    // The reader is a small state machine: headings choose the section and the direction, and the
    // lines after them are matched only against the patterns of that section. This matters because
    // the same header form occurs under both PDUs and service elements.
    enum class Section { Tcp, Other, Pdus, Messages } section = Section::Other;
    bool statusNext = false;
    std::smatch m;
    for (const std::string& line : Split(text, '\n')) {
        if (std::regex_match(line, m, endpoints)) {
            out.push_back({});
            a = &out.back();
            a->requestor = m[1].str() + ":" + m[2].str();
            a->acceptor = m[3].str() + ":" + m[4].str();
            section = Section::Tcp;
            continue;
        }
        // Whatever stands before the first endpoints line belongs to no association and is
        // skipped.
        if (a == nullptr) continue;
        // The status text is on the line after its heading, so a flag carries over to the next
        // turn of the loop.
        if (line == "Status:") {
            statusNext = true;
            continue;
        }
        if (statusNext) {
            // Drops the one character of indentation in front of the text.
            a->status = line.substr(1);
            statusNext = false;
            continue;
        }
        // A search with rfind from position 0 is a test for the start of the line. The direction
        // stays in force until another heading changes it, while the two lines starting with "* "
        // switch the section off so that the text after them is not counted.
        if (line.rfind("Bytestream send by requestor:", 0) == 0) d = &a->fromRequestor;
        else if (line.rfind("Bytestream send by acceptor:", 0) == 0) d = &a->fromAcceptor;
        else if (line.rfind("* Association information", 0) == 0) section = Section::Other;
        else if (line.rfind("PDUs Send by requestor", 0) == 0) section = Section::Pdus, d = &a->fromRequestor;
        else if (line.rfind("PDUs Send by acceptor", 0) == 0) section = Section::Pdus, d = &a->fromAcceptor;
        else if (line.rfind("* Service Element information", 0) == 0) section = Section::Other;
        else if (line.rfind("Service Elements Send by requestor", 0) == 0) section = Section::Messages, d = &a->fromRequestor;
        else if (line.rfind("Service Elements Send by acceptor", 0) == 0) section = Section::Messages, d = &a->fromAcceptor;
        if (d == nullptr) continue;
        if (section == Section::Tcp) {
            // The second group holds the number if there is one, otherwise the third holds "not
            // send"; either way the text is kept as the report has it.
            if (std::regex_match(line, m, seq)) (m[1] == "SYN" ? d->syn : d->fin) = m[2].matched ? m[2].str() : m[3].str();
            if (std::regex_match(line, m, transmitted)) d->transmitted = std::stoull(m[1]);
            if (std::regex_match(line, m, counts)) {
                // The order has to follow the groups of the counts pattern. Group 0 is the whole
                // line, hence i + 1.
                uint64_t* fields[] = {&d->pkts, &d->urg, &d->ack, &d->psh, &d->rst, &d->synCount, &d->finCount};
                for (size_t i = 0; i < 7; ++i) *fields[i] = std::stoull(m[i + 1]);
            }
            if (std::regex_match(line, m, sniffed)) {
                d->sniffed = std::stoull(m[1]);
                d->notCaptured = std::stoull(m[2]);
                d->missed = std::stoull(m[3]);
                d->holes = std::stoull(m[4]);
            }
            if (line == "\tthe bytestream is complete") d->complete = true;
        } else if (section == Section::Pdus) {
            // A header such as "[5.000001] A-ASSOCIATE-RQ ====" yields the name between the time
            // and the equals signs; the map starts a new name at zero.
            if (std::regex_match(line, m, header)) ++d->pdus[m[1]];
            if (std::regex_match(line, m, pdv)) ++d->pdvs;
        } else if (section == Section::Messages) {
            // Association elements such as A-ASSOCIATE-RQ have the same kind of header in this
            // section; the prefixes keep them out of the DIMSE count.
            if (std::regex_match(line, m, header) && (m[1].str().rfind("C-", 0) == 0 || m[1].str().rfind("N-", 0) == 0)) ++d->messages;
        }
    }
    return out;
}

// tshark's TCP segments, one line per frame.
struct Segment {
    std::string from, to;
    uint32_t flags = 0;
    uint64_t seqRaw = 0;
    int64_t seq = 0;  // relative to the stream's first
    int64_t length = 0;
    int64_t notCaptured = 0;  // payload bytes the frame was cut short by
};

std::vector<Segment> TsharkSegments(const fs::path& capture) {
    std::vector<Segment> out;
    // The fields come back in the order of the -e options, and the indexes 0 to 9 below depend on
    // it.
    const auto r = testsupport::Run({"tshark", "-r", capture.string(), "-Y", "tcp", "-T", "fields", "-E", "separator=;", "-e",
                                     "ip.src", "-e", "tcp.srcport", "-e", "ip.dst", "-e", "tcp.dstport", "-e", "tcp.flags", "-e",
                                     "tcp.seq_raw", "-e", "tcp.seq", "-e", "tcp.len", "-e", "frame.len", "-e", "frame.cap_len"});
    // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns nothing.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const std::string& line : Split(r.out, '\n')) {
        const std::vector<std::string> f = Split(line, ';');
        // Passes over incomplete lines and frames without an IPv4 source address.
        if (f.size() < 10 || f[0].empty()) continue;
        Segment s;
        s.from = f[0] + ":" + f[1];
        s.to = f[2] + ":" + f[3];
        s.flags = static_cast<uint32_t>(std::stoul(f[4], nullptr, 16));
        s.seqRaw = std::stoull(f[5]);
        s.seq = std::stoll(f[6]);
        s.length = std::stoll(f[7]);
        // The bytes cut from the frame are taken as payload, up to the payload's length. A frame
        // of 1514 bytes stored as 1500 lacks 14; if 1474 were lacking with a payload of 1460, only
        // 1460 would count, the rest being headers.
        s.notCaptured = std::min<int64_t>(s.length, std::stoll(f[8]) - std::stoll(f[9]));
        out.push_back(s);
    }
    return out;
}

// The figures of one direction from tshark: counts over every segment of the direction; the
// byte figures from the payload intervals, each sequence range counted once.
Direction TcpFigures(const std::vector<Segment>& segments, const std::string& from, const std::string& to) {
    Direction d;
    std::vector<std::pair<int64_t, int64_t>> spans;  // [start, end) of payload
    int64_t cut = 0;
    for (const Segment& s : segments) {
        // Both ends have to match, so another connection of the same host is not mixed in.
        if (s.from != from || s.to != to) continue;
        ++d.pkts;
        // These are the flag bits of the TCP header, and one segment can raise several counts:
        // 0x12 is a SYN with an ACK.
        if (s.flags & 0x20) ++d.urg;
        if (s.flags & 0x10) ++d.ack;
        if (s.flags & 0x08) ++d.psh;
        if (s.flags & 0x04) ++d.rst;
        // The comma keeps both actions under the condition. Each later SYN overwrites the number,
        // so the last one remains, as in the report.
        if (s.flags & 0x02) ++d.synCount, d.syn = Hex(s.seqRaw);
        if (s.flags & 0x01) ++d.finCount, d.fin = Hex(s.seqRaw);
        // Segments without payload count as packets only. A bare SYN or FIN uses up a sequence
        // number but adds no byte here.
        if (s.length > 0) {
            spans.emplace_back(s.seq, s.seq + s.length);
            cut += std::max<int64_t>(s.notCaptured, 0);
        }
    }
    // The single sweep below works only on spans ordered by their start; frames may have been
    // captured out of order or sent again.
    std::sort(spans.begin(), spans.end());
    int64_t covered = 0;
    // Starts at the first payload byte, so the sequence space before it is not taken for a hole.
    int64_t end = spans.empty() ? 0 : spans.front().first;
    // Take [1,101), [51,151) and [201,301). The first adds 100 bytes, the second only the 50
    // beyond 101, and the third finds a hole of 50 and adds 100. That makes 250 covered, 50 missed
    // in one hole and 300 transmitted.
    for (const auto& [start, stop] : spans) {
        if (start > end) {
            d.missed += static_cast<uint64_t>(start - end);
            ++d.holes;
        }
        // Only the part beyond what is already covered is added, so an exact repeat adds nothing.
        if (stop > std::max(start, end)) covered += stop - std::max(start, end);
        end = std::max(end, stop);
    }
    d.transmitted = spans.empty() ? 0 : static_cast<uint64_t>(end - spans.front().first);
    d.notCaptured = static_cast<uint64_t>(cut);
    d.sniffed = static_cast<uint64_t>(covered - cut);
    d.complete = d.missed == 0 && d.notCaptured == 0 && d.synCount > 0 && d.finCount > 0;
    return d;
}

// tshark's DICOM dissection: PDUs by type, PDVs and last command fragments (one per message).
void AddDicomFigures(const fs::path& capture, int port, std::map<std::string, Direction*>& bySender) {
    // The index is the PDU type, 1 to 7, with an empty entry for 0; the assertion below guards the
    // access.
    const char* names[] = {"", "A-ASSOCIATE-RQ", "A-ASSOCIATE-AC", "A-ASSOCIATE-RJ", "P-DATA-TF", "A-RELEASE-RQ", "A-RELEASE-RP", "A-ABORT"};
    // The port is mapped to DICOM explicitly, because tshark would not know an arbitrary server
    // port as such.
    const auto r = testsupport::Run({"tshark", "-r", capture.string(), "-d", "tcp.port==" + std::to_string(port) + ",dicom", "-Y",
                                     "dicom", "-T", "fields", "-E", "separator=;", "-e", "ip.src", "-e", "tcp.srcport", "-e",
                                     "ip.dst", "-e", "tcp.dstport", "-e", "dicom.pdu.type", "-e", "dicom.pdv.flags"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const std::string& line : Split(r.out, '\n')) {
        const std::vector<std::string> f = Split(line, ';');
        if (f.size() < 5) continue;
        // The key has the form "from>to", as built by the test. Frames of directions nobody asked
        // for are passed over.
        auto it = bySender.find(f[0] + ":" + f[1] + ">" + f[2] + ":" + f[3]);
        if (it == bySender.end()) continue;
        Direction& d = *it->second;
        // One frame can complete several PDUs, and tshark then lists their types in one field,
        // separated by commas.
        for (const std::string& type : Split(f[4], ',')) {
            const unsigned long t = std::stoul(type, nullptr, 0);
            ASSERT_TRUE(t >= 1 && t <= 7) << line;
            ++d.pdus[names[t]];
        }
        // Split gives no part for an empty last field, so a frame with PDUs but no PDV has five
        // fields.
        if (f.size() < 6) continue;
        for (const std::string& flags : Split(f[5], ',')) {
            if (flags.empty()) continue;
            ++d.pdvs;
            // Bit 0 marks a command and bit 1 the last fragment. A message has exactly one command
            // set, so its last command fragment counts it once, however many data fragments
            // follow.
            if ((std::stoul(flags, nullptr, 0) & 0x03) == 0x03) ++d.messages;
        }
    }
}

// The order of the tests decides: two FINs win even if the SYN is not in the capture. A requestor
// that sent SYN and FIN without loss, facing an acceptor that sent data but no FIN, counts as
// established, and what remains is an error.
std::string ExpectedStatus(const Direction& requestor, const Direction& acceptor, bool acceptorSentData) {
    if (requestor.finCount > 0 && acceptor.finCount > 0) return "FIN send by requestor and acceptor";
    if (requestor.synCount == 0) return "no SYN send";
    if (requestor.missed == 0 && requestor.notCaptured == 0 && requestor.finCount > 0 && acceptorSentData) {
        return "FIN send by requestor (established)";
    }
    return "error in connection";
}

TEST(MergeDpmCountsOracle, TcpStatisticsPdusAndMessagesAgreeWithTshark) {
    ASSERT_TRUE(testsupport::RequireTool("tshark"));
    // The program inherits this environment, so it has to do its work without a display.
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    // Real DCMTK associations: echo, find, stores (fragmented PDVs, big endian, several at once),
    // an abort and a rejection; and streams with lost, repeated and re-cut segments.
    const char* const captures[] = {
        "assoc/echo.pcap",   "assoc/find.pcap",      "assoc/store.pcap",      "assoc/fragmented.pcap",
        "assoc/parallel.pcap", "assoc/store_be.pcap", "assoc/aborted.pcap",   "assoc/refused.pcap",
        "assoc/sr.pcap",     "stream/dropped.pcap",  "stream/duplicates.pcap", "stream/resegmented.pcap",
    };
    testsupport::TempDir dir;
    for (const char* name : captures) {
        SCOPED_TRACE(name);
        const fs::path capture = kData / name;
        const fs::path out = dir / (fs::path(name).stem().string() + ".mergedpm.txt");
        const auto run = testsupport::Run({Program(), "-s", "-em", "-i", capture.string(), "-o", out.string()});
        // Exit code 2 is accepted as well as 0; the report is compared in full in either case.
        ASSERT_TRUE(run.exitCode == 0 || run.exitCode == 2) << run.out << run.err;
        std::vector<Association> ours = ParseMergeDpm(testsupport::ReadFile(out));
        // An empty list would let the loops below pass without a single comparison.
        ASSERT_FALSE(ours.empty());

        const std::vector<Segment> segments = TsharkSegments(capture);
        std::vector<Association> expected;
        std::map<std::string, Direction*> bySender;
        expected.reserve(ours.size());
        for (const Association& a : ours) {
            Association e;
            e.requestor = a.requestor;
            e.acceptor = a.acceptor;
            // Only the endpoints are taken from our report; the figures and the status are worked
            // out from tshark's segments.
            e.fromRequestor = TcpFigures(segments, a.requestor, a.acceptor);
            e.fromAcceptor = TcpFigures(segments, a.acceptor, a.requestor);
            e.status = ExpectedStatus(e.fromRequestor, e.fromAcceptor, e.fromAcceptor.transmitted > 0);
            expected.push_back(e);
        }
        // The pointers are taken in a second loop, once the vector has its final size, because
        // adding elements could move the earlier ones.
        for (Association& e : expected) {
            bySender[e.requestor + ">" + e.acceptor] = &e.fromRequestor;
            bySender[e.acceptor + ">" + e.requestor] = &e.fromAcceptor;
        }
        std::vector<int> ports;
        for (const Association& a : ours) ports.push_back(std::stoi(a.acceptor.substr(a.acceptor.rfind(':') + 1)));
        std::sort(ports.begin(), ports.end());
        // Each port is to be handled once, since AddDicomFigures adds to the counts and a second
        // call would double them. unique removes only neighbours, hence the sort before it.
        ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
        for (int port : ports) AddDicomFigures(capture, port, bySender);

        for (size_t i = 0; i < ours.size(); ++i) {
            SCOPED_TRACE(ours[i].requestor + " -> " + ours[i].acceptor);
            // tshark does not dissect a PDU that runs across a hole; we show it with its remark.
            // There every PDU, PDV and message tshark found must be ours too.
            for (auto [o, e] : {std::pair{&ours[i].fromRequestor, &expected[i].fromRequestor},
                                std::pair{&ours[i].fromAcceptor, &expected[i].fromAcceptor}}) {
                // Without a hole the figures have to be equal, so the relaxed comparison is
                // skipped.
                if (e->missed == 0) continue;
                // Indexing creates a missing name with count 0, so a PDU type we did not report
                // fails the comparison like any other shortfall.
                for (const auto& [name, count] : e->pdus) EXPECT_GE(o->pdus[name], count) << name;
                EXPECT_GE(o->pdvs, e->pdvs);
                EXPECT_GE(o->messages, e->messages);
                // Our values are copied over after the check, so the full comparison below still
                // tests all the TCP figures of this direction.
                e->pdus = o->pdus;
                e->pdvs = o->pdvs;
                e->messages = o->messages;
            }
            EXPECT_EQ(ours[i].status, expected[i].status);
            EXPECT_EQ(ours[i].fromRequestor, expected[i].fromRequestor) << "ours:   " << ours[i].fromRequestor << "\ntshark: "
                                                                         << expected[i].fromRequestor;
            EXPECT_EQ(ours[i].fromAcceptor, expected[i].fromAcceptor) << "ours:   " << ours[i].fromAcceptor << "\ntshark: "
                                                                       << expected[i].fromAcceptor;
        }
    }
}

}  // namespace
