// The batch run at its edges, through the built program on trees made with DCMTK: a DICOMDIR in
// a sub-folder, insert rules, a settings copy that fails and a map export that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>

#include "core/IniProfile.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;
using testsupport::CommandResult;
using testsupport::ReadFile;

namespace {

class VeshmarEdges : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::RequireTool("dcmdump"));
        ASSERT_TRUE(testsupport::RequireTool("dump2dcm"));
        const fs::path built = fs::path(VESHMAR_PROGRAM).parent_path();
        fs::create_directories(dir_.path() / "prog");
        for (const char* f : {"veshmar", "veshmar.Ini", "DCMDic.Txt"}) fs::copy_file(built / f, dir_.path() / "prog" / f);
        program_ = (dir_.path() / "prog" / "veshmar").string();
        ini_ = (dir_.path() / "prog" / "veshmar.Ini").string();
        logs_ = dir_.path() / "logs";
        ASSERT_TRUE(IniWriteString(ini_, "General", "LogFileDict", logs_.string()));
    }

    void MakeTree(const fs::path& out, const std::string& encoding = "te") {
        const CommandResult r = testsupport::Run(
            {"bash", (testsupport::SourceDir() / "deidentify/engine/tests/data/make_tree.sh").string(), out.string(), encoding});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    CommandResult Veshmar(std::vector<std::string> args) {
        args.insert(args.begin(), program_);
        return testsupport::Run(args);
    }

    std::string AllLogs() const {
        std::string text;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(logs_, ec)) text += ReadFile(e.path());
        return text;
    }

    // dcmdump's text of a file; fails the test on any warning or error.
    static std::string Dump(const fs::path& file, bool verbose = false) {
        const CommandResult r = testsupport::Run({"dcmdump", verbose ? "-v" : "-q", file.string()});
        EXPECT_EQ(r.exitCode, 0) << file;
        EXPECT_EQ(r.err, "") << file;
        return r.out;
    }

    // The value columns of the lines of a tag ("(0010,0010) PN [Patient1]" gives "PN [Patient1]").
    static std::vector<std::string> Values(const std::string& dump, const std::string& tag) {
        std::vector<std::string> out;
        std::istringstream in(dump);
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find("(" + tag + ")");
            if (at == std::string::npos || line.find_first_not_of(' ') != at) continue;
            std::string value = line.substr(at + tag.size() + 3);
            value = value.substr(0, value.find(" #"));
            while (!value.empty() && value.back() == ' ') value.pop_back();
            out.push_back(value);
        }
        return out;
    }
    static std::string Value(const std::string& dump, const std::string& tag) {
        const std::vector<std::string> v = Values(dump, tag);
        return v.empty() ? "<absent>" : v.front();
    }
    static std::string Bracketed(const std::string& line) {
        const size_t open = line.find('['), close = line.find(']');
        return open == std::string::npos || close == std::string::npos ? std::string() : line.substr(open + 1, close - open - 1);
    }

    testsupport::TempDir dir_;
    std::string program_;
    std::string ini_;
    fs::path logs_;
};

