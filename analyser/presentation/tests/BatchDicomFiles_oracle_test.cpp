// The program's batch export of DICOM files made afresh with DCMTK: every file dcmdump reads is
// reported whole, element for element as dcmdump lists them (deflated, big endian without a meta
// group, data sets starting with any group, a DICOMDIR without its meta group, an unknown VR),
// and every damaged file ends with 2 and a warning that names the byte and the element, or with
// 1 and nothing written: never with 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

std::string Program() { return (fs::path(SUITE_BINARY_DIR) / "analyser" / "app" / "sondrel").string(); }
fs::path Sample() { return testsupport::SourceDir() / "samples" / "sample.dcm"; }

// The ASCII characters of the UTF-16LE report.
std::string Ascii(const std::string& utf16) {
    std::string out;
    for (size_t i = 2; i + 1 < utf16.size(); i += 2) out.push_back(utf16[i + 1] == 0 ? utf16[i] : '?');
    return out;
}

// One element as both lists give it: tag, VR (empty when the file carries none) and length.
struct Element {
    std::string tag;
    std::string vr;
    uint32_t length = 0;
};

// Our report's element lines, at every depth; items and delimiters are left out.
std::vector<Element> Reported(const std::string& report) {
    // Tag, "CS(CS)" (the file's VR, then the dictionary's) or blanks, length.
    static const std::regex line(R"(^\t*\(([0-9A-F]{4},[0-9A-F]{4})\)\t([^\t]*)\t(\d+)\t.*$)");
    std::vector<Element> elements;
    std::istringstream in(report);
    std::smatch m;
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (!std::regex_match(l, m, line) || m[1].str().rfind("FFFE", 0) == 0) continue;
        const std::string column = m[2];
        const std::string vr = column.size() >= 2 && column[0] != ' ' ? column.substr(0, 2) : "";
        elements.push_back({m[1], vr, static_cast<uint32_t>(std::stoul(m[3]))});
    }
    return elements;
}

// dcmdump's element lines of the data set (and meta group); items and delimiters left out.
std::vector<Element> Dumped(const fs::path& file) {
    auto r = testsupport::Run({"dcmdump", "-q", file.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    static const std::regex line(R"(^\s*\(([0-9a-f]{4},[0-9a-f]{4})\) (\S\S) .*#\s*(\d+),.*$)");
    std::vector<Element> elements;
    std::istringstream in(r.out);
    std::smatch m;
    for (std::string l; std::getline(in, l);) {
        if (!std::regex_match(l, m, line) || m[1].str().rfind("fffe", 0) == 0) continue;
        std::string tag = m[1];
        for (char& c : tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::string vr = m[2];
        if (vr == "up") vr = "UL";  // dcmdump's name for an offset in a DICOMDIR
        if (vr == "??") vr = "";    // a VR it does not know
        elements.push_back({tag, vr, static_cast<uint32_t>(std::stoul(m[3]))});
    }
    return elements;
}

class BatchDicomFiles : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"dcmdump", "dcmconv", "dump2dcm", "dcmmkdir"}) ASSERT_TRUE(testsupport::RequireTool(tool));
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
    }

    // Exports the file as a report and DVT scripts into a folder of its own.
    testsupport::CommandResult Export(const fs::path& file, const fs::path& out) {
        return testsupport::Run({Program(), "-s", "-et", "-ed", "-i", file.string(), "-o", out.string()});
    }

    testsupport::TempDir dir_;
};

