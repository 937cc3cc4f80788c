// Associations written as stream files and read back: the raw bursts (Export Data) against
// tshark's view of each side, and both the raw and the edited export (Export Edited Data)
// imported again into the same PDUs and messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analyser/capture/CapturedExport.h"
#include "analyser/capture/StreamFiles.h"
#include "analyser/capture/tests/CapturedTestSupport.h"
#include "analyser/presentation/AssociationUnits.h"
#include "analyser/presentation/EditedDataExport.h"
#include "core/DcmCapturedExport.h"
#include "core/DcmError.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

// Joins the four address numbers with dots and without padding, the spelling that both tshark's
// node address and the exported file names are compared with: 10, 0, 0, 1 becomes 10.0.0.1.
std::string Dotted(const Ipv4Address& a) {
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
}

using captest::Digest;
using captest::MessageWire;
using captest::PduWire;

// The association as its units in wire order: each PDU's receiver and captured bytes (or, with
// messagesOnly, nothing for P-DATA-TF PDUs), each message's receiver and its encoded sets.
std::vector<std::string> Units(const CCapturedAssociation& a, bool messagesOnly = false) {
    // Two such lists are equal only if the order of the units, their receivers and their digests
    // all agree, so one comparison of lists covers a whole round trip.
    std::vector<std::string> out;
    // The walk takes PDUs and messages as two separate lists and calls back one unit at a time;
    // both callbacks append to the same vector, which is what keeps the merged order.
    ForEachAssociationUnit(
        a.pdus, a.messages,
        [&](const PduListNode& node) {
            if (messagesOnly && node.pduType == 4) return;
            out.push_back("PDU " + std::to_string(node.pduType) + " to " + Dotted(node.receiverIp) + ":" +
                          std::to_string(node.receiverPort) + " " + Digest(PduWire(node)));
        },
        [&](const DimseMessage& m) {
            out.push_back("message to " + Dotted(m.receiverIp) + ":" + std::to_string(m.receiverPort) + " " + Digest(MessageWire(m)));
        });
    return out;
}

using Imported = captest::ImportedFolder;

// The parameter is the file name of a capture fixture. The VR source is loaded before each
// parameterised test, ahead of any capture being read.
class StreamRoundTrip : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { captest::LoadVRSource(); }
};

TEST_P(StreamRoundTrip, RawBurstsAreEachSidesBytesAndImportBackAsTheSameAssociation) {
    const std::string capturePath = captest::AssocFixture(GetParam());
    captest::ExtractedCapture capture;
    capture.Load(capturePath, 1);
    ASSERT_FALSE(capture.associations.empty());
    // This and the connection below are references into the capture object, which therefore has to
    // stay in scope until the last comparison.
    const CCapturedAssociation& original = *capture.associations[0];
    const TcpConnection& c = *original.connection;

    testsupport::TempDir dir;
    std::string failed;
    ASSERT_EQ(ExportStreamFiles(c, original.requestorBursts, original.acceptorBursts, dir.path().string(), failed), DcmSuccess);
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir.path())) files.push_back(e.path());
    // A directory is listed in no guaranteed order, and the files are joined below in the order of
    // this vector, so their names have to sort as the bytes were sent.
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), original.requestorBursts.size() + original.acceptorBursts.size());  // no name taken twice
    std::string sentByRequestor;
    std::string sentByAcceptor;
    for (const fs::path& f : files) {
        const std::optional<StreamFileName> name = ParseStreamFileName(f.filename().string());
        ASSERT_TRUE(name) << f;
        // A file is named after its receiver, so one that carries the acceptor's address and port
        // holds bytes the requestor sent. The port is compared too, as the address alone could not
        // tell two sides on one host apart.
        const bool toAcceptor = name->address == c.acceptorIp && name->port == c.acceptorPort;
        (toAcceptor ? sentByRequestor : sentByAcceptor) += testsupport::ReadFile(f);
    }
    // Stream 0 is asked for because the association under test is the first one. That node0 is the
    // requestor is checked before the bytes, since the two byte comparisons below depend on it.
    const testsupport::FollowedStream followed = testsupport::FollowTcpStream(capturePath, 0);
    ASSERT_TRUE(followed.found);
    EXPECT_EQ(followed.node0Address, Dotted(c.requestorIp) + ":" + std::to_string(c.requestorPort));
    EXPECT_EQ(sentByRequestor, followed.node0);
    EXPECT_EQ(sentByAcceptor, followed.node1);

    Imported back(dir.path());
    ASSERT_NE(back.association, nullptr) << back.errors;
    EXPECT_EQ(back.errors, "");
    EXPECT_EQ(back.connection->acceptorIp, c.acceptorIp);
    EXPECT_EQ(back.connection->requestorPort, c.requestorPort);
    // The raw files keep the cutting into PDUs, so the full lists are compared here, P-DATA-TF
    // PDUs included.
    EXPECT_EQ(Units(*back.association), Units(original));
}

