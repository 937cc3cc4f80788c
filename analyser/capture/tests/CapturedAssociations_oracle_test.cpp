// Associations extracted from captures of real DCMTK traffic against tshark's DICOM dissector,
// and the data sets saved from them against what storescp received and what tshark exports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "analyser/capture/CapturedExport.h"
#include "analyser/capture/tests/CapturedTestSupport.h"
#include "core/DcmElemTree.h"

namespace fs = std::filesystem;
using captest::AssocFixture;
using captest::ExtractedCapture;

namespace {

// The port is the one the acceptor listens on. It tells tshark which traffic to decode as DICOM,
// and the tests which end of a connection is the client.
struct CaptureCase {
    const char* file;
    uint16_t port;
};

const CaptureCase kCaptures[] = {
    {"echo.pcap", 11201},     {"store.pcap", 11202},   {"store_be.pcap", 11203}, {"fragmented.pcap", 11204},
    {"refused.pcap", 11205},  {"aborted.pcap", 11206}, {"parallel.pcap", 11207}, {"find.pcap", 11208},
};

using PduRow = std::tuple<int64_t, int, uint32_t>;  // frame where the PDU ends, type, length

// std::getline gives no last part when the text ends with the separator, so an empty one is added:
// "a,b," gives "a", "b" and "". This keeps an empty last column of tshark's output in the count of
// fields. An empty text gives no parts.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator)) parts.push_back(part);
    if (!text.empty() && text.back() == separator) parts.emplace_back();
    return parts;
}

// tshark's PDUs of each association, keyed by the requestor's port.
std::map<uint16_t, std::vector<PduRow>> TsharkPdus(const std::string& file, uint16_t port) {
    // The -d option makes tshark decode this port as DICOM, and the filter keeps frames with DICOM
    // content on the port. The five fields come out as tab-separated columns in the order they are
    // named, which the indexes f[0] to f[4] rely on.
    auto r = testsupport::Run({"tshark", "-r", file, "-d", "tcp.port==" + std::to_string(port) + ",dicom", "-Y",
                               "dicom && tcp.port==" + std::to_string(port), "-T", "fields", "-e", "frame.number", "-e", "tcp.srcport", "-e",
                               "tcp.dstport", "-e", "dicom.pdu.type", "-e", "dicom.pdu.len"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::map<uint16_t, std::vector<PduRow>> out;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto f = Split(line, '\t');
        if (f.size() < 5) continue;
        const auto src = static_cast<uint16_t>(std::stoi(f[1]));
        const auto dst = static_cast<uint16_t>(std::stoi(f[2]));
        // Both directions must land under one key, so the end that is not the acceptor's port is
        // taken: 11201 to 50000 and 50000 to 11201 both give 50000.
        const uint16_t client = src == port ? dst : src;
        const auto types = Split(f[3], ',');
        const auto lengths = Split(f[4], ',');
        // A frame in which several PDUs end has its values joined by commas: types "0x04,0x05"
        // with lengths "90,4" give two rows with the same frame number. Types are read as
        // hexadecimal and lengths as decimal; the loop ends with the shorter list.
        for (size_t i = 0; i < types.size() && i < lengths.size(); ++i) {
            out[client].emplace_back(std::stoll(f[0]), std::stoi(types[i], nullptr, 16),
                                     static_cast<uint32_t>(std::stoul(lengths[i])));
        }
    }
    return out;
}

// Turns our PDU list into rows that can be compared with tshark's. The row takes the last frame,
// since tshark reports a PDU where it is complete; a PDU without a record gets length 0.
std::vector<PduRow> OurPdus(const CCapturedAssociation& a) {
    std::vector<PduRow> rows;
    for (const PduListNode* n = a.pdus; n != nullptr; n = n->next) {
        rows.emplace_back(static_cast<int64_t>(n->lastFrame), n->pduType, n->record ? n->record->length : 0);
    }
    // The list is ordered by first frame, so it must be sorted again by last frame: a PDU over
    // frames 10 to 14 precedes one over 11 to 12 in the list but follows it here. The stable sort
    // keeps the list's order for PDUs that end in the same frame.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const PduRow& x, const PduRow& y) { return std::get<0>(x) < std::get<0>(y); });
    return rows;
}

using captest::CommandRow;
using captest::TsharkCommands;
using captest::U16Of;

// dcmdump's lines of the data set alone (file meta information and header comments left out).
std::string DumpDataSet(const fs::path& file, std::string* warnings = nullptr) {
    // With +L dcmdump prints long values in full, so that a difference deep inside a value also
    // shows when two dumps are compared. What it writes to its error output is handed back as the
    // warnings.
    auto r = testsupport::Run({"dcmdump", "+L", file.string()});
    EXPECT_EQ(r.exitCode, 0) << file << r.err;
    if (warnings != nullptr) *warnings = r.err;
    return captest::DcmdumpDataSetLines(r.out);
}

// The tools are checked before each test; a fatal failure in SetUp keeps the test body from
// running.
class CapturedAssociationsOracle : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::RequireTool("tshark"));
        ASSERT_TRUE(testsupport::RequireTool("dcmdump"));
        captest::LoadVRSource();
    }
};