// The DICOMDIR and its images one folder down, renamed: the records point at the new names,
// relative to the DICOMDIR's own folder, and at the record items of the new file.
TEST_F(VeshmarEdges, DicomDirInASubFolderKeepsItsRecordsLinked) {
    const fs::path src = dir_.path() / "src";
    const fs::path dst = dir_.path() / "dst";
    MakeTree(src / "PART");
    const CommandResult r = Veshmar({"/T", "folder", "/S", src.string(), "/D", dst.string(), "/C"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Anonymized:5, Succeeded:5 with 0 warning(s)\n");
    // PART is SE1; in it DICOMDIR 1, IMG1 2, REPORT.xml 3, SUB 4 (SE4) holding IMG2 1 and IMG3 2.
    const fs::path part = dst / "SE1";
    ASSERT_TRUE(fs::exists(part / "DICOMDIR"));
    ASSERT_TRUE(fs::exists(part / "IM2"));
    ASSERT_TRUE(fs::exists(part / "SE4/IM1"));

    const std::string dump = Dump(part / "DICOMDIR", true);
    std::set<std::string> items;
    const std::regex offsetLine(R"(#\s+offset=\$(\d+))");
    for (auto it = std::sregex_iterator(dump.begin(), dump.end(), offsetLine); it != std::sregex_iterator(); ++it) {
        items.insert((*it)[1]);
    }
    int pointers = 0;
    for (const char* tag : {"0004,1200", "0004,1202", "0004,1400", "0004,1420"}) {
        for (const std::string& v : Values(dump, tag)) {
            ASSERT_EQ(v.compare(0, 3, "up "), 0) << v;
            if (v.substr(3) == "0") continue;
            ++pointers;
            EXPECT_EQ(items.count(v.substr(3)), 1u) << tag << " " << v;
        }
    }
    EXPECT_GE(pointers, 4);
    std::istringstream in(dump);
    std::vector<std::string> fileIds;
    std::string fileId;
    for (std::string line; std::getline(in, line);) {
        if (line.find("(0004,1500)") != std::string::npos) {
            fileId = Bracketed(line);
        } else if (line.find("(0004,1511)") != std::string::npos && !fileId.empty()) {
            fileIds.push_back(fileId);
            std::string path = fileId;
            for (char& c : path) {
                if (c == '\\') c = '/';
            }
            ASSERT_TRUE(fs::exists(part / path)) << fileId;
            EXPECT_EQ(Value(Dump(part / path), "0008,0018"), "UI [" + Bracketed(line) + "]") << fileId;
            fileId.clear();
        }
    }
    EXPECT_EQ(fileIds, (std::vector<std::string>{"IM2", "SE4\\IM1"}));
}

// Insert(Keep Old) adds a missing element and leaves a present one; Insert(Replace Old) puts
// its value in either way. Only the elements that were added are logged as inserted.
TEST_F(VeshmarEdges, InsertRulesAddOrReplaceTopLevelElements) {
    struct Rule {
        const char* tag;
        const char* vr;
        int action;
        const char* value;
    } rules[] = {{"00100040", "", 3, "F"},         // present: kept
                 {"001021B0", "LT", 3, "none"},    // missing: added with the rule's VR
                 {"00080060", "", 4, "XX"},        // present: replaced
                 {"00180015", "", 4, "CHEST"}};    // missing: added with the dictionary's VR
    int count = std::stoi(IniReadString(ini_, "General", "FieldCount", "0"));
    for (const Rule& rule : rules) {
        const std::string section = "FIELD_" + std::to_string(count++);
        ASSERT_TRUE(IniWriteString(ini_, section, "Tag", rule.tag));
        ASSERT_TRUE(IniWriteString(ini_, section, "VR", rule.vr));
        ASSERT_TRUE(IniWriteString(ini_, section, "Action", std::to_string(rule.action)));
        ASSERT_TRUE(IniWriteString(ini_, section, "InitValue", rule.value));
    }
    ASSERT_TRUE(IniWriteString(ini_, "General", "FieldCount", std::to_string(count)));
    const fs::path src = dir_.path() / "src";
    MakeTree(src);
    const fs::path out = dir_.path() / "out.dcm";
    const CommandResult r = Veshmar({"/T", "file", "/S", (src / "IMG1").string(), "/D", out.string(), "/C"});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    const std::string dump = Dump(out);
    EXPECT_EQ(Values(dump, "0010,0040"), std::vector<std::string>{"CS [M]"});
    EXPECT_EQ(Values(dump, "0010,21b0"), std::vector<std::string>{"LT [none]"});
    EXPECT_EQ(Values(dump, "0008,0060"), std::vector<std::string>{"CS [XX]"});
    EXPECT_EQ(Values(dump, "0018,0015"), std::vector<std::string>{"CS [CHEST]"});
    // Inserted at their places: dcmdump lists the top level in ascending tag order.
    std::vector<std::string> tags;
    std::istringstream in(dump);
    for (std::string line; std::getline(in, line);) {
        if (line.size() > 11 && line[0] == '(' && line.compare(1, 4, "fffe") != 0) tags.push_back(line.substr(1, 9));
    }
    EXPECT_TRUE(std::is_sorted(tags.begin(), tags.end()));
    const std::string log = AllLogs();
    EXPECT_EQ(log.find("Element 00100040: is inserted."), std::string::npos);
    EXPECT_NE(log.find("Element 001021B0: is inserted.\r\nElement 001021B0: replaced value from: to:none.\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("Element 00080060: is inserted.\r\nElement 00080060: replaced value from: to:XX.\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("Element 00180015: is inserted.\r\n"), std::string::npos);
}

// An AT value from a rule's text ("ggggeeee" per value): dcmdump reads the tags back in either
// byte order.
TEST_F(VeshmarEdges, AttributeTagValuesInEitherByteOrder) {
    int count = std::stoi(IniReadString(ini_, "General", "FieldCount", "0"));
    const std::string section = "FIELD_" + std::to_string(count++);
    ASSERT_TRUE(IniWriteString(ini_, section, "Tag", "00280009"));
    ASSERT_TRUE(IniWriteString(ini_, section, "VR", "AT"));
    ASSERT_TRUE(IniWriteString(ini_, section, "Action", "4"));
    ASSERT_TRUE(IniWriteString(ini_, section, "InitValue", "00181063\\7FE00010"));
    ASSERT_TRUE(IniWriteString(ini_, "General", "FieldCount", std::to_string(count)));
    for (const std::string encoding : {"te", "tb"}) {  // explicit little and big endian
        SCOPED_TRACE(encoding);
        const fs::path src = dir_.path() / ("src_" + encoding);
        MakeTree(src, encoding);
        const fs::path out = dir_.path() / (encoding + ".dcm");
        const CommandResult r = Veshmar({"/T", "file", "/S", (src / "IMG1").string(), "/D", out.string(), "/C"});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        const std::string dump = Dump(out);
        EXPECT_NE(dump.find(encoding == "te" ? "=LittleEndianExplicit" : "=BigEndianExplicit"), std::string::npos);
        EXPECT_EQ(Values(dump, "0028,0009"), std::vector<std::string>{"AT (0018,1063)\\(7fe0,0010)"});
    }
}

// XML beside the images that asks for an outside file or expands without bound: nothing is
// fetched, the entity stays a reference and the values are replaced; the bomb is refused by the
// parser and counted as failed, and the run ends promptly.
TEST_F(VeshmarEdges, HostileXmlIsNeitherFetchedNorExpanded) {
    const fs::path src = dir_.path() / "src";
    MakeTree(src);
    const fs::path secret = dir_.path() / "secret.txt";
    testsupport::WriteFile(secret, "TOPSECRET");
    testsupport::WriteFile(src / "EVIL.xml", "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY x SYSTEM \"file://" +
                                                 secret.string() + "\">]>\n<r><name>Doe^John</name><leak>&x;</leak></r>\n");
    std::string bomb = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY a0 \"Doe^John\">";
    for (int i = 1; i < 10; ++i) {
        bomb += "<!ENTITY a" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) bomb += "&a" + std::to_string(i - 1) + ";";
        bomb += "\">";
    }
    bomb += "]>\n<r><name>Doe^John</name><b>&a9;</b></r>\n";
    testsupport::WriteFile(src / "BOMB.xml", bomb);
    const fs::path dst = dir_.path() / "dst";
    const auto start = std::chrono::steady_clock::now();
    const CommandResult r = Veshmar({"/T", "folder", "/S", src.string(), "/D", dst.string(), "/C"});
    // The bomb expands to gigabytes: a parser that expanded it would not come back within the
    // bound, nor count it as failed; a refused one ends the run in about a second.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 300.0);
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "Anonymized:7, Succeeded:6 with 0 warning(s)\n");
    // Renamed like the images: BOMB.xml 1, DICOMDIR 2, EVIL.xml 3, IMG1 4, REPORT.xml 5.
    EXPECT_FALSE(fs::exists(dst / "IM1.xml"));
    EXPECT_TRUE(fs::exists(dst / "IM3.xml"));
    for (const auto& e : fs::recursive_directory_iterator(dst)) {
        if (!e.is_regular_file()) continue;
        std::string bytes = ReadFile(e.path());
        EXPECT_EQ(bytes.find("TOPSECRET"), std::string::npos) << e.path();
        EXPECT_EQ(bytes.find("Doe^John"), std::string::npos) << e.path();
        EXPECT_LT(bytes.size(), 100000u) << e.path();
    }
    EXPECT_NE(ReadFile(dst / "IM3.xml").find("<r><name>Patient1</name><leak>&x;</leak></r>"), std::string::npos);
}

// "/I" whose copy cannot be made is invalid parameters: the settings stay as they were and no
// run starts.
TEST_F(VeshmarEdges, SettingsCopyThatFailsIsInvalidParameters) {
    const fs::path tmpl = dir_.path() / "tmpl.INI";
    fs::copy_file(ini_, tmpl);
    fs::create_directories(dir_.path() / "prog" / "veshmar_Import.ini");  // a folder where the copy goes
    const std::string before = ReadFile(ini_);
    const fs::path src = dir_.path() / "src";
    MakeTree(src);
    const fs::path dst = dir_.path() / "dst";
    const CommandResult r =
        Veshmar({"/I", tmpl.string(), "/T", "folder", "/S", src.string(), "/D", dst.string(), "/C"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("The settings file " + tmpl.string() + " cannot be copied to " +
                         (dir_.path() / "prog" / "veshmar_Import.ini").string() + "."),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Invalid parameters, use -h option to see the help."), std::string::npos);
    EXPECT_EQ(ReadFile(ini_), before);
    EXPECT_TRUE(fs::is_directory(dir_.path() / "prog" / "veshmar_Import.ini"));
    EXPECT_FALSE(fs::exists(dst));
}

// A map export that cannot be written: the run's files stay, the failure is reported and logged,
// the status is 1 and no half-written map or temporary file is left.
TEST_F(VeshmarEdges, MapExportThatFailsIsReportedAndLeavesNothing) {
    const fs::path src = dir_.path() / "src";
    MakeTree(src);
    const fs::path maps = dir_.path() / "maps";
    fs::create_directories(maps / "map.txt");  // a folder where the map file goes
    const fs::path dst = dir_.path() / "dst";
    const CommandResult r = Veshmar(
        {"/T", "folder", "/S", src.string(), "/D", dst.string(), "/E", (maps / "map.txt").string(), "/C"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Anonymized:5, Succeeded:5 with 0 warning(s)\n");
    EXPECT_NE(r.err.find("Export map failed - can not write map file."), std::string::npos) << r.err;
    EXPECT_NE(AllLogs().find("Export map failed - can not write map file.\r\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(dst / "IM2"));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(maps)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"map.txt"});
    EXPECT_TRUE(fs::is_empty(maps / "map.txt"));
}

}  // namespace

namespace {

// A map to export among the run's files (it holds every original) or over a file that is there
// refuses the run before anything is written: status 2, the reason on stderr and in the log.
TEST_F(VeshmarEdges, MapExportAmongTheRunsFilesOrOverAFileIsRefused) {
    const fs::path src = dir_.path() / "src";
    MakeTree(src);
    const fs::path dst = dir_.path() / "dst";
    const fs::path existing = dir_.path() / "old_map.txt";
    testsupport::WriteFile(existing, "an earlier run's map");
    fs::create_symlink(dir_.path() / "elsewhere.txt", dir_.path() / "link_map.txt");
    // Links to the destination the run has not made yet, and to the source.
    fs::create_directory_symlink(dst, dir_.path() / "to_dst");
    fs::create_directory_symlink(src, dir_.path() / "to_src");
    fs::create_directories(dir_.path() / "side");
    struct Case {
        fs::path map;
        const char* reason;
    } cases[] = {
        {dst / "map.txt", "The map file lies inside the source or the destination, anonymization canceled."},
        {dst / "sub" / "map.txt", "The map file lies inside the source or the destination, anonymization canceled."},
        {src / "map.txt", "The map file lies inside the source or the destination, anonymization canceled."},
        {existing, "The map file exists, anonymization canceled."},
        {dir_.path() / "link_map.txt", "The map file exists, anonymization canceled."},
        {dir_.path() / "to_dst" / "map.txt", "The map file lies inside the source or the destination, anonymization canceled."},
        {dir_.path() / "to_dst" / "new" / "deeper" / "map.txt",
         "The map file lies inside the source or the destination, anonymization canceled."},
        {dir_.path() / "side" / ".." / "to_dst" / "map.txt",
         "The map file lies inside the source or the destination, anonymization canceled."},
        {dir_.path() / "to_src" / "SUB" / "map.txt",
         "The map file lies inside the source or the destination, anonymization canceled."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.map.string());
        const CommandResult r = Veshmar({"/T", "folder", "/S", src.string(), "/D", dst.string(), "/E", c.map.string(), "/C"});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "Failed.\n");
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_NE(AllLogs().find(std::string(c.reason) + "\r\n"), std::string::npos);
        EXPECT_FALSE(fs::exists(dst / "IM2"));
        EXPECT_FALSE(fs::exists(c.map) && c.map != existing);
    }
    EXPECT_EQ(ReadFile(existing), "an earlier run's map");
    EXPECT_FALSE(fs::exists(dir_.path() / "elsewhere.txt"));
}

}  // namespace
