// A live "Text Dump" capture on a veth pair while echoscu and storescu talk to storescp across
// it, and tcpdump captures the same interface: the dump file must hold what the program's batch
// report says about tcpdump's capture, association by association, each followed by an empty
// line, in one UTF-16LE file with one byte-order mark. Needs root; skips without it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "analyser/capture/CWinpcapCapture.h"
#include "analyser/capture/tests/CapturedTestSupport.h"
#include "analyser/capture/tests/LiveCaptureTestSupport.h"
#include "analyser/presentation/CDimseMessagePresenter.h"
#include "analyser/presentation/LiveDumpFiles.h"
#include "analyser/presentation/PresentationState.h"
#include "testsupport/Oracle.h"
#include "testsupport/StoreScp.h"

namespace fs = std::filesystem;

namespace {

std::string Program() { return (fs::path(SUITE_BINARY_DIR) / "analyser" / "app" / "sondrel").string(); }

// The positions of the byte-order mark FF FE among the file's UTF-16 units.
std::vector<size_t> ByteOrderMarks(const std::string& bytes) {
    std::vector<size_t> at;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        if (bytes[i] == '\xFF' && bytes[i + 1] == '\xFE') at.push_back(i);
    return at;
}

// The blocks of a report: the text up to and including each empty line (CR LF CR LF in UTF-16LE).
std::vector<std::string> Blocks(const std::string& bytes) {
    static const std::string end("\r\0\n\0\r\0\n\0", 8);
    std::vector<std::string> blocks;
    size_t from = 0;
    while (from < bytes.size()) {
        size_t at = bytes.find(end, from);
        while (at != std::string::npos && at % 2 != 0) at = bytes.find(end, at + 1);
        const size_t to = at == std::string::npos ? bytes.size() : at + end.size();
        blocks.push_back(bytes.substr(from, to - from));
        from = to;
    }
    return blocks;
}

// A block's text with the times of its units, "(frame: seconds - frame: seconds)", taken out.
// Each capture socket reads the clock for itself, so the same frame may differ by microseconds
// between two captures; the times are compared apart, with a tolerance.
struct TimedText {
    std::wstring text;
    std::vector<double> times;
};
TimedText SplitTimes(const std::string& utf16) {
    std::wstring text;
    for (size_t i = 0; i + 1 < utf16.size(); i += 2)
        text.push_back(static_cast<wchar_t>(static_cast<uint8_t>(utf16[i]) | (static_cast<uint8_t>(utf16[i + 1]) << 8)));
    static const std::wregex unitTimes(LR"(\((\d+): (\d+\.\d+) - (\d+): (\d+\.\d+)\))");
    TimedText out;
    for (std::wsregex_iterator m(text.begin(), text.end(), unitTimes), none; m != none; ++m) {
        out.times.push_back(std::stod((*m)[2].str()));
        out.times.push_back(std::stod((*m)[4].str()));
    }
    out.text = std::regex_replace(text, unitTimes, L"($1: t - $3: t)");
    return out;
}

// The lines around the first place where two texts differ.
std::string FirstDifference(const std::wstring& a, const std::wstring& b) {
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    if (at == a.size() && at == b.size()) return {};
    const auto around = [at](const std::wstring& t) {
        const size_t from = at < 300 ? 0 : at - 300;
        std::string out;
        for (size_t i = from; i < t.size() && i < at + 300; ++i) out.push_back(t[i] < 128 ? static_cast<char>(t[i]) : '?');
        return out;
    };
    return "\n--- live:\n" + around(a) + "\n--- batch:\n" + around(b);
}

TEST(LiveTextDumpOnVeth, EachAssociationIsTheBatchReportOfTcpdumpsCapture) {
    if (!testsupport::IsRoot()) GTEST_SKIP() << "live capture needs root (a private network namespace and capture rights)";
    ASSERT_TRUE(livetest::EnterPrivateNetworkWithSys()) << "could not make a private network namespace";
    // The report numbers the frames: ours and tcpdump's must come in the same order.
    const livetest::OneProcessor pinned;
    ASSERT_TRUE(pinned.ok());
    ASSERT_TRUE(fs::exists(Program())) << Program();
    captest::LoadVRSource();
    RegisterDimseMessagePresenter();  // as the program does at start-up
    testsupport::TempDir dir;
    livetest::VethPeer veth("ldv0");
    ASSERT_TRUE(veth.ok()) << "could not make the veth pair";
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "dump");
    const fs::path large = livetest::LargeDicom(dir.path());
    const std::string sample = (testsupport::SourceDir() / "samples/sample.dcm").string();
    testsupport::StoreScpProcess scp({"-od", (dir / "in").string()}, dir / "scp.log");
    ASSERT_TRUE(scp.ready());
    const std::string port = std::to_string(scp.port());
    const std::string filter = "tcp port " + port;
    livetest::Tcpdump tcpdump(veth.device(), filter, dir / "tcpdump.pcap", dir / "tcpdump.log");
    ASSERT_TRUE(tcpdump.running());
    uint64_t dropped = 0;
    {
        PresentationState state;
        state.services = PresentationServices::OfProcess();
        state.autoEncoding = 1;  // as the batch report decodes text values
        presentation::LiveDumpFiles dump(state);
        livetest::StatusOwner owner;
        livetest::Select(owner, veth.device());
        owner.filter = filter;
        owner.dynamicAnalysis = 1;
        owner.jobType = CaptureJobTextDump;
        owner.dumpFolder = (dir / "dump").string();
        owner.textDump = &dump;
        owner.ownerWindow = true;
        owner.parseStatusId = 1258;
        ASSERT_EQ(owner.OpenAdapter(), 1);
        ASSERT_TRUE(owner.StartThreads());
        const std::string near = livetest::VethPeer::NearAddress();
        EXPECT_EQ(veth.Run({"echoscu", near, port}).exitCode, 0);
        EXPECT_EQ(veth.Run({"storescu", near, port, sample, sample}).exitCode, 0);
        EXPECT_EQ(veth.Run({"storescu", near, port, large.string()}).exitCode, 0);
        // A stop drops what the parser has not written yet: wait until all three are.
        const auto written = [&owner] {
            const std::vector<std::string> lines = owner.Lines();
            size_t analysed = 0;
            for (const std::string& line : lines) analysed += line.find("association(s) left to analyze") != std::string::npos;
            return analysed >= 3 && !lines.empty() && lines.back() == "all association(s) analyzed";
        };
        for (int i = 0; i < 600 && !written(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(written()) << "the parser did not dump three associations";
        owner.Stop();
        owner.WaitForThreads();
        dropped = owner.DroppedFrames();
    }
    EXPECT_TRUE(livetest::WaitUntilClosed(dir / "tcpdump.pcap", 3));  // tcpdump's last frames reach its file
    tcpdump.Stop();
    EXPECT_EQ(dropped, 0u) << "the live capture dropped frames";

    const fs::path batch = dir / "batch.txt";
    const auto run = testsupport::Run({Program(), "-s", "-et", "-i", (dir / "tcpdump.pcap").string(), "-o", batch.string()});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::string dumped = testsupport::ReadFile(dir / "dump/log01.txt");
    const std::string expected = testsupport::ReadFile(batch);
    EXPECT_FALSE(fs::exists(dir / "dump/log02.txt"));
    ASSERT_EQ(ByteOrderMarks(dumped), std::vector<size_t>{0});
    ASSERT_EQ(ByteOrderMarks(expected), std::vector<size_t>{0});
    const std::vector<std::string> ours = Blocks(dumped.substr(2)), theirs = Blocks(expected.substr(2));
    ASSERT_EQ(theirs.size(), 3u);
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        const TimedText a = SplitTimes(ours[i]), b = SplitTimes(theirs[i]);
        EXPECT_TRUE(a.text == b.text) << "association " << i + 1 << " differs" << FirstDifference(a.text, b.text);
        ASSERT_EQ(a.times.size(), b.times.size());
        EXPECT_FALSE(a.times.empty());
        for (size_t k = 0; k < a.times.size(); ++k) EXPECT_NEAR(a.times[k], b.times[k], 0.001) << "association " << i + 1;
    }
}

}  // namespace
