// The program's batch export, run headless on captures of real DCMTK traffic: the DIMSE messages
// of its text report (command names, affected SOP classes, statuses) against tshark's DICOM
// dissection of the same file, and the data sets of the stored objects against dcmdump of the
// files storescp kept.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

const fs::path kAssoc = testsupport::SourceDir() / "analyser" / "capture" / "tests" / "data" / "assoc";

std::string Program() { return (fs::path(SUITE_BINARY_DIR) / "analyser" / "app" / "sondrel").string(); }

// UTF-16LE with its byte-order mark to UTF-8.
std::string FromUtf16(const std::string& bytes) {
    std::string out;
    size_t i = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE' ? 2 : 0;
    for (; i + 1 < bytes.size(); i += 2) {
        const uint32_t c = static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    return s;
}

struct Messages {
    std::vector<std::string> commands;
    std::vector<std::string> affectedSopClasses;
    std::vector<uint32_t> statuses;
};

// What tshark -V dissects in the DIMSE command sets.
Messages TsharkMessages(const fs::path& file, int port) {
    Messages m;
    auto r = testsupport::Run({"tshark", "-r", file.string(), "-d", "tcp.port==" + std::to_string(port) + ",dicom",
                               "-V", "-Y", "dicom"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::regex command(R"(^\s+\(0000,0100\)\s+\d+ Command Field\s+(\S+)$)");
    const std::regex sop(R"(^\s+\(0000,0002\)\s+\d+ Affected SOP Class UID\s+(\S+))");
    const std::regex status(R"(^\s+\(0000,0900\)\s+\d+ Status\s+.*\(0x([0-9a-f]+)\)$)");
    std::smatch s;
    for (const std::string& line : Lines(r.out)) {
        if (std::regex_search(line, s, command)) m.commands.push_back(s[1]);
        if (std::regex_search(line, s, sop)) m.affectedSopClasses.push_back(s[1]);
        if (std::regex_search(line, s, status)) m.statuses.push_back(static_cast<uint32_t>(std::stoul(s[1], nullptr, 16)));
    }
    return m;
}

// One element line of our report: tag, VR and value text.
struct ReportElement {
    std::string tag;
    std::string vr;
    std::string value;
};

// The tab-separated columns of a report element line: tag, VR, length, VM, [value], name.
bool ParseElement(const std::string& line, ReportElement& e) {
    static const std::regex element(R"(^\t\t\(([0-9A-F]{4},[0-9A-F]{4})\)\t([^\t]*)\t[^\t]*\t[^\t]*\t\[(.*)\]\t.*$)");
    std::smatch s;
    if (!std::regex_match(line, s, element)) return false;
    e.tag = s[1];
    // "CS(CS)": the element's own VR, or "  (US)" with the dictionary's when it has none.
    const std::string vr = s[2];
    e.vr = vr.size() >= 2 && vr[0] != ' ' ? vr.substr(0, 2) : vr.substr(vr.find('(') + 1, 2);
    e.value = s[3];
    return true;
}

// Our value text in dcmdump's terms: UIDs without their names, numbers without the hex form,
// texts without their padding.
std::string Normalised(const ReportElement& e) {
    std::string v = e.value;
    if (e.vr == "UI") v = v.substr(0, v.find(" ("));
    if (e.vr == "US" || e.vr == "UL" || e.vr == "SS" || e.vr == "SL") {
        v = Trim(v);
        v = v.substr(0, v.find(' '));
    }
    return Trim(v);
}

class BatchReportOracle : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::RequireTool("tshark"));
        ASSERT_TRUE(testsupport::RequireTool("dcmdump"));
        // No display: the batch export must not need one.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
    }

    // Runs the program on the capture; returns the report's lines.
    std::vector<std::string> Export(const std::string& capture) {
        const fs::path out = dir_ / capture;
        auto r = testsupport::Run({Program(), "-s", "-et", "-ed", "-em", "-i", (kAssoc / capture).string(), "-o",
                                   out.string()});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_TRUE(fs::is_directory(out / (capture + ".dvt")));
        EXPECT_TRUE(fs::is_regular_file(out / (capture + ".mergedpm.txt")));
        return Lines(FromUtf16(testsupport::ReadFile(out / (capture + ".report.txt"))));
    }

    testsupport::TempDir dir_;
};

TEST_F(BatchReportOracle, MessagesAgreeWithTshark) {
    // store.pcap is left out here: tshark loses the responses after its encapsulated (JPEG, RLE)
    // data sets. Its data sets are checked against dcmdump below.
    const std::vector<std::pair<std::string, int>> captures = {
        {"echo.pcap", 11201}, {"fragmented.pcap", 11204}, {"find.pcap", 11208}, {"store_be.pcap", 11203}};
    const std::regex head(R"(^[0-9.]+:\d+(>>|<<)([A-Z_-]+)\t.*(>>|<<)[0-9.]+:\d+( \(.*\))?$)");
    for (const auto& [capture, port] : captures) {
        SCOPED_TRACE(capture);
        const Messages expected = TsharkMessages(kAssoc / capture, port);
        ASSERT_FALSE(expected.commands.empty());
        Messages ours;
        std::smatch s;
        for (const std::string& line : Export(capture)) {
            if (std::regex_match(line, s, head)) {
                ours.commands.push_back(s[2]);
                // A request goes to the acceptor, a response comes back.
                EXPECT_EQ(s[1], s[2].str().find("-RSP") == std::string::npos ? ">>" : "<<") << line;
            }
            ReportElement e;
            if (!ParseElement(line, e)) continue;
            if (e.tag == "0000,0002") ours.affectedSopClasses.push_back(Normalised(e));
            if (e.tag == "0000,0900") ours.statuses.push_back(static_cast<uint32_t>(std::stoul(Normalised(e))));
        }
        EXPECT_EQ(ours.commands, expected.commands);
        EXPECT_EQ(ours.affectedSopClasses, expected.affectedSopClasses);
        EXPECT_EQ(ours.statuses, expected.statuses);
    }
}