TEST_F(CapturedAssociationsOracle, PduTypesAndLengthsMatchTshark) {
    for (const CaptureCase& c : kCaptures) {
        SCOPED_TRACE(c.file);
        ExtractedCapture capture;
        capture.Load(AssocFixture(c.file));
        auto expected = TsharkPdus(AssocFixture(c.file), c.port);
        // The counts are compared first because the lookup by port below adds an empty entry for
        // an unknown port. Such an association then fails on its rows.
        ASSERT_EQ(capture.associations.size(), expected.size());
        for (const CCapturedAssociation* a : capture.associations) {
            SCOPED_TRACE(a->connection->requestorPort);
            EXPECT_EQ(a->connection->acceptorPort, c.port);
            EXPECT_EQ(OurPdus(*a), expected[a->connection->requestorPort]);
        }
        EXPECT_EQ(capture.errors, "") << "a sound capture gives no remarks";
    }
}

// Associations over IPv6 (recorded between DCMTK peers through relays on ::1) are read as those
// over IPv4 in the same file, and their peers are named in IPv6's text form.
TEST_F(CapturedAssociationsOracle, AssociationsOverIpv6AreReadAsOverIpv4) {
    const std::string file = AssocFixture("ipv6.pcap");
    ExtractedCapture capture;
    capture.Load(file);
    // Both ports occur in the one file, so the acceptor's port tells the IPv6 associations from
    // the IPv4 ones.
    const std::map<uint16_t, const char*> addresses = {{11221, "::1"}, {11223, "127.0.0.1"}};
    size_t expectedAssociations = 0;
    for (const auto& [port, address] : addresses) {
        SCOPED_TRACE(port);
        auto expected = TsharkPdus(file, port);
        // An empty answer from tshark would leave nothing to compare for this port, and the test
        // could pass without having checked it.
        ASSERT_FALSE(expected.empty());
        expectedAssociations += expected.size();
        for (const CCapturedAssociation* a : capture.associations) {
            if (a->connection->acceptorPort != port) continue;
            SCOPED_TRACE(a->connection->requestorPort);
            EXPECT_EQ(a->connection->acceptorIp.Text(), address);
            EXPECT_EQ(a->connection->requestorIp.Text(), address);
            EXPECT_EQ(OurPdus(*a), expected[a->connection->requestorPort]);
        }
    }
    // The sum over both ports must equal what was extracted, so an association on some other port,
    // which the loop passes over, is noticed here.
    EXPECT_EQ(capture.associations.size(), expectedAssociations);
    EXPECT_EQ(expectedAssociations, 3u);
    EXPECT_EQ(capture.errors, "");
}

