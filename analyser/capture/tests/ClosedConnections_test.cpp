// Connections handed on during a file read. The KEY of what may leave memory: a connection key
// whose every incarnation is closed both ways (a reset, or each FIN acknowledged) and that no
// frame reached for the lag. Each row is a capture whose frames break that key some way (a late
// ACK, a copy past the FIN, a reopening SYN, a half close, an interleaving of many
// associations); it is read twice, once holding everything and once handing on with the
// shortest lag, and every connection, its segments, counts and place must come out the same.
#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/ClosedConnections.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "analyser/capture/tests/TcpTestFrames.h"
#include "core/TextFormat.h"
#include "testsupport/Oracle.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <string>
#include <vector>

using namespace tcptest;

namespace {

std::string Counts(const TcpFlagStats& s) {
    return FormatText("[%llu %llu %llu %llu %llu %llu %u %u]", static_cast<unsigned long long>(s.segmentCount),
                      static_cast<unsigned long long>(s.ack), static_cast<unsigned long long>(s.syn),
                      static_cast<unsigned long long>(s.fin), static_cast<unsigned long long>(s.rst),
                      static_cast<unsigned long long>(s.psh), s.synSeq, s.finSeq);
}

std::string Chain(const TcpSegment* chain) {
    std::string out;
    for (const TcpSegment* s = chain; s != nullptr; s = s->next) {
        out += FormatText("{%.3f %u %u %02x %d/%d %u %d", s->frameKey, s->seq, s->ack, s->flags, s->capturedLength,
                          s->wireLength, s->seconds, s->repeatDiffers ? 1 : 0);
        if (s->Payload() != nullptr && s->capturedLength > 0)
            out += " " + std::string(reinterpret_cast<const char*>(s->Payload()), static_cast<size_t>(s->capturedLength));
        out += "}";
    }
    return out;
}

// Everything of a connection an output can show.
std::string Fingerprint(const TcpConnection* c) {
    if (c == nullptr) return "null";
    return c->requestorIp.Text() + ":" + std::to_string(c->requestorPort) + "->" + c->acceptorIp.Text() + ":" +
           std::to_string(c->acceptorPort) + (c->superseded ? " superseded" : "") + (c->ended ? " ended" : "") +
           " req" + Counts(c->requestorSent) + " acc" + Counts(c->acceptorSent) + " R" + Chain(c->requestorChain) +
           " A" + Chain(c->acceptorChain);
}

struct Read {
    std::vector<std::string> connections;
    std::vector<bool> handedOn;  // at the end of the read
    std::string text;
};

// How the handed-on keys are looked up: in memory or in paged blocks, and with every key's hash
// its own or all one (each lookup then reads every record handed on and must tell its key's).
enum class Lookup { InMemory, Paged, OneHash };

Read ReadAll(const std::string& path, bool handOn, Lookup lookup = Lookup::InMemory) {
    Read out;
    TcpConnectionArray connections;
    if (handOn) connections.AllowHandingOn(1);
    if (handOn && lookup == Lookup::Paged) connections.AllowPagingSegments();
    capture::ClosedConnections::CollideKeysForTesting(handOn && lookup == Lookup::OneHash);
    DcmDiagText text;
    EXPECT_EQ(CCaptureReader::ReadCaptureFile(path, kCapturePcap, 1, 0, true, true, connections, text), 1);
    out.text = text.str();
    capture::ClosedConnections::CollideKeysForTesting(false);
    for (size_t i = 0; i < connections.size(); ++i) out.handedOn.push_back(connections.HandedOn(i));
    connections.FinishedReading();
    for (size_t i = 0; i < connections.size(); ++i) {
        std::string failure;
        const std::unique_ptr<TcpConnection> c = connections.Take(i, &failure);
        EXPECT_EQ(failure, "");
        out.connections.push_back(Fingerprint(c.get()));
    }
    FreeConnections(&connections);
    return out;
}

// One conversation between A:port and B:104, from its SYN to its close.
struct Conversation {
    uint16_t port;
    uint32_t a;  // A's next sequence number
    uint32_t b;  // B's next sequence number
    Bytes Syn() const { return Frame(kA, kB, port, 104, a - 1, 0, kTcpSyn); }
    Bytes SynAck() const { return Frame(kB, kA, 104, port, b - 1, a, kTcpSyn | kTcpAck); }
    Bytes Ack() const { return Frame(kA, kB, port, 104, a, b, kTcpAck); }
    Bytes FromA(const std::string& data) {
        const Bytes f = Frame(kA, kB, port, 104, a, b, kTcpAck | kTcpPsh, data);
        a += static_cast<uint32_t>(data.size());
        return f;
    }
    Bytes FromB(const std::string& data) {
        const Bytes f = Frame(kB, kA, 104, port, b, a, kTcpAck | kTcpPsh, data);
        b += static_cast<uint32_t>(data.size());
        return f;
    }
    Bytes FinA() { return Frame(kA, kB, port, 104, a++, b, kTcpFin | kTcpAck); }
    Bytes FinB() { return Frame(kB, kA, 104, port, b++, a, kTcpFin | kTcpAck); }
    Bytes LastAck() const { return Frame(kA, kB, port, 104, a, b, kTcpAck); }
    Bytes Reset() const { return Frame(kA, kB, port, 104, a, b, kTcpRst | kTcpAck); }
    std::vector<Bytes> Open(const std::string& request, const std::string& answer) {
        return {Syn(), SynAck(), Ack(), FromA(request), FromB(answer)};
    }
    std::vector<Bytes> Close() {
        Bytes first = FinA();
        Bytes second = FinB();
        return {first, second, LastAck()};
    }
};

std::vector<Bytes> Join(std::initializer_list<std::vector<Bytes>> parts) {
    std::vector<Bytes> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Frames of another conversation that pass the lag; it is handed on itself once a frame follows its close.
std::vector<Bytes> Filler(uint16_t port) {
    Conversation other{port, 70001, 90001};
    return Join({other.Open("x", "y"), other.Close()});
}

}  // namespace

TEST(ClosedConnections, HandingOnLeavesEveryConnectionAsHeld) {
    struct Case {
        const char* name;
        std::vector<Bytes> frames;
        std::vector<bool> handedOn;  // each connection's entry at the end of the read
        bool large = false;          // read with the paged lookup only (one hash for all is too slow)
    };
    std::vector<Case> cases;
    {
        Conversation c{3000, 1001, 5001};
        const std::vector<Bytes> closed = Join({c.Open("request", "answer"), c.Close()});
        cases.push_back({"closed both ways then a late ACK", Join({closed, Filler(4000), {c.LastAck()}, Filler(4001)}),
                         {true, true, false}});
    }
    {
        Conversation c{3000, 1001, 5001};
        std::vector<Bytes> frames = Join({c.Open("request", "answer"), c.Close(), Filler(4000)});
        frames.push_back(Frame(kA, kB, 3000, 104, c.a, c.b, kTcpAck | kTcpPsh, "late"));  // past A's FIN
        frames.push_back(Frame(kA, kB, 3000, 104, 1001, c.b, kTcpAck | kTcpPsh, "reque"));  // a copy, other bytes
        cases.push_back({"a late retransmitted copy past the FIN", frames, {false, true}});
    }
    {
        Conversation first{3000, 1001, 5001};
        Conversation again{3000, 800001, 900001};
        cases.push_back({"the same addresses and ports opened again by a SYN after they were handed on",
                         Join({first.Open("one", "1"), first.Close(), Filler(4000), again.Open("two", "2"),
                               again.Close(), Filler(4001)}),
                         {true, true, true, false}});
    }
    {
        Conversation c{3000, 1001, 5001};
        std::vector<Bytes> frames = Join({c.Open("request", "answer")});
        frames.push_back(c.FinA());
        frames.push_back(Frame(kB, kA, 104, 3000, c.b, c.a, kTcpAck));  // B acknowledges, and stays open
        cases.push_back({"one side closed only", Join({frames, Filler(4000), Filler(4001)}), {false, true, false}});
    }
    {
        Conversation c{3000, 1001, 5001};
        cases.push_back(
            {"a reset", Join({c.Open("request", "answer"), {c.Reset()}, Filler(4000)}), {true, false}});
    }
    {
        // Five associations, opened in one order, closed in another, one of them never.
        std::vector<Conversation> talks;
        for (uint16_t i = 0; i < 5; ++i) talks.push_back({static_cast<uint16_t>(3000 + i), 1001u + i * 100000u, 5001u + i * 100000u});
        std::vector<Bytes> frames;
        for (Conversation& t : talks) {
            const auto opened = t.Open("rq" + std::to_string(t.port), "ac" + std::to_string(t.port));
            frames.insert(frames.end(), opened.begin(), opened.end());
        }
        for (const int i : {3, 0, 4, 1}) {
            const auto closed = talks[static_cast<size_t>(i)].Close();
            frames.insert(frames.end(), closed.begin(), closed.end());
        }
        frames.push_back(talks[2].FromA("still open"));
        cases.push_back({"many associations keep their order", Join({frames, Filler(4000)}),
                         {true, true, false, true, true, false}});
    }

    {
        // Two conversations on the same addresses and ports in VLANs 10 and 20 (two sites on one
        // trunk): the one in VLAN 10 is handed on while the other is open, then a late ACK of it
        // comes while the one in VLAN 20 is held. Only the path tells the two keys apart.
        auto vlan = [](std::vector<Bytes> frames, uint16_t id) {
            for (Bytes& f : frames) f = Tagged(f, {id});
            return frames;
        };
        Conversation ten{3000, 1001, 5001};
        Conversation twenty{3000, 400001, 600001};
        std::vector<Bytes> frames = Join({vlan(ten.Open("ten", "10"), 10), vlan(twenty.Open("twenty", "20"), 20),
                                          vlan(ten.Close(), 10), Filler(4000)});
        frames.push_back(Tagged(ten.LastAck(), {10}));
        frames.push_back(Tagged(twenty.FromA("more"), {20}));
        cases.push_back({"the same addresses and ports in two VLANs, one handed on while the other is open",
                         Join({frames, vlan(twenty.Close(), 20), Filler(4001)}), {true, true, true, false}});
    }
    {
        // More keys handed on than a block of the lookup holds, so that it grows and its blocks are
        // paged out; then a late ACK of the first key and a SYN that opens the second again.
        constexpr uint16_t kKeys = 9000;
        std::vector<Bytes> frames;
        for (uint16_t i = 0; i < kKeys; ++i) {
            const auto talk = Filler(static_cast<uint16_t>(20000 + i));
            frames.insert(frames.end(), talk.begin(), talk.end());
        }
        Conversation first{20000, 70001, 90001};
        first.a += 2;  // past "x" and its FIN
        first.b += 2;
        frames.push_back(first.LastAck());
        Conversation again{20001, 800001, 900001};
        std::vector<bool> handedOn(kKeys + 2, true);
        handedOn.back() = false;
        cases.push_back({"a key met after the lookup grew past a block, and a port reused then",
                         Join({frames, again.Open("two", "2"), again.Close(), Filler(4000)}), handedOn, true});
    }

    testsupport::TempDir dir;
    for (const Case& c : cases) {
      for (const Lookup lookup : {Lookup::InMemory, Lookup::Paged, Lookup::OneHash}) {
        if (c.large && lookup != Lookup::Paged) continue;
        SCOPED_TRACE(std::string(c.name) + (lookup == Lookup::Paged ? ", paged" : lookup == Lookup::OneHash ? ", one hash" : ""));
        const std::string path = (dir / "capture.pcap").string();
        testsupport::WriteFile(path, PcapOf(c.frames));
        const Read held = ReadAll(path, false);
        const Read handedOn = ReadAll(path, true, lookup);
        EXPECT_EQ(handedOn.text, held.text);
        ASSERT_EQ(handedOn.connections.size(), held.connections.size());
        for (size_t i = 0; i < held.connections.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(handedOn.connections[i], held.connections[i]);
            EXPECT_NE(held.connections[i], "null");
        }
        EXPECT_EQ(handedOn.handedOn, c.handedOn);
        EXPECT_EQ(held.handedOn, std::vector<bool>(held.connections.size(), false));
      }
    }
}

// The key finds a connection handed on whichever direction names it, and only its own.
TEST(ClosedConnections, KeyHashIsTheSameBothWays) {
    const Ipv4Address c{10, 0, 0, 3};
    EXPECT_EQ(capture::ClosedConnections::KeyHash(kA, 3000, kB, 104, ""),
              capture::ClosedConnections::KeyHash(kB, 104, kA, 3000, ""));
    EXPECT_NE(capture::ClosedConnections::KeyHash(kA, 3000, kB, 104, ""),
              capture::ClosedConnections::KeyHash(kA, 3000, kB, 104, "\x01\x00\x0a"));
    EXPECT_NE(capture::ClosedConnections::KeyHash(kA, 3000, kB, 104, ""),
              capture::ClosedConnections::KeyHash(kA, 3001, kB, 104, ""));
    EXPECT_NE(capture::ClosedConnections::KeyHash(kA, 3000, kB, 104, ""),
              capture::ClosedConnections::KeyHash(c, 3000, kB, 104, ""));
}

// A temporary file that cannot be written (here: a file size limit of 0) stops the handing on and
// says why; what was handed on stays readable and every connection comes out as held.
TEST(ClosedConnections, AFileThatCannotBeWrittenKeepsTheConnectionsAndSaysWhy) {
    testsupport::TempDir dir;
    const std::string path = (dir / "capture.pcap").string();
    std::vector<Bytes> frames;
    for (uint16_t port = 3000; port < 3006; ++port) {
        const auto talk = Filler(port);
        frames.insert(frames.end(), talk.begin(), talk.end());
    }
    testsupport::WriteFile(path, PcapOf(frames));
    const Read held = ReadAll(path, false);

    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit none = before;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    TcpConnectionArray connections;
    connections.AllowHandingOn(1);
    DcmDiagText text;
    const int read = CCaptureReader::ReadCaptureFile(path, kCapturePcap, 1, 0, true, true, connections, text);
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(read, 1);
    EXPECT_EQ(text.str(), held.text);
    EXPECT_NE(connections.HandOnFailure().find("could not be written"), std::string::npos) << connections.HandOnFailure();
    ASSERT_EQ(connections.size(), held.connections.size());
    connections.FinishedReading();
    for (size_t i = 0; i < connections.size(); ++i) {
        SCOPED_TRACE(i);
        std::string failure;
        const std::unique_ptr<TcpConnection> c = connections.Take(i, &failure);
        EXPECT_EQ(failure, "");
        EXPECT_EQ(Fingerprint(c.get()), held.connections[i]);
    }
    FreeConnections(&connections);
}
