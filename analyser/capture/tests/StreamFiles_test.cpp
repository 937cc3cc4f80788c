// Stream files: the names, the folder scan of an import, and bursts written and read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "analyser/capture/StreamFiles.h"
#include "analyser/capture/tests/CapturedTestSupport.h"
#include "core/DcmError.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

// Rows marked false carry zeros only to fill the struct, since the loop skips a name that did not
// parse. Most of the rows come in pairs around a limit or differ from a good name in one part, so
// a failure points to one rule of the parser.
TEST(StreamFiles, NamesParseOnlyInTheirOneForm) {
    struct Case {
        const char* name;
        bool valid;
        uint64_t number;
        Ipv4Address address;
        uint16_t port;
    };
    // The limits are tested from both sides: 9223372036854775807 is 2^63 - 1 and parses, one more
    // does not, although the field is an unsigned 64-bit number. In the same way port 65535 passes
    // and 65536 fails, and 255 passes as a part of an address where 256 fails.
    const Case cases[] = {
        {"0000001000_10.0.0.1_104", true, 1000, {10, 0, 0, 1}, 104},
        {"1_192.168.200.255_65535", true, 1, {192, 168, 200, 255}, 65535},
        // Absolute times in milliseconds need more than 32 bits.
        {"1765700000123_127.0.0.1_11112", true, 1765700000123ull, {127, 0, 0, 1}, 11112},
        {"9223372036854775807_1.2.3.4_5", true, 9223372036854775807ull, {1, 2, 3, 4}, 5},
        {"9223372036854775808_1.2.3.4_5", false, 0, {}, 0},
        {"abc_1.2.3.4_5", false, 0, {}, 0},
        {"_1.2.3.4_5", false, 0, {}, 0},
        {"1000_1.2.3_5", false, 0, {}, 0},
        {"1000_1.2.3.256_5", false, 0, {}, 0},
        {"1000_1.2.3.4_65536", false, 0, {}, 0},
        {"1000_1.2.3.4_", false, 0, {}, 0},
        {"1000_1.2.3.4", false, 0, {}, 0},
        {"1000_1.2.3.4_5.txt", false, 0, {}, 0},
        {"1000_1.2.3.4.5_6", false, 0, {}, 0},
        {".1000_1.2.3.4_5.tmp1.0", false, 0, {}, 0},
    };
    for (const Case& c : cases) {
        const std::optional<StreamFileName> parsed = ParseStreamFileName(c.name);
        // An ASSERT, because the comparisons below make sense only once parser and table agree on
        // validity.
        ASSERT_EQ(parsed.has_value(), c.valid) << c.name;
        if (!parsed) continue;
        EXPECT_EQ(parsed->number, c.number) << c.name;
        EXPECT_EQ(parsed->address, c.address) << c.name;
        EXPECT_EQ(parsed->port, c.port) << c.name;
    }
    // Formatting pads the number with zeros to ten digits, so 1000 becomes 0000001000, while the
    // 13 digits of 1765700000123 are written in full. Parsing does not ask for the padding: the
    // row starting with "1_" is valid.
    EXPECT_EQ(FormatStreamFileName(1000, {10, 0, 0, 1}, 104), "0000001000_10.0.0.1_104");
    EXPECT_EQ(FormatStreamFileName(1765700000123ull, {127, 0, 0, 1}, 11112), "1765700000123_127.0.0.1_11112");
}