TEST_F(CapturedAssociationsOracle, CommandFieldsAndMessageIdsMatchTshark) {
    for (const CaptureCase& c : kCaptures) {
        SCOPED_TRACE(c.file);
        ExtractedCapture capture;
        capture.Load(AssocFixture(c.file));
        std::vector<std::vector<CommandRow>> ours;
        for (const CCapturedAssociation* a : capture.associations) {
            // A row is added even for an association without messages; otherwise the later ones
            // would shift and be compared with the wrong entry of tshark's, as the two lists are
            // matched by position.
            ours.emplace_back();
            for (DimseMessage* m = a->messages; m != nullptr; m = m->next) {
                const uint16_t fieldValue = U16Of(m->commandSet, 0x0100);
                // The bit 0x8000 marks a response, which names its request in (0000,0120); a
                // request carries its own ID in (0000,0110). So 0x8001 reads element 0x0120 and
                // 0x0001 reads 0x0110.
                const uint16_t id = U16Of(m->commandSet, (fieldValue & 0x8000) ? 0x0120 : 0x0110);
                ours.back().emplace_back(fieldValue, id);
            }
        }
        auto expected = TsharkCommands(AssocFixture(c.file), c.port);
        ASSERT_EQ(expected.size(), ours.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            SCOPED_TRACE(i);
            // tshark leaves the response of an association whose data set was compressed
            // undecoded ("Command"): what it decoded must be what we found, in order.
            ASSERT_LE(expected[i].size(), ours[i].size());
            EXPECT_TRUE(std::equal(expected[i].begin(), expected[i].end(), ours[i].begin()));
            if (std::string(c.file) != "store.pcap") {
                EXPECT_EQ(expected[i], ours[i]);
            }
        }
    }
}

