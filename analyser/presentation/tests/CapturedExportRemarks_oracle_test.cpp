// Captured associations that are not whole or not framed right: their exports say so (status 2,
// remarks) and never show what was not captured as if it had been. Each capture is checked
// against tshark's own reading of it (make_export_fixtures.sh records and crafts them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "analyser/presentation/CCmdProcess.h"
#include "analyser/presentation/tests/PresenterTestSupport.h"
#include "core/CDcmDictionary.h"
#include "core/CEventLog.h"
#include "core/DcmVRSource.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

fs::path Fixture(const std::string& name) {
    return testsupport::SourceDir() / "analyser" / "presentation" / "tests" / "data" / "exports" / name;
}

// tshark's fields of the frames the filter keeps, one vector of fields per frame.
std::vector<std::vector<std::string>> TsharkFields(const fs::path& capture, const std::string& port,
                                                   const std::string& filter, const std::vector<std::string>& fields) {
    std::vector<std::string> argv = {"tshark", "-r", capture.string(), "-d", "tcp.port==" + port + ",dicom",
                                     "-Y",     filter, "-T", "fields"};
    for (const std::string& f : fields) {
        argv.push_back("-e");
        argv.push_back(f);
    }
    const testsupport::CommandResult r = testsupport::Run(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::vector<std::string>> rows;
    size_t at = 0;
    while (at < r.out.size()) {
        const size_t end = r.out.find('\n', at);
        const std::string line = r.out.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? r.out.size() : end + 1;
        std::vector<std::string> row;
        size_t from = 0;
        for (;;) {
            const size_t tab = line.find('\t', from);
            row.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
            if (tab == std::string::npos) break;
            from = tab + 1;
        }
        rows.push_back(row);
    }
    return rows;
}

// A hexadecimal field as tshark prints it, without the colons between bytes.
std::string Hex(const std::string& field) {
    std::string hex;
    for (char c : field) {
        if (c != ':') hex += c;
    }
    return hex;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

class CapturedExportRemarksTest : public ::testing::Test {
protected:
    void SetUp() override {
        presenter_test::PrepareBatchExport(dir_.path());
        ASSERT_TRUE(testsupport::RequireTool("tshark"));
    }

    struct Exported {
        int32_t result = -1;
        std::string report;    // the UTF-16LE report's ASCII characters
        std::string mergeDpm;
        std::map<std::string, std::string> dvt;  // file name -> bytes
        std::string log;
    };
    Exported Export(const fs::path& capture, const char* threads, std::vector<std::string> exports) {
        const fs::path out = dir_ / ("out" + std::to_string(++runs_));
        fs::remove(dir_ / "test.log");
        setenv("SONDREL_THREADS", threads, 1);
        std::vector<std::string> args = {"-i", capture.string(), "-o", out.string() + "/"};
        args.insert(args.end(), exports.begin(), exports.end());
        std::vector<const char*> argv{"sondrel"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        CCmdProcess cmd;
        cmd.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        Exported e;
        e.result = cmd.Run();
        unsetenv("SONDREL_THREADS");
        const std::string name = capture.filename().string();
        if (fs::exists(out / (name + ".report.txt"))) {
            for (char ch : testsupport::ReadFile(out / (name + ".report.txt"))) {
                if (ch != '\0') e.report += ch;
            }
        }
        if (fs::exists(out / (name + ".mergedpm.txt"))) e.mergeDpm = testsupport::ReadFile(out / (name + ".mergedpm.txt"));
        if (fs::exists(out / (name + ".dvt"))) {
            for (const auto& f : fs::directory_iterator(out / (name + ".dvt"))) {
                e.dvt[f.path().filename().string()] = testsupport::ReadFile(f.path());
            }
        }
        e.log = fs::exists(dir_ / "test.log") ? testsupport::ReadFile(dir_ / "test.log") : "";
        return e;
    }

    testsupport::TempDir dir_;
    int runs_ = 0;
};

}  // namespace

// The second association's A-ASSOCIATE-RQ (9,615 bytes, 128 presentation contexts) was not
// captured: its accepted contexts name no SOP class of the first association, on any number of
// threads, and its requestor's stream is not complete.
TEST_F(CapturedExportRemarksTest, AnAcceptWhoseRequestWasNotCaptured) {
    const fs::path capture = Fixture("ac_without_rq.pcap");
    // tshark: the second association's requestor stream lacks the bytes before its first one seen.
    const auto lost = TsharkFields(capture, "11251", "tcp.analysis.lost_segment", {"tcp.stream", "tcp.seq"});
    ASSERT_EQ(lost.size(), 1u);
    ASSERT_EQ(lost[0].size(), 2u);
    EXPECT_EQ(lost[0][0], "1");
    const std::string missed = std::to_string(std::stoll(lost[0][1]) - 1);
    EXPECT_EQ(missed, "9615");
    const auto accepts = TsharkFields(capture, "11251", "dicom.pdu.type == 2", {"dicom.pctx.id"});
    ASSERT_EQ(accepts.size(), 2u);
    const size_t contexts = Count(accepts[1][0], ",") + 1;
    EXPECT_EQ(contexts, 128u);

    const Exported alone = Export(capture, "1", {"-em"});
    EXPECT_EQ(alone.result, 2) << alone.log;
    const size_t second = alone.mergeDpm.find("<Begin of file>", 1);
    ASSERT_NE(second, std::string::npos);
    const std::string first = alone.mergeDpm.substr(0, second);
    const std::string block = alone.mergeDpm.substr(second);
    EXPECT_EQ(Count(first, "SOP Class: Unknown ()"), 0u);
    EXPECT_EQ(Count(block, "SOP Class: Unknown ()"), contexts);
    EXPECT_EQ(Count(block, "SOP Class: "), contexts);
    // The requestor's stream: the lost bytes are missed, and it is not complete.
    const size_t requestor = block.find("Bytestream send by requestor:");
    const size_t acceptor = block.find("Bytestream send by acceptor:");
    ASSERT_LT(requestor, acceptor);
    const std::string figures = block.substr(requestor, acceptor - requestor);
    EXPECT_NE(figures.find("missed= " + missed + " bytes in 1 blocks"), std::string::npos) << figures;
    EXPECT_NE(figures.find("the bytestream is not complete"), std::string::npos) << figures;
    EXPECT_NE(first.find("the bytestream is complete"), std::string::npos);
    EXPECT_EQ(first.find("not complete"), std::string::npos);

    for (const char* threads : {"2", "8"}) {
        SCOPED_TRACE(threads);
        const Exported all = Export(capture, threads, {"-et", "-ed", "-em"});
        EXPECT_EQ(all.result, 2);
        EXPECT_TRUE(all.mergeDpm == alone.mergeDpm);
    }
}

// storescp aborted the association while the data set came in: the pixel data that arrived is
// only part of its value, so no export shows it as the value.
TEST_F(CapturedExportRemarksTest, ADataSetCutByAnAbort) {
    const fs::path capture = Fixture("abort_during.pcap");
    const auto aborts = TsharkFields(capture, "11252", "dicom.pdu.type == 7", {"frame.number"});
    EXPECT_EQ(aborts.size(), 1u);
    // tshark: no data PDV to the acceptor is flagged last, and their values hold less than the
    // 393,216 bytes of pixel data (512 x 384 x 2).
    const auto pdvs =
        TsharkFields(capture, "11252", "tcp.dstport == 11252 && dicom.pdu.type == 4", {"dicom.pdv.len", "dicom.pdv.flags"});
    uint64_t dataBytes = 0;
    size_t dataPdvs = 0;
    for (const auto& row : pdvs) {
        ASSERT_EQ(row.size(), 2u);
        std::vector<std::string> lengths, flags;
        for (size_t from = 0;;) {
            const size_t comma = row[0].find(',', from);
            lengths.push_back(row[0].substr(from, comma == std::string::npos ? std::string::npos : comma - from));
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        for (size_t i = 0; i < lengths.size(); ++i) {
            const std::string flag = row[1].substr(i * 5, 4);
            if (flag == "0x01" || flag == "0x03") continue;  // command fragments
            EXPECT_NE(flag, "0x02");
            dataBytes += std::stoull(lengths[i]) - 2;
            ++dataPdvs;
        }
    }
    EXPECT_GT(dataPdvs, 2u);
    EXPECT_LT(dataBytes, 393216u);

    const Exported e = Export(capture, "1", {"-et", "-ed", "-em"});
    EXPECT_EQ(e.result, 2);
    EXPECT_NE(e.log.find("has no last fragment (message control header 00H): it was cut short."), std::string::npos)
        << e.log;
    EXPECT_NE(e.log.find("Element (7FE0,0010) is left out of the data set cut short: it was not read whole."),
              std::string::npos);
    EXPECT_NE(e.report.find("Element (7FE0,0010) is left out"), std::string::npos);
    // The elements before the pixel data are shown; the pixel data nowhere.
    EXPECT_NE(e.report.find("(0028,0011)"), std::string::npos);
    EXPECT_EQ(e.report.find("(7FE0,0010)\t"), std::string::npos);
    EXPECT_NE(e.mergeDpm.find("(0028,0011)"), std::string::npos);
    EXPECT_EQ(e.mergeDpm.find("(7FE0,0010)"), std::string::npos);
    ASSERT_EQ(e.dvt.size(), 2u);  // the two scripts, no value file
    for (const auto& [name, script] : e.dvt) {
        EXPECT_NE(script.find("0x00280011"), std::string::npos) << name;
        EXPECT_EQ(script.find("0x7FE00010"), std::string::npos) << name;
    }
}

// A C-ECHO-RQ whose P-DATA-TF declares a length 12 bytes short of its PDV's end, and one whose
// command PDV has the control header FDH: read as far as they go, with a remark each.
TEST_F(CapturedExportRemarksTest, FramingThatDoesNotHoldIsRemarked) {
    {
        const fs::path capture = Fixture("pdv_past_pdu.pcap");
        // The requestor sends the PDU and PDV headers in a segment of their own.
        const auto frame = TsharkFields(capture, "11201", "tcp.dstport == 11201 && tcp.len == 12 && tcp.payload[0] == 04",
                                        {"tcp.payload"});
        ASSERT_EQ(frame.size(), 1u);
        const std::string payload = Hex(frame[0][0]);
        ASSERT_EQ(payload.size(), 24u);
        const uint32_t pduLength = static_cast<uint32_t>(std::stoul(payload.substr(4, 8), nullptr, 16));
        const uint32_t pdvLength = static_cast<uint32_t>(std::stoul(payload.substr(12, 8), nullptr, 16));
        EXPECT_EQ(pdvLength + 4 - pduLength, 12u);
        const auto malformed = TsharkFields(capture, "11201", "_ws.malformed", {"frame.number"});
        EXPECT_EQ(malformed.size(), 1u);

        const Exported e = Export(capture, "1", {"-et", "-em"});
        EXPECT_EQ(e.result, 2) << e.log;
        const std::string remark = "Presentation data value item length " + std::to_string(pdvLength) +
                                   " runs 12 bytes past the end of the P-Data-TF (which has the length " +
                                   std::to_string(pduLength) + ").";
        EXPECT_NE(e.log.find(remark), std::string::npos) << e.log;
        EXPECT_NE(e.report.find(remark), std::string::npos);
        EXPECT_NE(e.report.find("C-ECHO-RSP"), std::string::npos);  // what follows is read as before
    }
    {
        const fs::path capture = Fixture("command_not_last.pcap");
        // tshark calls the flags invalid; the control header is the PDV's sixth byte.
        const auto flags = TsharkFields(capture, "11201", "dicom.pdv.flags.invalid", {"tcp.reassembled.data"});
        ASSERT_EQ(flags.size(), 1u);
        EXPECT_EQ(Hex(flags[0][0]).substr(22, 2), "fd");

        const Exported e = Export(capture, "1", {"-et", "-em"});
        EXPECT_EQ(e.result, 2) << e.log;
        EXPECT_NE(e.log.find("The message control header FDH of PDV 0 in PDU 2 has reserved bits set."),
                  std::string::npos)
            << e.log;
        EXPECT_NE(e.log.find("The command set ending in PDV 0 of PDU 2 has no last fragment (message control header "
                             "FDH)."),
                  std::string::npos);
        EXPECT_NE(e.report.find("C-ECHO-RQ"), std::string::npos);
    }
}