TEST(StreamFiles, ScanSortsByNumberThenNameAndLeavesOutOthers) {
    testsupport::TempDir dir;
    const std::map<std::string, std::string> files = {
        {"0000003000_10.0.0.2_2000", "c"},
        {"0000001000_10.0.0.1_104", "a"},
        {"0000002000_10.0.0.2_2000", "b"},  // the first of another address: gives the requestor
        {"0000004000_10.0.0.1_104", "d"},
        {"0000000400_10.0.0.1_104", "e"},   // sorted by number before name: the first
        {"0000003000_10.0.0.1_104", "f"},   // one number twice: the name decides
        {"0000004000_10.0.0.1_1040", "y"},  // another port on the acceptor's host: a third peer
        {"0000002500_10.0.0.3_7", "x"},     // a third address
        {"notes.txt", "n"},
        {"0000005000_10.0.0.1", "m"},       // malformed
    };
    for (const auto& [name, content] : files) testsupport::WriteFile(dir.path() / name, content);
    fs::create_directory(dir.path() / "0000000500_10.0.0.9_1");  // a folder is no stream file

    StreamFolder scan;
    ASSERT_TRUE(ScanStreamFolder(dir.path().string(), scan));
    EXPECT_EQ(scan.acceptorIp, (Ipv4Address{10, 0, 0, 1}));
    EXPECT_EQ(scan.acceptorPort, 104);
    EXPECT_EQ(scan.requestorIp, (Ipv4Address{10, 0, 0, 2}));
    EXPECT_EQ(scan.requestorPort, 2000);
    // Puts name and order into one string, so that a single comparison checks the selection, the
    // sorting and the numbering.
    auto names = [](const std::vector<StreamFile>& list) {
        std::vector<std::string> out;
        for (const StreamFile& f : list) out.push_back(fs::path(f.path).filename().string() + "#" + std::to_string(f.order));
        return out;
    };
    // The order runs from 1 over both sides together: 400 is 1, 1000 is 2, 2000 is 3, the two
    // files numbered 3000 are 4 and 5 by name, and 4000 is 6. The files of the third peers, 2500
    // and the one for port 1040, use up no order number, so there is no gap.
    EXPECT_EQ(names(scan.sentByRequestor),
              (std::vector<std::string>{"0000000400_10.0.0.1_104#1", "0000001000_10.0.0.1_104#2",
                                        "0000003000_10.0.0.1_104#4", "0000004000_10.0.0.1_104#6"}));
    EXPECT_EQ(names(scan.sentByAcceptor),
              (std::vector<std::string>{"0000002000_10.0.0.2_2000#3", "0000003000_10.0.0.2_2000#5"}));

    testsupport::TempDir empty;
    testsupport::WriteFile(empty.path() / "readme", "x");
    // The scan result still holds the values from above, so only the return value tells that
    // nothing was found. A folder without stream files and a folder that does not exist both give
    // false.
    EXPECT_FALSE(ScanStreamFolder(empty.path().string(), scan));
    EXPECT_FALSE(ScanStreamFolder((empty.path() / "missing").string(), scan));
    std::unique_ptr<TcpConnection> connection;
    std::string failed;
    EXPECT_EQ(ImportStreamFolder(empty.path().string(), connection, failed), StreamImportStatus::NoFiles);
    EXPECT_EQ(connection, nullptr);
}