// Each C-STORE data set saved as a file equals the file storescp received and the object
// tshark exports, and dcmdump reads the file without a remark.
TEST_F(CapturedAssociationsOracle, SavedStoreDataSetsMatchReceivedAndExportedFiles) {
    const fs::path received = testsupport::SourceDir() / "analyser/capture/tests/data/assoc/received";
    int compared = 0;
    int comparedWithTshark = 0;
    for (const CaptureCase& c : kCaptures) {
        SCOPED_TRACE(c.file);
        // A new directory for each capture keeps tshark's exports apart, so a file found by
        // instance UID below was exported from this capture.
        testsupport::TempDir dir;
        const fs::path exported = dir / "tshark";
        fs::create_directories(exported);
        auto r = testsupport::Run({"tshark", "-r", AssocFixture(c.file), "-d",
                                   "tcp.port==" + std::to_string(c.port) + ",dicom", "-q", "--export-objects",
                                   "dicom," + exported.string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;

        ExtractedCapture capture;
        capture.Load(AssocFixture(c.file));
        for (const CCapturedAssociation* a : capture.associations) {
            for (DimseMessage* m = a->messages; m != nullptr; m = m->next) {
                // 0x0001 is the C-STORE request, the message that carries the object; other
                // messages, its response 0x8001 among them, are passed over.
                if (U16Of(m->commandSet, 0x0100) != 0x0001) continue;
                // The SOP Instance UID (0008,0018) names the saved file and is the key by which
                // the received and exported copies are found.
                const std::string instance = captest::TextOf(m->dataSet, 0x0008, 0x0018);
                ASSERT_FALSE(instance.empty());
                const fs::path saved = dir / (instance + ".dcm");
                ASSERT_EQ(DcmSaveMessageAsFile(saved.c_str(), a->pdus, m, "ANALYSER"), 0);
                std::string warnings;
                const std::string ours = DumpDataSet(saved, &warnings);
                EXPECT_EQ(warnings, "") << saved;
                // Pixel data must be in the dump, so that two data sets which both lack it do not
                // count as a match.
                EXPECT_NE(ours.find("(7fe0,0010)"), std::string::npos);
                // Written from the message's tree (as after an edit), in its own encoding: the same.
                const fs::path fromTree = dir / (instance + "_tree.dcm");
                ASSERT_EQ(DcmSaveEditedMessageAsFile(fromTree.c_str(), a->pdus, m, "ANALYSER"), 0);
                EXPECT_EQ(DumpDataSet(fromTree), ours) << fromTree;

                bool found = false;
                for (const auto& entry : fs::directory_iterator(received)) {
                    const std::string name = entry.path().filename().string();
                    // The dot in front and the ending behind bound the UID, so an instance ending
                    // in .1 does not match a file ending in .10.dcm.
                    if (name.find("." + instance + ".dcm") == std::string::npos) continue;
                    EXPECT_EQ(ours, DumpDataSet(entry.path())) << name;
                    found = true;
                    ++compared;
                }
                // A received copy is required for each stored instance, while tshark's copy is
                // compared where it exists; the totals at the end set a lower bound for those.
                EXPECT_TRUE(found) << instance;
                for (const auto& entry : fs::directory_iterator(exported)) {
                    const std::string name = entry.path().filename().string();
                    if (name.find(instance + ".dcm") == std::string::npos) continue;
                    EXPECT_EQ(ours, DumpDataSet(entry.path())) << name;
                    ++comparedWithTshark;
                }
            }
        }
    }
    // The totals guard against loops that found nothing to compare and would pass in silence.
    EXPECT_EQ(compared, 9);
    EXPECT_GE(comparedWithTshark, 6);
}

// The transfer syntaxes the stores used come out of the captured A-ASSOCIATE-AC.
TEST_F(CapturedAssociationsOracle, StoresCarryTheNegotiatedTransferSyntaxes) {
    std::vector<std::string> syntaxes;
    for (const char* file : {"store.pcap", "store_be.pcap"}) {
        ExtractedCapture capture;
        capture.Load(AssocFixture(file));
        for (const CCapturedAssociation* a : capture.associations) {
            for (DimseMessage* m = a->messages; m != nullptr; m = m->next) {
                // Messages without a data set have no transfer syntax to look up here and would
                // add entries the expected list does not have.
                if (m->dataSet == nullptr) continue;
                // A UID has at most 64 characters, so 65 leaves room for the closing null.
                char uid[65] = {};
                ASSERT_NE(m->acPdu, nullptr);
                // The message's context ID is the key: it selects the presentation context in the
                // captured A-ASSOCIATE-AC, whose accepted syntax is written to uid.
                ASSERT_EQ(GetAcceptedTransferSyntax(m->acPdu->AsAssociate(), m->contextId, uid), 0);
                syntaxes.push_back(uid);
            }
        }
    }
    // In order of file, association and message: explicit VR little endian, implicit VR little
    // endian, JPEG lossless, RLE lossless and explicit VR big endian.
    const std::vector<std::string> expected = {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2", "1.2.840.10008.1.2.4.70",
                                               "1.2.840.10008.1.2.5", "1.2.840.10008.1.2.2"};
    EXPECT_EQ(syntaxes, expected);
}

// A data set sent in deflated explicit VR little endian is inflated and read: element for element
// (tag and length) what dcmdump reads from the file storescp received, without a remark.
TEST_F(CapturedAssociationsOracle, DeflatedDataSetsAreInflated) {
    const fs::path received = testsupport::SourceDir() / "analyser/capture/tests/data/assoc/received";
    ExtractedCapture capture;
    capture.Load(AssocFixture("store_deflate.pcap"));
    EXPECT_EQ(capture.errors, "");
    ASSERT_EQ(capture.associations.size(), 1u);
    int stores = 0;
    for (DimseMessage* m = capture.associations[0]->messages; m != nullptr; m = m->next) {
        if (U16Of(m->commandSet, 0x0100) != 0x0001) continue;
        ++stores;
        char uid[65] = {};
        ASSERT_NE(m->acPdu, nullptr);
        ASSERT_EQ(GetAcceptedTransferSyntax(m->acPdu->AsAssociate(), m->contextId, uid), 0);
        // This UID is deflated explicit VR little endian, so the text values read below come from
        // a data set that had to be inflated first.
        EXPECT_STREQ(uid, "1.2.840.10008.1.2.1.99");
        const std::string instance = captest::TextOf(m->dataSet, 0x0008, 0x0018);
        ASSERT_EQ(instance, "1.2.826.0.1.3680043.9.7433.2.10");
        EXPECT_EQ(captest::TextOf(m->dataSet, 0x0010, 0x0010), "Capture^Test^10");
        std::string ours;
        // Following next alone visits the top level of the tree; elements inside sequence items
        // are not listed, and the pattern for dcmdump's lines must leave them out as well.
        for (const DcmElemNode* n = m->dataSet; n != nullptr; n = n->next) {
            char line[48];
            // The VR is held as two characters in one number, the first in the high byte: 0x504E
            // prints as PN. The patient's name has 15 characters and DICOM pads values to an even
            // length, so its line is "(0010,0010) PN 16".
            std::snprintf(line, sizeof line, "(%04x,%04x) %c%c %u\n", n->group, n->element, n->vr >> 8, n->vr & 0xFF,
                          n->valueLength);
            ours += line;
        }
        std::string theirs;
        const fs::path file = received / ("scp_store_deflate.SC." + instance + ".dcm");
        ASSERT_TRUE(fs::exists(file));
        // The pattern takes tag, VR and the length after the # sign. Nested elements are indented
        // in dcmdump's output, so the bracket required at the start of the line leaves them out.
        // The greedy part before # passes over such a sign inside a value.
        static const std::regex top(R"(^\(([0-9a-f]{4},[0-9a-f]{4})\) (\S\S) .*#\s*(\d+),.*$)");
        std::istringstream lines(DumpDataSet(file));
        std::smatch match;
        for (std::string line; std::getline(lines, line);) {
            if (std::regex_match(line, match, top)) theirs += "(" + match[1].str() + ") " + match[2].str() + " " + match[3].str() + "\n";
        }
        EXPECT_EQ(ours, theirs);
        // The bytes as captured, saved as a file, are the deflated data set storescp received.
        testsupport::TempDir dir;
        const fs::path saved = dir / "saved.dcm";
        ASSERT_EQ(DcmSaveMessageAsFile(saved.c_str(), capture.associations[0]->pdus, m, "ANALYSER"), 0);
        EXPECT_EQ(DumpDataSet(saved), DumpDataSet(file));
    }
    // Without this count the test would pass if no C-STORE request had been found and the loop had
    // skipped each message.
    EXPECT_EQ(stores, 1);
}

// Damaged copies of the fragmented capture: the remarks name the defect and every PDU that
// tshark finds after the damaged frame in the sound capture is still found.
TEST_F(CapturedAssociationsOracle, DamagedStreamsGiveRemarksAndKeepLaterPdus) {
    // The frame where the damaged PDU starts and the large data frame after it.
    std::istringstream frames(testsupport::ReadFile(AssocFixture("damaged_frame.txt")));
    int64_t start = 0;
    int64_t damaged = 0;
    frames >> start >> damaged;
    // Two numbers that could not be read stay 0, and 0 < 0 fails here, so a missing or empty file
    // ends the test instead of moving the limit to frame 0.
    ASSERT_LT(start, damaged);
    auto sound = TsharkPdus(AssocFixture("fragmented.pcap"), 11204);
    ASSERT_EQ(sound.size(), 1u);
    std::vector<PduRow> later;
    for (const PduRow& row : sound.begin()->second) {
        // Just the PDUs ending after the damaged frame are expected back; the damaged one and
        // those before it are not compared.
        if (std::get<0>(row) > damaged) later.push_back(row);
    }
    ASSERT_FALSE(later.empty());

    struct Damage {
        const char* file;
        int64_t frameShift;  // frames removed before the later ones
        std::vector<std::string> remarks;
    };
    const Damage cases[] = {
        {"damaged_removed.pcap", 1, {"No data to read data/command set for PDV", " - start pack number: "}},
        {"damaged_cut.pcap",
         0,
         {"No enough data to read data/command set for PDV, only read ", "start pack number",
          // the value the cut frame held only in part is left out, not exported short
          "Element (7FE0,0010) is left out of the data set cut short: it was not read whole.\r\n"}},
        {"damaged_type.pcap", 0, {"Expected PDU Item type can not be read\r\n"}},
        {"damaged_length.pcap",
         0,
         {"Presentation data value item length 209715200 exceeds 100M and there is not enough data to read.\r\n",
          "start pack number"}},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.file);
        ExtractedCapture capture;
        capture.Load(AssocFixture(d.file));
        // Damage in the stream must not split the connection into several associations or lose it.
        ASSERT_EQ(capture.associations.size(), 1u);
        for (const std::string& remark : d.remarks) {
            // The remarks are searched for as parts of the whole text, since the pack numbers and
            // other remarks around them are not fixed here.
            EXPECT_NE(capture.errors.find(remark), std::string::npos) << capture.errors;
        }
        EXPECT_EQ(capture.associations[0]->errors, capture.errors);
        std::vector<PduRow> ours;
        for (const PduRow& row : OurPdus(*capture.associations[0])) {
            // Frame numbers in a copy with a frame removed are one lower, so limit and row are
            // both shifted. With frame 20 damaged and a shift of 1, a PDU ending in frame 40 of
            // the copy passes the limit 19 and is compared as frame 41.
            if (std::get<0>(row) > damaged - d.frameShift) {
                ours.emplace_back(std::get<0>(row) + d.frameShift, std::get<1>(row), std::get<2>(row));
            }
        }
        EXPECT_EQ(ours, later);
    }
}

}  // namespace
