// The capture document's associations under its windows, without a display. The KEY: an
// association is found again by its connection's position in the read's array, held there or
// handed on to the read's temporary file; extracting it again must give the association first
// extracted. Each row is a capture whose frames break that key some way (two incarnations of one
// endpoint pair, associations that overlap and end out of order, one still open at the end, two
// associations on one connection); every association is extracted, let go, loaded again and
// compared with what the first extraction gave. A capture changed on disk after the read is not
// read again.
#include "analyser/app/AssociationStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analyser/app/tests/SynthesisedCapture.h"
#include "analyser/capture/AssociationDirectory.h"
#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/CCapturedAssociation.h"
#include "analyser/capture/CaptureMapping.h"
#include "analyser/capture/ConnectionStatistics.h"
#include "analyser/capture/tests/CapturedTestSupport.h"
#include "analyser/capture/tests/TcpTestFrames.h"
#include "core/TextFormat.h"
#include "testsupport/Oracle.h"

namespace {

using sondrel::AssociationStore;
using sondrel::MakeAssociationRow;
using tcptest::Bytes;
using tcptest::Frame;
namespace fs = std::filesystem;

constexpr uint8_t kData = kTcpAck | kTcpPsh;

// One TCP conversation's frames, appended to a capture as they are sent.
class Conversation {
public:
    Conversation(std::vector<Bytes>& frames, Ipv4Address requestor, uint16_t port, uint32_t rqSeq, uint32_t acSeq)
        : frames_(frames), rq_(requestor), port_(port), sa_(rqSeq), sb_(acSeq) {}
    void Open() {
        frames_.push_back(Frame(rq_, kAcceptor, port_, 104, sa_++, 0, kTcpSyn));
        frames_.push_back(Frame(kAcceptor, rq_, 104, port_, sb_++, sa_, kTcpSyn | kTcpAck));
    }
    void Send(bool fromRequestor, const std::string& pdu) {
        if (fromRequestor) {
            frames_.push_back(Frame(rq_, kAcceptor, port_, 104, sa_, sb_, kData, pdu));
            sa_ += static_cast<uint32_t>(pdu.size());
        } else {
            frames_.push_back(Frame(kAcceptor, rq_, 104, port_, sb_, sa_, kData, pdu));
            sb_ += static_cast<uint32_t>(pdu.size());
        }
    }
    // An association: request, accept, an echo and its response, release.
    void Associate(uint32_t echo) {
        Send(true, synthcap::detail::Associate(1));
        Send(false, synthcap::detail::Associate(2));
        Send(true, synthcap::detail::Echo(echo, false));
        Send(false, synthcap::detail::Echo(echo, true));
        Send(true, synthcap::detail::Pdu(5, std::string(4, '\0')));
        Send(false, synthcap::detail::Pdu(6, std::string(4, '\0')));
    }
    // Each side's FIN, acknowledged by the other: the connection is closed both ways.
    void Close() {
        frames_.push_back(Frame(rq_, kAcceptor, port_, 104, sa_++, sb_, kTcpFin | kTcpAck));
        frames_.push_back(Frame(kAcceptor, rq_, 104, port_, sb_++, sa_, kTcpFin | kTcpAck));
        frames_.push_back(Frame(rq_, kAcceptor, port_, 104, sa_, sb_, kTcpAck));
    }

private:
    static constexpr Ipv4Address kAcceptor{10, 0, 0, 104};
    std::vector<Bytes>& frames_;
    Ipv4Address rq_;
    uint16_t port_;
    uint32_t sa_, sb_;
};

// Everything of an association a window or an export shows.
std::string Fingerprint(const CCapturedAssociation& a) {
    std::string out;
    if (const TcpConnection* c = a.connection; c != nullptr)
        out += c->requestorIp.Text() + ":" + std::to_string(c->requestorPort) + "->" + c->acceptorIp.Text() + ":" +
               std::to_string(c->acceptorPort) + "\n";
    for (const PduListNode* p = a.pdus; p != nullptr; p = p->next) {
        int32_t length = 0;
        std::string bytes;
        if (GetPduByteLength(&p->bytes, &length) == 0 && length > 0) {
            bytes.resize(static_cast<size_t>(length));
            if (CopyPduBytes(&p->bytes, reinterpret_cast<uint8_t*>(bytes.data()), &length) != 0) bytes = "unread";
        }
        out += FormatText("PDU %u %.3f-%.3f to %s:%u %u.%06u ", p->pduType, p->firstFrame, p->lastFrame,
                          p->receiverIp.Text().c_str(), p->receiverPort, p->firstSeconds, p->firstMicroseconds) +
               bytes + "\n";
    }
    for (const DimseMessage* m = a.messages; m != nullptr; m = m->next)
        out += FormatText("message %d %.3f-%.3f PDUs %d-%d PDVs %d-%d SOP %d syntax %d\n", m->commandField, m->firstFrame,
                          m->lastFrame, m->firstPdu, m->lastPdu, m->firstPdv, m->lastPdv, m->sopClassIndex,
                          m->transferSyntaxIndex);
    out += FormatText("bursts %zu %zu\n", a.requestorBursts.size(), a.acceptorBursts.size());
    return out + "remarks " + a.errors;
}

struct Row {
    const char* name;
    std::vector<Bytes> (*frames)();
    size_t associations;
};

// Frames of an unrelated connection at the end, so that the read's lag passes the others.
void Trailer(std::vector<Bytes>& f) {
    Conversation tail(f, {10, 9, 9, 9}, 9999, 900, 9000);
    tail.Open();
    tail.Associate(99);
}

std::vector<Bytes> TwoIncarnations() {
    std::vector<Bytes> f;
    Conversation first(f, {10, 0, 0, 1}, 3000, 1000, 5000);
    first.Open();
    first.Associate(1);
    first.Close();
    for (int i = 0; i < 3; ++i) f.push_back(Frame({10, 7, 7, 7}, {10, 0, 0, 104}, 7777, 104, 1, 0, kTcpAck));
    // The same endpoints again, in a sequence space of their own.
    Conversation second(f, {10, 0, 0, 1}, 3000, 700000, 900000);
    second.Open();
    second.Associate(2);
    second.Close();
    Trailer(f);
    return f;
}

std::vector<Bytes> OutOfOrder() {
    // The first to open ends last; the frames of the two interleave.
    std::vector<Bytes> a, b;
    Conversation one(a, {10, 0, 0, 1}, 3001, 1000, 5000);
    Conversation two(b, {10, 0, 0, 2}, 3002, 2000, 6000);
    one.Open();
    one.Associate(1);
    one.Close();
    two.Open();
    two.Associate(2);
    two.Close();
    std::vector<Bytes> f;
    f.insert(f.end(), a.begin(), a.begin() + 3);
    f.insert(f.end(), b.begin(), b.end());
    f.insert(f.end(), a.begin() + 3, a.end());
    Trailer(f);
    return f;
}

std::vector<Bytes> OpenAtTheEnd() {
    std::vector<Bytes> f;
    Conversation closed(f, {10, 0, 0, 1}, 3001, 1000, 5000);
    closed.Open();
    closed.Associate(1);
    closed.Close();
    // Requested and accepted, never released or closed.
    Conversation open(f, {10, 0, 0, 2}, 3002, 2000, 6000);
    open.Open();
    open.Send(true, synthcap::detail::Associate(1));
    open.Send(false, synthcap::detail::Associate(2));
    open.Send(true, synthcap::detail::Echo(7, false));
    return f;
}

std::vector<Bytes> SeveralOnOneConnection() {
    std::vector<Bytes> f;
    Conversation c(f, {10, 0, 0, 1}, 3001, 1000, 5000);
    c.Open();
    c.Associate(1);
    c.Associate(2);
    c.Close();
    Trailer(f);
    return f;
}

class AssociationStoreTest : public ::testing::Test {
protected:
    void SetUp() override { captest::LoadVRSource(); }
    // Reads the capture as the window document does, handing on with the shortest lag.
    void Read(const std::vector<Bytes>& frames) {
        testsupport::WriteFile(path_, tcptest::PcapOf(frames));
        connections_.AllowHandingOn(1);
        DcmDiagText text;
        ASSERT_EQ(CCaptureReader::ReadCaptureFile(path_.string(), kCapturePcap, 1, 0, true, true, connections_, text), 1);
        connections_.FinishedReading();
    }
    void TearDown() override {
        store_.Clear();
        FreeConnections(&connections_);
    }