// The payload bytes of a chain, in order.
std::string ChainBytes(const TcpSegment* chain) {
    std::string out;
    // Goes by the links alone and does not look at sequence numbers, so a repeated segment would
    // show up twice in the result. A null chain gives an empty string.
    for (const TcpSegment* s = chain; s != nullptr; s = s->next) {
        if (s->Payload() != nullptr) out.append(reinterpret_cast<const char*>(s->Payload()), static_cast<size_t>(s->capturedLength));
    }
    return out;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

TEST(StreamFiles, BurstsGetUniqueNamesInWireOrderAndReadBackAsTheStreams) {
    // Four bursts within one second at an absolute time beyond 32 bits of milliseconds, a
    // retransmitted segment inside the requestor's second burst, and a burst a second later.
    captest::Chain requestor;
    captest::Chain acceptor;
    const uint32_t t = 1765700000;  // seconds since 1970
    // Stamps a segment and hands it back, so that one expression can add it to a chain, set its
    // time and put it into a burst array. The arrays hold only the first segment of each burst;
    // what follows in the chain belongs to it until that side's next entry.
    auto at = [t](TcpSegment* s, uint32_t extraSeconds, uint32_t micro) {
        s->seconds = t + extraSeconds;
        s->microseconds = micro;
        return s;
    };
    TcpBurstArray requestorBursts{at(requestor.Add(Bytes("RQ1"), 1), 0, 100)};
    at(requestor.Add(Bytes("-more"), 2), 0, 150);
    TcpBurstArray acceptorBursts{at(acceptor.Add(Bytes("AC1"), 3), 0, 100)};  // same millisecond
    requestorBursts.push_back(at(requestor.Add(Bytes("RQ2"), 4), 0, 900));
    // RQ1-more is eight bytes long, so 1008 is the sequence number at which the RQ2 before it
    // begins.
    at(requestor.Add(Bytes("RQ2"), 5, 1008), 0, 950);  // a copy of the same bytes
    at(requestor.Add(Bytes("+"), 6), 0, 990);
    acceptorBursts.push_back(at(acceptor.Add(Bytes("AC2"), 7), 1, 0));
    TcpConnection connection;
    connection.requestorIp = {10, 0, 0, 2};
    connection.requestorPort = 2000;
    connection.acceptorIp = {10, 0, 0, 1};
    connection.acceptorPort = 104;
    // The burst arrays go on pointing at the segments of these chains, so the export needs the
    // connection and the arrays to belong together.
    connection.requestorChain = requestor.Release();
    connection.acceptorChain = acceptor.Release();

    testsupport::TempDir dir;
    std::string failed;
    ASSERT_EQ(ExportStreamFiles(connection, requestorBursts, acceptorBursts, dir.path().string(), failed), DcmSuccess);
    std::map<std::string, std::string> written;
    // Reading the whole folder instead of the expected names makes a surplus file fail the
    // comparison too.
    for (const auto& e : fs::directory_iterator(dir.path())) written[e.path().filename().string()] = testsupport::ReadFile(e.path());
    // Widened before the multiplication; the product in 32 bits would wrap.
    const uint64_t ms = uint64_t{t} * 1000;
    // RQ1, AC1 and RQ2 all start within millisecond 0 of the second, so the later two move on to
    // ms + 1 and ms + 2 to stay unique and in order. AC2 starts a full second later and keeps its
    // own time. The second RQ2 segment leaves no trace in the content.
    const std::map<std::string, std::string> expected = {
        {FormatStreamFileName(ms, {10, 0, 0, 1}, 104), "RQ1-more"},
        {FormatStreamFileName(ms + 1, {10, 0, 0, 2}, 2000), "AC1"},
        {FormatStreamFileName(ms + 2, {10, 0, 0, 1}, 104), "RQ2+"},
        {FormatStreamFileName(ms + 1000, {10, 0, 0, 2}, 2000), "AC2"},
    };
    EXPECT_EQ(written, expected);

    std::unique_ptr<TcpConnection> back;
    ASSERT_EQ(ImportStreamFolder(dir.path().string(), back, failed), StreamImportStatus::Ok);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->acceptorIp, connection.acceptorIp);
    EXPECT_EQ(back->acceptorPort, 104);
    EXPECT_EQ(back->requestorIp, connection.requestorIp);
    EXPECT_EQ(back->requestorPort, 2000);
    EXPECT_EQ(ChainBytes(back->requestorChain), "RQ1-moreRQ2+");
    EXPECT_EQ(ChainBytes(back->acceptorChain), "AC1AC2");
    // Times from the numbers; frame keys in number order over both sides; one stream each.
    const TcpSegment* second = back->requestorChain->next;
    EXPECT_EQ(second->seconds, t);
    // The number ends in 2 milliseconds, hence 2000 microseconds; the 900 at which the burst was
    // captured does not survive the trip through the name.
    EXPECT_EQ(second->microseconds, 2000u);
    EXPECT_EQ(second->frameKey, 3.0);
    // The first file of this side holds the eight bytes of RQ1-more, so the second one starts at
    // 8, counted from 0.
    EXPECT_EQ(second->seq, 8u);
    EXPECT_EQ(back->acceptorChain->frameKey, 2.0);

    // A target folder that is not there: the first file is named, nothing is written.
    failed.clear();
    const fs::path missing = dir.path() / "missing";
    EXPECT_EQ(ExportStreamFiles(connection, requestorBursts, acceptorBursts, missing.string(), failed), DcmCannotOpenFile);
    // Compares the folder only, so the test does not depend on the exact name reported.
    EXPECT_EQ(fs::path(failed).parent_path(), missing);
}

TEST(StreamFiles, AFileThatCannotBeReadIsNamedAndNothingIsLoaded) {
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.path() / "0000001000_10.0.0.1_104", "RQ");
    // Larger than one segment can hold (sparse: no disk is used).
    const fs::path big = dir.path() / "0000002000_10.0.0.2_2000";
    // The file must exist before resize_file can extend it.
    testsupport::WriteFile(big, "");
    // 3 GiB is 3221225472 bytes, above the signed 32-bit maximum of 2147483647. The wide type is
    // needed because the shifted value does not fit an int.
    fs::resize_file(big, uintmax_t{3} << 30);
    std::unique_ptr<TcpConnection> connection;
    std::string failed;
    EXPECT_EQ(ImportStreamFolder(dir.path().string(), connection, failed), StreamImportStatus::ReadFailed);
    EXPECT_EQ(failed, big.string());
    // The first file is readable, yet the caller gets no connection holding just that half.
    EXPECT_EQ(connection, nullptr);
}

}  // namespace
