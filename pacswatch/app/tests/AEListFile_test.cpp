// The entity list file against texts written by hand from its format.
#include "pacswatch/app/AEListFile.h"

#include <gtest/gtest.h>

#include <optional>

#include "testsupport/Oracle.h"

namespace {

// The expected text is spelled out here instead of being taken from the code under test, so a
// change to the file's header shows up as a failure. It is compared character by character, "AE
// Tilte" included. Its 19 names give the order of the fields in the lines below.
const std::string kHeader =
    "GUID,IP,Port,AE Tilte,Calling AE Title,Ping Probe Interval,Ping Retry Times,Ping Retry Interval,Ping Timeout,"
    "Ping Perfect Response Time,Ping Worst Response Time,Echo Probe Interval,Echo Retry Times,Echo Retry Interval,"
    "Echo Timeout,Echo Perfect Response Time,Echo Worst Response Time,Started,SaveLog";

// Fills the GUID with rising bytes, so each place in its text form is recognisable: 0xA0 gives A0
// to AF, written in groups of 4, 2, 2, 2 and 6 bytes in the same order.
ProbeGuid Guid(uint8_t first) {
    ProbeGuid g{};
    for (size_t i = 0; i < g.size(); ++i) g[i] = static_cast<uint8_t>(first + i);
    return g;
}

// The ping and echo profiles differ in every position, so a mix-up between the two blocks is
// noticed. The timer id and the log path are set although the file has no column for them; the
// round trip below checks that they do not come back.
CAERecord Entity() {
    CAERecord r;
    r.guid = Guid(0xA0);
    r.ip = (192u << 24) | (168u << 16) | (1u << 8) | 20u;
    r.port = 104;
    r.aeTitle = "PACS";
    r.callingAETitle = "ME";
    r.ping = {5, 4, 100, 2, 10, 500};
    r.echo = {6, 3, -1, 7, 20, 900};
    r.started = 1;
    r.saveLog = 0;
    r.timerId = 9;
    r.sessionLogPath = "/tmp/x.log";
    return r;
}

TEST(AEListFileTest, WritesHeaderAndLinesWithoutFinalLineEnd) {
    // The length counts because the reader limits it: TolerantReading shows that 299 characters
    // are accepted and 300 are not. The header can therefore grow by one character before its own
    // files stop loading.
    EXPECT_EQ(kHeader.size(), 298u);
    // An empty list still ends its header with a line end. With entities, the line ends stand
    // between the lines and none follows the last one.
    EXPECT_EQ(FormatAEList({}), kHeader + "\r\n");
    CAERecord second = Entity();
    second.guid = Guid(0x01);
    second.aeTitle = "B";
    const std::string expected = kHeader +
                                 "\r\nA0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEAF,192.168.1.20,104,PACS,ME,5,4,100,2,10,500,6,3,-1,7,20,900,1,0"
                                 "\r\n0102030"
                                 "4-0506-0708-090A-0B0C0D0E0F10,192.168.1.20,104,B,ME,5,4,100,2,10,500,6,3,-1,7,20,900,1,0";
    EXPECT_EQ(FormatAEList({Entity(), second}), expected);
}

TEST(AEListFileTest, RoundTripThroughAFile) {
    testsupport::TempDir dir;
    const auto path = dir / "orlinth.ini";
    ASSERT_TRUE(SaveAEList(path, {Entity()}));
    std::vector<CAERecord> read;
    ASSERT_TRUE(LoadAEList(path, read));
    ASSERT_EQ(read.size(), 1u);
    const CAERecord& r = read[0];
    EXPECT_EQ(r.guid, Guid(0xA0));
    EXPECT_EQ(FormatIp(r.ip), "192.168.1.20");
    EXPECT_EQ(r.port, 104);
    EXPECT_EQ(r.aeTitle, "PACS");
    EXPECT_EQ(r.callingAETitle, "ME");
    EXPECT_EQ(r.ping.worstResponse, 500);
    // A negative number has to survive writing and reading.
    EXPECT_EQ(r.echo.retryInterval, -1);
    EXPECT_EQ(r.started, 1);
    EXPECT_EQ(r.saveLog, 0);
    // Values that belong to a running session start afresh after loading.
    EXPECT_EQ(r.timerId, 0u);
    EXPECT_TRUE(r.sessionLogPath.empty());
    // The list should be what the folder holds after saving; a helper file left behind could turn
    // up here instead.
    EXPECT_EQ(std::filesystem::directory_iterator(dir.path())->path().filename(), "orlinth.ini");
    std::vector<CAERecord> none;
    EXPECT_FALSE(LoadAEList(dir / "missing.ini", none));
}

TEST(AEListFileTest, TolerantReading) {
    const std::string line = "A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEAF,192.168.1.20,104,PACS,ME,5,4,100,2,10,500,6,3,-1,7,20,900,1,0";
    // The cases pin where reading stops. The header's wording is not checked, just its length. A
    // line with too few fields or a field of 100 characters ends the reading: the lines before it
    // are kept, and a good line after it is not read, which is why "short line ends reading"
    // expects 1 and not 2.
    struct Case {
        const char* name;
        std::string text;
        size_t count;
    } cases[] = {
        {"final line end", kHeader + "\r\n" + line + "\r\n", 1},
        {"two lines", kHeader + "\r\n" + line + "\r\n" + line, 2},
        {"header only", kHeader + "\r\n", 0},
        {"short line ends reading", kHeader + "\r\n" + line + "\r\nA,1.2.3.4,5\r\n" + line, 1},
        {"header of 300", std::string(300, 'H') + "\r\n" + line, 0},
        {"header of 299", std::string(299, 'H') + "\r\n" + line, 1},
        {"field of 100", kHeader + "\r\n" + line + "\r\nX," + std::string(100, '1') + "," + line.substr(line.find(",104")), 1},
        {"last field of 100", kHeader + "\r\n" + line.substr(0, line.size() - 1) + std::string(100, '1'), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseAEList(c.text).size(), c.count);
    }
}

TEST(AEListFileTest, BadFieldsKeepDefaults) {
    // Each field fails in its own way and the line still yields an entity. The port "+77x" reads
    // as 77, as a sign is allowed and text after the digits is ignored, while "a" has no digits
    // and gives 0.
    const std::string text = kHeader + "\r\nzz,10.1.2.0,+77x,T,,a,-3,,,,,,,,,,,,";
    const std::vector<CAERecord> read = ParseAEList(text);
    ASSERT_EQ(read.size(), 1u);
    const CAERecord& r = read[0];
    EXPECT_EQ(FormatIp(r.ip), "10.1.2.0");
    EXPECT_EQ(r.port, 77);
    EXPECT_EQ(r.ping.probeInterval, 0);
    EXPECT_EQ(r.ping.retryTimes, -3);
    // An empty SaveLog leaves logging switched on, so the result here is 1 and not 0.
    EXPECT_EQ(r.saveLog, 1);
    EXPECT_EQ(FormatGuid(r.guid).size(), 36u);  // the generated GUID stays
    // A partly readable GUID keeps the generated rest.
    const std::vector<CAERecord> partial = ParseAEList(kHeader + "\r\n1234-56,1.2.3.4,1,T,,1,1,1,1,1,1,1,1,1,1,1,1,1,1");
    ASSERT_EQ(partial.size(), 1u);
    // "1234" and "56" fill the first two groups from the right, giving 00001234 and 0056. The
    // comparison stops after 14 characters because the rest is generated.
    EXPECT_EQ(FormatGuid(partial[0].guid).substr(0, 14), "00001234-0056-");
}

// The key of an address: what inet_pton reads as IPv4. Each row breaks it a different way; a
// text it refuses is never turned into an address (it used to be read digit by digit, so
// "pacs.invalid" and "::1" became 0.0.0.0, the local machine, and "10.66.0.257" 10.66.0.1).
TEST(AEListFileTest, AnAddressIsWhatInetPtonReadsAndNothingElse) {
    struct Case {
        std::string text;
        std::optional<uint32_t> ip;
        const char* problem;  // a part of AddressProblem's text; null when read
    };
    const Case cases[] = {
        {"192.168.1.20", (192u << 24) | (168u << 16) | (1u << 8) | 20u, nullptr},
        {"0.0.0.0", 0u, nullptr},
        {"255.255.255.255", 0xFFFFFFFFu, nullptr},
        {"10.66.0.257", std::nullopt, "is not an IPv4 address"},
        {"10.66.0", std::nullopt, "is not an IPv4 address"},
        {"10.66.0.1.5", std::nullopt, "is not an IPv4 address"},
        {"010.66.0.1", std::nullopt, "is not an IPv4 address"},
        {" 10.66.0.1", std::nullopt, "is not an IPv4 address"},
        {"10.66.0.1x", std::nullopt, "is not an IPv4 address"},
        {std::string("10.66.0.1\0junk", 14), std::nullopt, "is not an IPv4 address"},
        {"pacs.invalid", std::nullopt, "\"pacs.invalid\" is not an IPv4 address"},
        {"localhost", std::nullopt, "is not an IPv4 address"},
        {"", std::nullopt, "\"\" is not an IPv4 address"},
        {"::1", std::nullopt, "\"::1\" is an IPv6 address; the probes reach IPv4 addresses only"},
        {"fe80::1", std::nullopt, "is an IPv6 address"},
        {"::ffff:10.0.0.1", std::nullopt, "is an IPv6 address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseIp(c.text), c.ip);
        const std::string problem = AddressProblem(c.text);
        // ParseIp and AddressProblem have to agree: a text that reads as an address has no problem
        // to report, and a refused one has a reason.
        if (c.problem == nullptr) {
            EXPECT_EQ(problem, "");
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        }
    }
}

// A list line whose address is not one keeps its entity, marked and named with its line number,
// and the file keeps the text as it was written.
TEST(AEListFileTest, ALineWhoseAddressIsNotOneIsNamedAndKeptAsWritten) {
    // The 17 fields after the address, the same for each entity, so the lines differ just in GUID
    // and address.
    const std::string tail = ",104,T,,1,1,0,1,0,50,1,1,0,1,5,2000,1,1";
    const std::string text = kHeader + "\r\n" + "A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEAF,10.0.0.1" + tail + "\r\n\r\n" +
                             "A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEB0,pacs.invalid" + tail + "\r\n" +
                             "A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEB1,::1" + tail;
    std::vector<std::string> problems;
    const std::vector<CAERecord> read = ParseAEList(text, &problems);
    ASSERT_EQ(read.size(), 3u);
    EXPECT_FALSE(read[0].invalidAddress);
    EXPECT_EQ(read[1].invalidAddress, "pacs.invalid");
    EXPECT_EQ(read[2].invalidAddress, "::1");
    EXPECT_EQ(AddressText(read[1]), "pacs.invalid");
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_EQ(problems[0], "line 4: \"pacs.invalid\" is not an IPv4 address; the entity is not probed");
    EXPECT_EQ(problems[1], "line 5: \"::1\" is an IPv6 address; the probes reach IPv4 addresses only; the entity is not probed");
    // Written back as read (the blank line aside).
    EXPECT_EQ(FormatAEList(read), kHeader + "\r\n" + "A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEAF,10.0.0.1" + tail + "\r\n" +
                                      "A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEB0,pacs.invalid" + tail + "\r\n" +
                                      "A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEB1,::1" + tail);
}

// A title with "," would shift the fields of its line on reading: titles are checked before
// they are stored.
TEST(AEListFileTest, TitlesTheFileCannotHoldAreRefused) {
    // Refused are an empty title, the field separator, the backslash, which separates values in
    // DICOM, a control character, and 17 characters. DICOM allows 16, so the 16-character title in
    // the next loop marks the limit from the other side.
    for (const char* bad : {"", "A,B", "A\\B", "TAB\tX", "SEVENTEEN_CHARSXX"}) EXPECT_NE(CheckAETitle(bad), "") << bad;
    for (const char* good : {"PACS", "SIXTEEN_CHARS_XX", "A B-C.D"}) EXPECT_EQ(CheckAETitle(good), "") << good;
}

}  // namespace