TEST_P(StreamRoundTrip, EditedExportWritesEachUnitOnceAndImportsBack) {
    captest::ExtractedCapture capture;
    capture.Load(captest::AssocFixture(GetParam()), 1);
    ASSERT_FALSE(capture.associations.empty());
    const CCapturedAssociation& original = *capture.associations[0];

    testsupport::TempDir dir;
    std::string failed;
    ASSERT_EQ(ExportEditedData(original.pdus, original.messages, dir.path().string(), failed), DcmSuccess) << failed;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // The unfiltered list is counted, so a P-DATA-TF PDU that the walk hands out on its own needs
    // a file just as a message does.
    const std::vector<std::string> units = Units(original);
    ASSERT_EQ(names.size(), units.size());
    for (size_t i = 0; i < names.size(); ++i) {
        const std::optional<StreamFileName> name = ParseStreamFileName(names[i]);
        ASSERT_TRUE(name) << names[i];
        // Numbers go up in steps of 1000 from 1000, so the third name in order (i = 2) must parse
        // to 3000.
        EXPECT_EQ(name->number, (i + 1) * 1000) << names[i];
        // The number fills the first ten characters, zeros in front, which makes the text sort
        // above agree with the order of the numbers.
        EXPECT_EQ(names[i].substr(10, 1), "_");
    }
    Imported back(dir.path());
    ASSERT_NE(back.association, nullptr) << back.errors;
    EXPECT_EQ(back.errors, "");
    // Messages come back whole (their P-DATA-TF cutting is the writer's own); other PDUs as captured.
    EXPECT_EQ(Units(*back.association, true), Units(original, true));
}

// Both parameterised tests run once for each capture, eight runs in all. A capture added here must
// have its first association in TCP stream 0, because the raw test compares with that stream.
INSTANTIATE_TEST_SUITE_P(Captures, StreamRoundTrip, ::testing::Values("echo.pcap", "store.pcap", "fragmented.pcap", "find.pcap"));

TEST(EditedExport, TheSixUnitsOfAnEchoAreNumberedOneThousandToSixThousandAfterTheirReceivers) {
    // This test does not use the fixture, so its SetUp does not run and the VR source has to be
    // loaded here.
    captest::LoadVRSource();
    captest::ExtractedCapture capture;
    capture.Load(captest::AssocFixture("echo.pcap"), 1);
    ASSERT_EQ(capture.associations.size(), 1u);
    const TcpConnection& c = *capture.associations[0]->connection;
    testsupport::TempDir dir;
    std::string failed;
    ASSERT_EQ(ExportEditedData(capture.associations[0]->pdus, capture.associations[0]->messages, dir.path().string(), failed),
              DcmSuccess);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // Names carry the receiver: requests end in the acceptor's address and port, responses in the
    // requestor's, so the two suffixes alternate over the six files.
    const std::string acceptor = "_" + Dotted(c.acceptorIp) + "_" + std::to_string(c.acceptorPort);
    const std::string requestor = "_" + Dotted(c.requestorIp) + "_" + std::to_string(c.requestorPort);
    // A-ASSOCIATE-RQ, -AC, C-ECHO-RQ, -RSP, A-RELEASE-RQ, -RP.
    EXPECT_EQ(names, (std::vector<std::string>{"0000001000" + acceptor, "0000002000" + requestor, "0000003000" + acceptor,
                                               "0000004000" + requestor, "0000005000" + acceptor, "0000006000" + requestor}));
    // Unwritable target: the first file is named and nothing more is written.
    failed.clear();
    // The subfolder was never created and the export is expected not to create it, so opening the
    // first file fails and its path comes back in the last argument.
    EXPECT_EQ(ExportEditedData(capture.associations[0]->pdus, capture.associations[0]->messages,
                               (dir.path() / "missing").string(), failed),
              DcmCannotOpenFile);
    EXPECT_EQ(fs::path(failed).filename().string(), "0000001000" + acceptor);
}

}  // namespace