TEST_F(BatchReportOracle, StoredDataSetsAgreeWithDcmdump) {
    // store_deflate.pcap: a data set in deflated explicit VR little endian, inflated.
    for (const std::string capture : {"store.pcap", "fragmented.pcap", "store_be.pcap", "store_deflate.pcap"}) {
        SCOPED_TRACE(capture);
        // The data set of every C-STORE-RQ, by SOP Instance UID.
        std::map<std::string, std::vector<ReportElement>> stored;
        std::vector<ReportElement>* current = nullptr;
        bool inDataSet = false;
        for (const std::string& line : Export(capture)) {
            if (line.rfind("\t\t", 0) != 0) inDataSet = false;
            if (line.rfind("\tData Set(total:", 0) == 0) {
                inDataSet = true;
                current = &stored["pending"];
                continue;
            }
            ReportElement e;
            if (!inDataSet || !ParseElement(line, e)) continue;
            current->push_back(e);
            if (e.tag == "0008,0018") {
                stored[Normalised(e)] = std::move(*current);
                stored.erase("pending");
                current = &stored[Normalised(e)];
            }
        }
        stored.erase("pending");
        ASSERT_FALSE(stored.empty());

        for (const auto& [uid, elements] : stored) {
            SCOPED_TRACE(uid);
            fs::path file;
            for (const auto& entry : fs::directory_iterator(kAssoc / "received")) {
                const std::string name = entry.path().filename().string();
                if (name.size() > uid.size() + 4 && name.compare(name.size() - uid.size() - 4, uid.size(), uid) == 0) {
                    file = entry.path();
                }
            }
            ASSERT_FALSE(file.empty());
            auto r = testsupport::Run({"dcmdump", "-Un", "+L", file.string()});
            ASSERT_EQ(r.exitCode, 0) << r.err;
            // dcmdump's data set: "(gggg,eeee) VR value  # length, VM name".
            const std::regex line(R"(^\(([0-9a-f]{4},[0-9a-f]{4})\) (\S\S) (.*?)\s+#)");
            std::vector<std::pair<std::string, std::string>> expected;
            bool dataSet = false;
            for (const std::string& l : Lines(r.out)) {
                if (l == "# Dicom-Data-Set") dataSet = true;
                std::smatch s;
                // Items and delimiters of encapsulated pixel data belong to the pixel data element.
                if (!dataSet || !std::regex_search(l, s, line) || s[1].str().rfind("fffe", 0) == 0) continue;
                std::string tag = s[1];
                for (char& c : tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                std::string value = s[3];
                if (value.size() >= 2 && value.front() == '[' && value.back() == ']') value = value.substr(1, value.size() - 2);
                expected.emplace_back(tag, Trim(value));
            }
            ASSERT_EQ(elements.size(), expected.size());
            for (size_t i = 0; i < elements.size(); ++i) {
                EXPECT_EQ(elements[i].tag, expected[i].first);
                if (elements[i].vr == "OB" || elements[i].vr == "OW" || elements[i].vr == "OX") continue;
                if (expected[i].first == "7FE0,0010") continue;
                EXPECT_EQ(Normalised(elements[i]), expected[i].second) << elements[i].tag;
            }
        }
    }
}

// The DVT script of a deflated data set holds the elements that were read from it.
TEST_F(BatchReportOracle, DeflatedDataSetsGoIntoDvtScriptsAsRead) {
    Export("store_deflate.pcap");
    std::string scripts;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "store_deflate.pcap")) {
        if (entry.path().extension() == ".ds") scripts += testsupport::ReadFile(entry.path());
    }
    EXPECT_NE(scripts.find("(0x00100010, PN, \"Capture^Test^10 \")"), std::string::npos) << scripts;
    EXPECT_NE(scripts.find("(0x00280010, US, 48)"), std::string::npos) << scripts;
}

TEST_F(BatchReportOracle, ExitStatusAndWindowRequest) {
    // A run that stops early fails.
    auto r = testsupport::Run({Program(), "-s", "-et", "-i", (kAssoc / "echo.pcap").string()});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.out.find("Ether input or output is not set"), std::string::npos) << r.out;
    // Without "s" the window program follows the export; with no display it says so and fails.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
    r = testsupport::Run({Program(), "-et", "-i", (kAssoc / "echo.pcap").string(), "-o", (dir_ / "w.txt").string()});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_regular_file(dir_ / "w.txt"));
    // "s" alone: nothing to do, no window.
    r = testsupport::Run({Program(), "-s"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err.find("no display"), std::string::npos);
}

}  // namespace