    testsupport::TempDir dir_;
    fs::path path_ = dir_ / "capture.pcap";
    TcpConnectionArray connections_;
    AssociationStore store_{connections_};
};

TEST_F(AssociationStoreTest, AnAssociationLoadedAgainIsTheOneFirstExtracted) {
    const Row rows[] = {
        {"two incarnations of one endpoint pair", TwoIncarnations, 3},
        {"associations that end out of order", OutOfOrder, 3},
        {"one still open at the end", OpenAtTheEnd, 2},
        {"two associations on one connection", SeveralOnOneConnection, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        Read(row.frames());
        std::vector<std::string> first;
        std::string errors;
        size_t handedOn = 0;
        for (size_t position = 0; position < connections_.size(); ++position) {
            handedOn += connections_.HandedOn(position) ? 1 : 0;
            if (!store_.Add(position, {}, errors, true)) continue;
            first.push_back(Fingerprint(*store_.Loaded(store_.size() - 1)));
        }
        ASSERT_EQ(store_.size(), row.associations);
        EXPECT_GT(handedOn, 0u) << "no connection was read back from the read's file";
        // Rows as the list shows them, from the first extraction.
        for (size_t i = 0; i < store_.size(); ++i) {
            EXPECT_EQ(store_.Rows()[i].number, static_cast<int>(i + 1));
            EXPECT_GT(store_.Rows()[i].pdus, 0u);
        }
        // Let go of every association, then loaded again, each one twice over.
        for (size_t i = 0; i < store_.size(); ++i) store_.LetGo(i);
        EXPECT_EQ(store_.LoadedCount(), 0u);
        for (size_t i = 0; i < store_.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "association " << i + 1);
            for (int round = 0; round < 2; ++round) {
                std::string failure;
                const CCapturedAssociation* again = store_.Hold(i, &failure);
                ASSERT_NE(again, nullptr) << failure;
                EXPECT_EQ(Fingerprint(*again), first[i]);
                EXPECT_EQ(store_.Rows()[i].messages, MakeAssociationRow(*again, 0).messages);
                store_.LetGo(i);
            }
        }
        EXPECT_EQ(store_.LoadedCount(), 0u);
    }
}

// Every association held as its directory (the bound set to one segment): the list's row is the
// one its whole lists give, the directory is built again from its connection (held, or read back
// from the read's file) once let go, holders share one, and the whole lists can still be had.
TEST_F(AssociationStoreTest, AnAssociationHeldAsItsDirectoryListsTheRowOfItsWholeLists) {
    const Row rows[] = {
        {"two incarnations of one endpoint pair", TwoIncarnations, 3},
        {"associations that end out of order", OutOfOrder, 3},
        {"one still open at the end", OpenAtTheEnd, 2},
        {"two associations on one connection", SeveralOnOneConnection, 2},
    };
    struct Bound {
        Bound() { AssociationStore::SetDirectoryFromSegments(1); }
        ~Bound() { AssociationStore::SetDirectoryFromSegments(AssociationStore::kDirectoryFromSegments); }
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        Read(row.frames());
        std::string errors;
        std::vector<sondrel::AssociationRow> whole;
        std::vector<std::string> prints;
        {
            AssociationStore plain(connections_);
            for (size_t position = 0; position < connections_.size(); ++position) (void)plain.Add(position, {}, errors, false);
            whole = plain.Rows();
            for (size_t i = 0; i < plain.size(); ++i) {
                prints.push_back(Fingerprint(*plain.Hold(i)));
                plain.LetGo(i);
            }
        }
        const Bound everyAssociationIsLong;
        for (size_t position = 0; position < connections_.size(); ++position) (void)store_.Add(position, {}, errors, position == 0);
        ASSERT_EQ(store_.size(), whole.size());
        ASSERT_EQ(store_.size(), row.associations);
        EXPECT_EQ(store_.DirectoryCount(), 1u);  // the first is kept for its window
        EXPECT_EQ(store_.LoadedCount(), 0u);
        for (size_t i = 0; i < store_.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "association " << i + 1);
            ASSERT_TRUE(store_.HeldAsDirectory(i));
            const sondrel::AssociationRow& listed = store_.Rows()[i];
            EXPECT_EQ(listed.number, whole[i].number);
            EXPECT_EQ(listed.Requestor(), whole[i].Requestor());
            EXPECT_EQ(listed.Acceptor(), whole[i].Acceptor());
            EXPECT_EQ(listed.firstFrame, whole[i].firstFrame);
            EXPECT_EQ(listed.pdus, whole[i].pdus);
            EXPECT_EQ(listed.messages, whole[i].messages);
            std::string failure;
            const AssociationStore::DirectoryHold held = store_.HoldDirectory(i, &failure);
            ASSERT_NE(held.directory, nullptr) << failure;
            EXPECT_EQ(store_.HoldDirectory(i).directory, held.directory);
            EXPECT_EQ(held.directory->PduCount(), whole[i].pdus);
            // The whole lists beside it, for an action that walks them.
            const CCapturedAssociation* lists = store_.Hold(i, &failure);
            ASSERT_NE(lists, nullptr) << failure;
            EXPECT_EQ(Fingerprint(*lists), prints[i]);
            store_.LetGo(i);
            store_.LetGoDirectory(i);
            store_.LetGoDirectory(i);
        }
        EXPECT_EQ(store_.DirectoryCount(), 0u);
        EXPECT_EQ(store_.LoadedCount(), 0u);
    }
}

