// The requester and the DIMSE handle calls against DCMTK's storescp on the loopback
// interface: C-ECHO, a refused association, and a C-STORE whose data set must arrive as it
// was sent.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/DcmDimseHandles.h"
#include "core/DcmElemList.h"
#include "core/DcmError.h"
#include "core/DcmUidTable.h"
#include "core/upperlayer/DcmAssociation.h"
#include "core/upperlayer/DcmMemorySourceBuffer.h"
#include "core/upperlayer/tests/AssocTestSupport.h"
#include "testsupport/Oracle.h"
#include "testsupport/StoreScp.h"


namespace {

namespace fs = std::filesystem;

// storescp as a child process on a free loopback port, ended when the object goes away.
class StoreScp : public testsupport::StoreScpProcess {
public:
    StoreScp(const fs::path& outputFolder, const fs::path& log, bool refuse, uint32_t maxPdu = 0)
        : StoreScpProcess(Options(outputFolder, refuse, maxPdu), log) {}

private:
    static std::vector<std::string> Options(const fs::path& outputFolder, bool refuse, uint32_t maxPdu) {
        std::vector<std::string> options = {"--output-directory", outputFolder.string(), "--aetitle", "STORESCP",
                                            "--acse-timeout", "10", "--dimse-timeout", "10"};
        if (refuse) options.push_back("--refuse");
        if (maxPdu != 0) {
            options.push_back("--max-pdu");
            options.push_back(std::to_string(maxPdu));
        }
        return options;
    }
};

int32_t IndexOf(const char* uid) {
    int32_t index = 0;
    EXPECT_EQ(DcmUidToIndex(index, uid), 0) << uid;
    return index;
}

// Opens an association proposing one context; the accepted contexts are handed back.
struct Session {
    DcmHandle association;
    DcmAcceptedContext* contexts = nullptr;
    uint32_t count = 0;
    ~Session() {
        DcmFreeAcceptedContexts(&contexts);
        if (association.type != 0) DcmCloseAssociation(&association);
    }
};

int Open(Session& session, int32_t port, uint32_t abstractSyntax, uint32_t transferSyntax) {
    DcmContextProposal proposal;
    proposal.abstractSyntax = abstractSyntax;
    proposal.transferSyntaxes[0] = transferSyntax;
    proposal.transferSyntaxCount = 1;
    DcmAssociationParams params;
    std::snprintf(params.callingAETitle, sizeof params.callingAETitle, "%s", "PROBE");
    std::snprintf(params.calledAETitle, sizeof params.calledAETitle, "%s", "STORESCP");
    params.contextProposals = &proposal;
    params.contextProposalCount = 1;
    params.receiveTimeout = 10;
    if (int rc = DcmCreateAssociation(&session.association, &params); rc != 0) return rc;
    EXPECT_EQ(proposal.presentationContextId, 1);
    if (int rc = DcmConnect(&session.association, "127.0.0.1", port); rc != 0) return rc;
    return DcmGetAcceptedContexts(&session.association, &session.contexts, &session.count);
}

// The lines of a dcmdump listing that describe the data set: the meta group and the group
// lengths (which the sender computes) left out.
std::string DataSetLines(const std::string& dump) {
    static const std::regex skip(R"(^\s*\((0002,[0-9a-f]{4}|[0-9a-f]{4},0000)\).*)");
    std::istringstream in(dump);
    std::string line;
    std::string out;
    while (std::getline(in, line)) {
        if (line.empty() || std::regex_match(line, skip)) continue;
        if (line.rfind("# Dicom-File-Format", 0) == 0 || line.rfind("# Dicom-Meta-Information-Header", 0) == 0) continue;
        out += line + "\n";
    }
    return out;
}

// The data set of a Part 10 file as an element list handle (its meta group left out).
DcmHandle LoadDataSet(const fs::path& path) {
    const std::string bytes = testsupport::ReadFile(path);
    DcmHandle handle;
    EXPECT_EQ(DcmCreateElemList(&handle), 0);
    if (bytes.size() <= 132) return handle;
    DcmMemorySourceBuffer source(reinterpret_cast<const uint8_t*>(bytes.data()) + 132,
                                 static_cast<uint32_t>(bytes.size() - 132), 0, DcmLittleEndian);
    DcmAssociationImpl codec;
    DcmTempElemList all;
    int32_t encoding = 101;
    EXPECT_EQ(codec.ReadDataSetSwitchingTransferSyntax(&source, &all, encoding), 1);
    auto* list = static_cast<DcmElemList*>(handle.object);
    while (DcmElem* elem = all.Pop()) {
        if (elem->group == 0x0002) {
            delete elem;
        } else {
            list->Push(elem);
        }
    }
    return handle;
}

constexpr char kDump[] = R"(# A small Secondary Capture object with nested sequences
(0002,0010) UI =LittleEndianExplicit
(0008,0016) UI =SecondaryCaptureImageStorage
(0008,0018) UI [1.2.826.0.1.3680043.9.7433.2.1]
(0008,0020) DA [20240101]
(0008,0060) CS [OT]
(0008,1115) SQ (Sequence with undefined length)
  (fffe,e000) na (Item with undefined length)
    (0008,1150) UI =CTImageStorage
    (0008,1155) UI [1.2.826.0.1.3680043.9.7433.2.2]
  (fffe,e00d) na (ItemDelimitationItem)
  (fffe,e000) na (Item with undefined length)
    (0020,000e) UI [1.2.826.0.1.3680043.9.7433.2.3]
  (fffe,e00d) na (ItemDelimitationItem)
(fffe,e0dd) na (SequenceDelimitationItem)
(0010,0010) PN [Doe^Jane]
(0010,0020) LO [ID-7]
(0018,1310) US 0\4\4\0
(0018,6020) SL -12
(0018,9087) FD 1000.5
(0020,000d) UI [1.2.826.0.1.3680043.9.7433.2.4]
(0020,000e) UI [1.2.826.0.1.3680043.9.7433.2.5]
(0028,0002) US 1
(0028,0004) CS [MONOCHROME2]
(0028,0010) US 2
(0028,0011) US 2
(0028,0100) US 8
(0028,0101) US 8
(0028,0102) US 7
(0028,0103) US 0
(7fe0,0010) OB 01\02\03\04
)";

class AssocStorescpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { DcmSetVRCallback(assoctest::SmallDictionary); }
    void SetUp() override {
        ASSERT_TRUE(testsupport::RequireTool("storescp"));
        ASSERT_TRUE(testsupport::RequireTool("dump2dcm"));
        ASSERT_TRUE(testsupport::RequireTool("dcmdump"));
        fs::create_directories(dir_ / "out");
    }
    testsupport::TempDir dir_;
};

}  // namespace

TEST_F(AssocStorescpTest, EchoSucceeds) {
    StoreScp scp(dir_ / "out", dir_ / "scp.log", false);
    ASSERT_TRUE(scp.ready());
    Session session;
    ASSERT_EQ(Open(session, scp.port(), DcmUidIndexVerification, DcmUidIndexImplicitVRLittleEndian), 0);
    ASSERT_EQ(session.count, 1u);
    EXPECT_EQ(session.contexts[0].presentationContextId, 1);
    EXPECT_EQ(session.contexts[0].abstractSyntax, static_cast<uint32_t>(DcmUidIndexVerification));
    EXPECT_EQ(session.contexts[0].transferSyntax, static_cast<uint32_t>(DcmUidIndexImplicitVRLittleEndian));

    DcmHandle message;
    ASSERT_EQ(DcmCreateDimse(&message, &session.association, DcmCEchoRQ), 0);
    DcmDimseRequest request;
    request.affectedSopClass = DcmUidIndexVerification;
    request.messageId = 7;
    ASSERT_EQ(DcmSendDimse(&message, nullptr, &request, &session.contexts[0]), 0);
    message.type = DcmDimseReceive;
    DcmDimseResponse response;
    response.status = 0xFFFF;
    ASSERT_EQ(DcmReceiveDimse(&message, &response), 0);
    EXPECT_EQ(message.type, DcmCEchoRSP);
    EXPECT_EQ(response.status, 0);
    EXPECT_EQ(response.messageIdBeingRespondedTo, 7);
    EXPECT_EQ(response.affectedSopClass, static_cast<uint32_t>(DcmUidIndexVerification));
    EXPECT_EQ(response.dataSetPresent, 0u);
    DcmFreeDimse(&message);

    EXPECT_EQ(DcmReleaseAssociation(&session.association), 0);
    EXPECT_FALSE(static_cast<DcmAssociation*>(session.association.object)->Socket().IsConnected());
}

TEST_F(AssocStorescpTest, RefusedAssociationGivesTheRejectStatus) {
    StoreScp scp(dir_ / "out", dir_ / "scp.log", true);
    ASSERT_TRUE(scp.ready());
    Session session;
    // storescp --refuse answers with a permanent rejection by the service user, no reason given.
    EXPECT_EQ(Open(session, scp.port(), DcmUidIndexVerification, DcmUidIndexImplicitVRLittleEndian),
              DcmRejectedPermanentNoReason);
    EXPECT_FALSE(static_cast<DcmAssociation*>(session.association.object)->Socket().IsConnected());
}