TEST_F(BatchDicomFiles, ReadableFilesAreReportedWholeAsDcmdumpListsThem) {
    const fs::path d = dir_.path();
    std::vector<fs::path> files;
    auto made = [&](const std::string& name, const std::vector<std::string>& argv) {
        if (testsupport::RunChecked(argv)) files.push_back(d / name);
    };
    made("deflated.dcm", {"dcmconv", "+td", Sample().string(), (d / "deflated.dcm").string()});
    made("bigendian.dcm", {"dcmconv", "+tb", "-F", Sample().string(), (d / "bigendian.dcm").string()});
    made("implicit.dcm", {"dcmconv", "+ti", "-F", Sample().string(), (d / "implicit.dcm").string()});
    // The deflated file without its preamble.
    testsupport::WriteFile(d / "deflated_nopreamble.dcm", testsupport::ReadFile(d / "deflated.dcm").substr(132));
    files.push_back(d / "deflated_nopreamble.dcm");
    // A DICOMDIR written without its meta group.
    fs::create_directories(d / "fileset");
    fs::copy_file(Sample(), d / "fileset" / "IMG1");
    {
        const fs::path cwd = fs::current_path();
        fs::current_path(d / "fileset");
        testsupport::RunChecked({"dcmmkdir", "--general-purpose", "+I", "IMG1"});
        fs::current_path(cwd);
    }
    made("dicomdir.dcm", {"dcmconv", "-F", "+te", (d / "fileset" / "DICOMDIR").string(), (d / "dicomdir.dcm").string()});
    // Data sets that start with groups other than 0002 and 0008, with and without group lengths,
    // in each encoding.
    const std::vector<std::string> firsts = {"(0004,1130) CS [FILESET]", "(0009,0010) LO [ACME]",
                                             "(0010,0010) PN [Doe^John]", "(0018,0050) DS [1.5]",
                                             "(0020,0013) IS [7]",        "(0028,0010) US 4",
                                             "(0040,0253) SH [PPS1]",     "(0000,0100) US 48"};
    for (size_t i = 0; i < firsts.size(); ++i) {
        const fs::path dump = d / ("first" + std::to_string(i) + ".dump");
        testsupport::WriteFile(dump, firsts[i] + "\n(0040,a040) CS [TEXT]\n(0040,a160) UT [hello]\n(0050,0004) CS [N]\n");
        for (const char* encoding : {"+te", "+ti", "+tb"}) {
            // DCMTK itself does not read a command group in big endian.
            if (i + 1 == firsts.size() && std::string(encoding) == "+tb") continue;
            for (const char* lengths : {"+g", "-g"}) {
                const std::string name = "first" + std::to_string(i) + encoding + lengths + ".dcm";
                made(name, {"dump2dcm", "-F", encoding, lengths, dump.string(), (d / name).string()});
            }
        }
    }
    // One element alone; an element with a VR no edition of the standard names, which dcmdump
    // reads with a 4-byte length, among the first five and further on.
    testsupport::WriteFile(d / "single.dcm", std::string("\x10\x00\x10\x00PN\x08\x00" "Doe^John", 16));
    files.push_back(d / "single.dcm");
    const std::string zz = std::string("\x09\x00\x10\x00LO\x04\x00" "ACME", 12) +
                           std::string("\x09\x00\x01\x10ZZ\x00\x00\x06\x00\x00\x00" "abcdef", 18);
    made("explicit.dcm", {"dcmconv", "+te", "-F", Sample().string(), (d / "explicit.dcm").string()});
    const std::string ds = testsupport::ReadFile(d / "explicit.dcm");
    const size_t name = ds.find(std::string("\x10\x00\x10\x00PN", 6));
    ASSERT_NE(name, std::string::npos);
    testsupport::WriteFile(d / "zz_late.dcm", ds.substr(0, name) + zz + ds.substr(name));
    testsupport::WriteFile(d / "zz_early.dcm", zz + ds.substr(name));
    files.push_back(d / "zz_late.dcm");
    files.push_back(d / "zz_early.dcm");
    // A preamble that begins like a capture file.
    std::string pcapPreamble = testsupport::ReadFile(Sample());
    pcapPreamble.replace(0, 24, std::string("\xd4\xc3\xb2\xa1\x02\x00\x04\x00", 8) + std::string(8, '\0') +
                                    std::string("\xff\xff\x00\x00\x01\x00\x00\x00", 8));
    testsupport::WriteFile(d / "pcap_preamble.dcm", pcapPreamble);
    files.push_back(d / "pcap_preamble.dcm");

    ASSERT_GE(files.size(), 50u);
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const fs::path out = d / ("out_" + file.filename().string());
        const auto r = Export(file, out);
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        const fs::path report = out / (file.filename().string() + ".report.txt");
        ASSERT_TRUE(fs::is_regular_file(report)) << r.out;
        const std::vector<Element> ours = Reported(Ascii(testsupport::ReadFile(report)));
        const std::vector<Element> theirs = Dumped(file);
        ASSERT_EQ(ours.size(), theirs.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            SCOPED_TRACE(theirs[i].tag);
            EXPECT_EQ(ours[i].tag, theirs[i].tag);
            EXPECT_EQ(ours[i].length, theirs[i].length);
            // Read in implicit VR, our list has no VR of the file's to compare.
            if (!ours[i].vr.empty() && !theirs[i].vr.empty()) {
                EXPECT_EQ(ours[i].vr, theirs[i].vr);
            }
        }
    }
}