TEST_F(AssociationStoreTest, HoldersShareOneLoadAndTheLastLetsItGo) {
    Read(OutOfOrder());
    std::string errors;
    for (size_t position = 0; position < connections_.size(); ++position) (void)store_.Add(position, {}, errors, false);
    ASSERT_EQ(store_.LoadedCount(), 0u);
    CCapturedAssociation* a = store_.Hold(1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(store_.Hold(1), a);
    store_.LetGo(1);
    EXPECT_EQ(store_.Loaded(1), a);
    store_.LetGo(1);
    EXPECT_EQ(store_.Loaded(1), nullptr);
}

TEST_F(AssociationStoreTest, ACaptureChangedOnDiskIsNotReadAgain) {
    Read(TwoIncarnations());
    std::string errors;
    for (size_t position = 0; position < connections_.size(); ++position) (void)store_.Add(position, {}, errors, position == 0);
    ASSERT_EQ(store_.size(), 3u);
    ASSERT_NE(store_.Loaded(0), nullptr);
    fs::resize_file(path_, fs::file_size(path_) / 2);
    for (size_t i = 1; i < store_.size(); ++i) {
        std::string failure;
        EXPECT_EQ(store_.Hold(i, &failure), nullptr);
        EXPECT_EQ(failure, kCaptureChangedText);
    }
    // What was loaded stays loaded, and its bytes past the new end read without a crash.
    EXPECT_EQ(store_.Hold(0), store_.Loaded(0));
    EXPECT_FALSE(Fingerprint(*store_.Loaded(0)).empty());
    store_.LetGo(0);
}

}  // namespace