// Sends the data set of the dump as a C-STORE to a storescp announcing that maximum PDU length
// (0: its default) and checks that the stored object's data set is the one sent.
static void StoreAndCompare(const fs::path& dir, const std::string& dump, int32_t transferSyntax, uint32_t maxPdu) {
    fs::remove_all(dir / "out");
    fs::create_directories(dir / "out");
    testsupport::WriteFile(dir / "in.dump", dump);
    // Undefined lengths, as our writer sends sequences and items.
    const fs::path original = dir / "original.dcm";
    const auto made =
        testsupport::Run({"dump2dcm", "-e", "+l", "65536", (dir / "in.dump").string(), original.string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ASSERT_EQ(made.err, "");

    StoreScp scp(dir / "out", dir / "scp.log", false, maxPdu);
    ASSERT_TRUE(scp.ready());
    Session session;
    const uint32_t storage = static_cast<uint32_t>(IndexOf("1.2.840.10008.5.1.4.1.1.7"));
    ASSERT_EQ(Open(session, scp.port(), storage, static_cast<uint32_t>(transferSyntax)), 0);
    ASSERT_EQ(session.count, 1u);

    DcmHandle dataSet = LoadDataSet(original);
    DcmHandle message;
    ASSERT_EQ(DcmCreateDimse(&message, &session.association, DcmCStoreRQ), 0);
    DcmDimseRequest request;  // SOP class and instance come from the data set
    request.messageId = 3;
    ASSERT_EQ(DcmSendDimse(&message, &dataSet, &request, &session.contexts[0]), 0);
    DcmFreeElemList(&dataSet);
    message.type = DcmDimseReceive;
    DcmDimseResponse response;
    response.status = 0xFFFF;
    ASSERT_EQ(DcmReceiveDimse(&message, &response), 0) << testsupport::ReadFile(dir / "scp.log");
    EXPECT_EQ(message.type, DcmCStoreRSP);
    EXPECT_EQ(response.status, 0);
    EXPECT_STREQ(response.affectedSopInstanceUid, "1.2.826.0.1.3680043.9.7433.2.1");
    DcmFreeDimse(&message);
    EXPECT_EQ(DcmReleaseAssociation(&session.association), 0);

    std::vector<fs::path> stored;
    for (const auto& entry : fs::directory_iterator(dir / "out")) stored.push_back(entry.path());
    ASSERT_EQ(stored.size(), 1u) << testsupport::ReadFile(dir / "scp.log");
    // storescp chooses how it lays out lengths: bring both files to undefined lengths
    // without group lengths (and the original to the transfer syntax used) before dumping.
    const fs::path expected = dir / "expected.dcm";
    const fs::path received = dir / "received.dcm";
    const std::string syntax = transferSyntax == DcmUidIndexImplicitVRLittleEndian ? "+ti" : "+te";
    ASSERT_EQ(testsupport::Run({"dcmconv", syntax, "-e", "-g", original.string(), expected.string()}).exitCode, 0);
    ASSERT_EQ(testsupport::Run({"dcmconv", "-e", "-g", stored[0].string(), received.string()}).exitCode, 0);
    const auto check = testsupport::Run({"dcmdump", stored[0].string()});
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_EQ(check.err, "");
    const auto want = testsupport::Run({"dcmdump", "+L", expected.string()});
    const auto got = testsupport::Run({"dcmdump", "+L", received.string()});
    ASSERT_EQ(got.exitCode, 0) << got.err;
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(DataSetLines(got.out), DataSetLines(want.out));
}

TEST_F(AssocStorescpTest, StoredDataSetArrivesUnchanged) {
    for (const int32_t transferSyntax : {DcmUidIndexExplicitVRLittleEndian, DcmUidIndexImplicitVRLittleEndian}) {
        SCOPED_TRACE(transferSyntax);
        StoreAndCompare(dir_.path(), kDump, transferSyntax, 0);
    }
}

TEST_F(AssocStorescpTest, PeerWithSmallMaximumPduGetsPdusThatFit) {
    // About 6 KB of pixel data: more than one 4096-byte fragment, sent to a peer that accepts
    // PDUs of at most 4096 bytes.
    std::string pixels;
    for (int i = 0; i < 6000; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", (i * 7) & 0xFF);
        if (i != 0) pixels += "\\";
        pixels += hex;
    }
    std::string dump = kDump;
    const std::string small = "(7fe0,0010) OB 01\\02\\03\\04\n";
    const size_t at = dump.find(small);
    ASSERT_NE(at, std::string::npos);
    dump.replace(at, small.size(), "(7fe0,0010) OB " + pixels + "\n");
    StoreAndCompare(dir_.path(), dump, DcmUidIndexExplicitVRLittleEndian, 4096);
}