// A VR the standard does not name is read with its 4-byte length and remarked in the log, also
// without -v; the export ends with 0.
TEST_F(BatchDicomFiles, AnUnknownVRIsRemarkedWithoutVerbose) {
    const fs::path d = dir_.path();
    const std::string zz = std::string("\x08\x00\x60\x00" "CS\x02\x00" "OT", 10) +
                           std::string("\x09\x00\x01\x10ZZ\x00\x00\x06\x00\x00\x00" "abcdef", 18) +
                           std::string("\x10\x00\x10\x00PN\x08\x00" "Doe^John", 16);
    testsupport::WriteFile(d / "zz.dcm", zz);
    const auto r = Export(d / "zz.dcm", d / "out");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("byte 10 in element (0009,1001): Unknown VR 5A 5A of the element"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_regular_file(d / "out" / "zz.dcm.report.txt"));
}

TEST_F(BatchDicomFiles, DamagedFilesEndWithAWarningOrWriteNothing) {
    const fs::path d = dir_.path();
    const std::string sample = testsupport::ReadFile(Sample());
    ASSERT_TRUE(testsupport::RunChecked({"dcmconv", "+td", Sample().string(), (d / "deflated.dcm").string()}));
    const std::string deflated = testsupport::ReadFile(d / "deflated.dcm");
    std::string junk(700, '\0');
    uint32_t seed = 99;
    for (char& c : junk) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    std::vector<std::pair<std::string, std::string>> damaged;
    for (size_t cut = 140; cut < sample.size(); cut += 131) damaged.emplace_back("cut" + std::to_string(cut), sample.substr(0, cut));
    damaged.emplace_back("cut_last_byte", sample.substr(0, sample.size() - 1));
    damaged.emplace_back("deflated_cut", deflated.substr(0, deflated.size() - 300));
    damaged.emplace_back("deflated_garbage", deflated.substr(0, deflated.size() - 400) + junk.substr(0, 400));
    damaged.emplace_back("dicm_junk", std::string(128, '\0') + "DICM" + junk);
    damaged.emplace_back("dicm_zeros", std::string(128, '\0') + "DICM" + std::string(700, '\0'));
    // Cut right after the meta group (its length in (0002,0000) counts from after that element)
    // and after its first element: no data set.
    ASSERT_EQ(sample.substr(132, 6), std::string("\x02\x00\x00\x00UL", 6));
    const size_t metaEnd = 144 + (static_cast<uint8_t>(sample[140]) | static_cast<uint8_t>(sample[141]) << 8);
    damaged.emplace_back("cut_after_meta", sample.substr(0, metaEnd));
    damaged.emplace_back("cut_after_group_length", sample.substr(0, 144));
    // What a part reports is what the whole file's report says of the same elements: an element
    // cut short is not reported with part of its value under its full length.
    const fs::path wholeOut = d / "out_whole";
    ASSERT_EQ(Export(Sample(), wholeOut).exitCode, 0);
    const std::string wholeReport = Ascii(testsupport::ReadFile(wholeOut / "sample.dcm.report.txt"));
    const std::regex where(R"(byte \d+( of the inflated data set)?( in element \([0-9A-F]{4},[0-9A-F]{4}\))?: )");
    for (const auto& [name, bytes] : damaged) {
        SCOPED_TRACE(name);
        const fs::path file = d / (name + ".dcm");
        testsupport::WriteFile(file, bytes);
        const fs::path out = d / ("out_" + name);
        const auto r = Export(file, out);
        ASSERT_TRUE(r.exitCode == 1 || r.exitCode == 2) << r.exitCode << r.out;
        EXPECT_TRUE(std::regex_search(r.out, where)) << r.out;
        if (r.exitCode == 1) {
            EXPECT_NE(r.out.find("nothing sound was read"), std::string::npos) << r.out;
            EXPECT_FALSE(fs::exists(out));
        } else {
            EXPECT_NE(r.out.find("was read in part"), std::string::npos) << r.out;
            const fs::path report = out / (name + ".dcm.report.txt");
            ASSERT_TRUE(fs::is_regular_file(report));
            if (name.rfind("cut", 0) == 0) {
                const std::string part = Ascii(testsupport::ReadFile(report));
                EXPECT_EQ(wholeReport.compare(0, part.size(), part), 0) << part;
            }
        }
        if (name.rfind("cut_after", 0) == 0) {
            EXPECT_EQ(r.exitCode, 1);
        }
    }
}

}  // namespace
