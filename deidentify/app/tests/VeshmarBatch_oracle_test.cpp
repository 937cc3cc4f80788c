// The batch run through the built program on trees made with DCMTK, checked with dcmdump and
// xmllint. Each test runs a private copy of the program, so its settings, map copies and logs
// are its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "core/IniProfile.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;
using testsupport::CommandResult;
using testsupport::ReadFile;

namespace {

const char* const kIdentifying[] = {"Doe^John", "PID12345", "Welby", "Kildare", "Hidden Secret", "ACC777", "STU42",
                                    "Elsewhere", "1143.900", "Roe^Jim", "Hauptstra", "19620704", "20070315"};

class VeshmarBatch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(testsupport::RequireTool("dcmdump"));
        ASSERT_TRUE(testsupport::RequireTool("dump2dcm"));
        ASSERT_TRUE(testsupport::RequireTool("xmllint"));
        const fs::path built = fs::path(VESHMAR_PROGRAM).parent_path();
        fs::create_directories(dir_.path() / "prog");
        for (const char* f : {"veshmar", "veshmar.Ini", "DCMDic.Txt"}) fs::copy_file(built / f, dir_.path() / "prog" / f);
        program_ = (dir_.path() / "prog" / "veshmar").string();
        ini_ = (dir_.path() / "prog" / "veshmar.Ini").string();
        logs_ = dir_.path() / "logs";
        ASSERT_TRUE(IniWriteString(ini_, "General", "LogFileDict", logs_.string()));
    }

    void MakeTree(const fs::path& out, const std::string& encoding, bool damaged = false) {
        std::vector<std::string> argv = {"bash", (testsupport::SourceDir() / "deidentify/engine/tests/data/make_tree.sh").string(),
                                         out.string(), encoding};
        if (damaged) argv.push_back("damaged");
        const CommandResult r = testsupport::Run(argv);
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

    static std::map<std::string, std::string> Snapshot(const fs::path& root) {
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = ReadFile(e.path());
        }
        return files;
    }

    // dcmdump's text of a file; fails the test on any warning or error.
    static std::string Dump(const fs::path& file, bool verbose = false) {
        std::vector<std::string> argv = {"dcmdump", "-q"};
        if (verbose) argv = {"dcmdump", "-v"};
        argv.push_back(file.string());
        const CommandResult r = testsupport::Run(argv);
        EXPECT_EQ(r.exitCode, 0) << file;
        EXPECT_EQ(r.err, "") << file;
        return r.out;
    }

    // The value column of every line of the tag ("(0010,0010) PN [Patient1]" gives "PN [Patient1]").
    static std::vector<std::string> Values(const std::string& dump, const std::string& tag) {
        std::vector<std::string> out;
        std::istringstream in(dump);
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find("(" + tag + ")");
            if (at == std::string::npos || line.find_first_not_of(' ') != at) continue;
            std::string value = line.substr(at + tag.size() + 3);
            const size_t hash = value.find(" #");
            if (hash != std::string::npos) value = value.substr(0, hash);
            while (!value.empty() && value.back() == ' ') value.pop_back();
            out.push_back(value);
        }
        return out;
    }

    static std::string Value(const std::string& dump, const std::string& tag) {
        const std::vector<std::string> v = Values(dump, tag);
        return v.empty() ? "<absent>" : v.front();
    }

    void CheckOutputFile(const fs::path& source, const fs::path& output) {
        SCOPED_TRACE(output.string());
        ASSERT_TRUE(fs::exists(output));
        const std::string in = Dump(source);
        const std::string out = Dump(output);
        const std::string outBytes = ReadFile(output);
        // Every output has the preamble and "DICM", also that of an input without them.
        EXPECT_TRUE(outBytes.size() > 132 && outBytes.compare(128, 4, "DICM") == 0);
        // Untouched elements as the source had them.
        for (const char* tag : {"0002,0002", "0002,0010", "0008,0005", "0008,0008", "0008,0016", "0008,0030", "0008,0060",
                                "0010,0040", "0020,0011", "0020,0013", "0028,0004", "0028,0010", "6000,0010", "6000,3000",
                                "7fe0,0010", "0008,1150"}) {
            EXPECT_EQ(Values(out, tag), Values(in, tag)) << tag;
        }
        // Deleted anywhere in the data set.
        for (const char* tag : {"0010,0030", "0009,0010", "0009,1001", "0010,1001", "0010,1040", "0008,0080", "0032,1032"}) {
            EXPECT_TRUE(Values(out, tag).empty()) << tag;
            EXPECT_EQ(out.find("(" + std::string(tag) + ")"), std::string::npos) << tag;
        }
        EXPECT_EQ(Value(out, "0010,0010"), "PN [Patient1]");
        EXPECT_EQ(Value(out, "0010,0020"), "LO [ID1]");
        EXPECT_EQ(Value(out, "0008,0090"), "PN [Physician1]");
        EXPECT_EQ(Value(out, "0008,0020"), "DA [20070101]");
        EXPECT_EQ(Value(out, "0008,0050"), "SH [Accession1]");
        EXPECT_EQ(Value(out, "0002,0003"), Value(out, "0008,0018"));
    }

    static void CheckNothingIdentifying(const fs::path& root) {
        for (auto [name, bytes] : Snapshot(root)) {
            for (const char* text : kIdentifying) EXPECT_EQ(bytes.find(text), std::string::npos) << name << ": " << text;
            EXPECT_EQ(bytes.find("Hauptstra\xdf"), std::string::npos) << name;
        }
    }

    // Every non-zero record offset names a record item of the output; every File ID names an
    // output file whose SOP Instance UID the record carries.
    static void CheckDicomDir(const fs::path& root) {
        const std::string dump = Dump(root / "DICOMDIR", true);
        std::set<std::string> items;
        std::smatch m;
        std::string::const_iterator from = dump.cbegin();
        const std::regex offsetLine(R"(#\s+offset=\$(\d+))");
        while (std::regex_search(from, dump.cend(), m, offsetLine)) {
            items.insert(m[1]);
            from = m.suffix().first;
        }
        EXPECT_GE(items.size(), 4u);
        int pointers = 0;
        for (const char* tag : {"0004,1200", "0004,1202", "0004,1400", "0004,1420"}) {
            for (const std::string& v : Values(dump, tag)) {
                ASSERT_EQ(v.compare(0, 3, "up "), 0) << v;
                const std::string n = v.substr(3);
                if (n == "0") continue;
                ++pointers;
                EXPECT_EQ(items.count(n), 1u) << tag << " " << n;
            }
        }
        EXPECT_GE(pointers, 4);
        std::istringstream in(dump);
        std::string fileId;
        int references = 0;
        for (std::string line; std::getline(in, line);) {
            if (line.find("(0004,1500)") != std::string::npos) {
                fileId = line.substr(line.find('[') + 1, line.find(']') - line.find('[') - 1);
            } else if (line.find("(0004,1511)") != std::string::npos && !fileId.empty()) {
                const std::string uid = line.substr(line.find('[') + 1, line.find(']') - line.find('[') - 1);
                std::string path = fileId;
                for (char& c : path) {
                    if (c == '\\') c = '/';
                }
                ASSERT_TRUE(fs::exists(root / path)) << fileId;
                EXPECT_EQ(Value(Dump(root / path), "0008,0018"), "UI [" + uid + "]") << fileId;
                ++references;
                fileId.clear();
            }
        }
        EXPECT_EQ(references, 2);
    }

    testsupport::TempDir dir_;
    std::string program_;
    std::string ini_;
    fs::path logs_;
};

TEST_F(VeshmarBatch, FolderTreeInEveryEncoding) {
    for (const std::string encoding : {"ti", "te", "tb"}) {
        SCOPED_TRACE(encoding);
        const fs::path src = dir_.path() / ("src_" + encoding);
        const fs::path dst = dir_.path() / ("dst_" + encoding);
        MakeTree(src, encoding);
        const auto before = Snapshot(src);
        const CommandResult r = Veshmar({"/T", "folder", "/S", src.string(), "/D", dst.string(), "/C"});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "Anonymized:5, Succeeded:5 with 0 warning(s)\n");
        EXPECT_EQ(Snapshot(src), before);  // the sources are never changed

        // Names: root DICOMDIR 1, IMG1 2, REPORT.xml 3 (IM3.xml), folder SUB 4; in SUB IMG2 1, IMG3 2.
        CheckOutputFile(src / "IMG1", dst / "IM2");
        CheckOutputFile(src / "SUB/IMG2", dst / "SE4/IM1");
        CheckOutputFile(src / "SUB/IMG3", dst / "SE4/IM2");
        // One patient, one study, references that still point at their images.
        const std::string first = Dump(dst / "IM2");
        const std::string second = Dump(dst / "SE4/IM1");
        EXPECT_EQ(Value(first, "0020,000d"), Value(second, "0020,000d"));
        EXPECT_NE(Value(first, "0008,0018"), Value(second, "0008,0018"));
        EXPECT_EQ(Values(first, "0008,1155"), std::vector<std::string>{Value(second, "0008,0018")});
        EXPECT_EQ(Value(second, "0008,0018"), Value(Dump(dst / "SE4/IM2"), "0008,0018"));
        CheckDicomDir(dst);
        CheckNothingIdentifying(dst);

        EXPECT_FALSE(fs::exists(dst / "REPORT.xml"));
        const CommandResult c14n = testsupport::Run({"xmllint", "--c14n", (dst / "IM3.xml").string()});
        EXPECT_EQ(c14n.out,
                  "<report id=\"ID1\">\n"
                  "  <patient name=\"Patient1\">Patient1</patient>\n"
                  "  <referrer>Physician1</referrer>\n"
                  "  <note>Patient1</note>\n"
                  "  <hospital></hospital>\n"
                  "  <address></address>\n"
                  "  <sex>M</sex>\n"
                  "</report>");
    }
    // A second run into a destination that is not empty is refused and writes nothing.
    const fs::path dst = dir_.path() / "dst_te";
    const auto written = Snapshot(dst);
    const CommandResult again = Veshmar({"/T", "folder", "/S", (dir_.path() / "src_te").string(), "/D", dst.string(), "/C"});
    EXPECT_EQ(again.exitCode, 2);
    EXPECT_EQ(again.out, "Failed.\n");
    EXPECT_NE(again.err.find("Dest folder is not null, anonymization canceled."), std::string::npos);
    EXPECT_NE(AllLogs().find("Dest folder is not null, anonymization canceled.\r\n"), std::string::npos);
    EXPECT_EQ(Snapshot(dst), written);
}

TEST_F(VeshmarBatch, DamagedFilesFailAndForeignFilesAreSkipped) {
    const fs::path src = dir_.path() / "src";
    const fs::path dst = dir_.path() / "dst";
    MakeTree(src, "te", true);
    const CommandResult r = Veshmar({"/T", "folder", "/S", src.string(), "/D", dst.string(), "/C"});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, "Anonymized:6, Succeeded:5 with 0 warning(s)\n");
    // NOTES (a text file) is left behind, said so, and counted nowhere; BROKEN, IM1 in SUB (SE5),
    // fails. Neither is written.
    EXPECT_FALSE(fs::exists(dst / "IM3"));
    EXPECT_FALSE(fs::exists(dst / "SE5/IM1"));
    const std::string log = AllLogs();
    EXPECT_NE(log.find("Skipped " + (src / "NOTES").string() + ": neither a DICOM nor an XML file, not copied.\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Anonymize DICOM File: " + (src / "NOTES").string()), std::string::npos);
    // The report beside NOTES is written (a file that is no DICOM file withholds nothing), with
    // its lines in the log.
    EXPECT_NE(log.find("Anonymize XML File: " + (src / "REPORT.xml").string() + "\r\nTo:"), std::string::npos) << log;
    EXPECT_NE(log.find("Anonymize DICOM File: " + (src / "SUB/BROKEN").string() + "\r\nTo:" + (dst / "SE5/IM1").string() +
                       "\r\nFailed to anonymize DICOM File - read. - "),
              std::string::npos);
    CheckNothingIdentifying(dst);
}

// A recorded identity that cannot be replaced (inside a longer word) is a warning, and the run
// ends with a status of its own, neither success nor a failed or refused run.
TEST_F(VeshmarBatch, AnIdentityLeftInAWrittenFileEndsWithItsOwnStatus) {
    const fs::path src = dir_.path() / "src";
    const fs::path dst = dir_.path() / "dst";
    MakeTree(src, "te");
    testsupport::WriteFile(src / "NOTE.xml", "<?xml version=\"1.0\"?>\n<n>Seen with xPID12345x and Doe^John.</n>\n");
    const CommandResult r = Veshmar({"/T", "folder", "/S", src.string(), "/D", dst.string(), "/C"});
    EXPECT_EQ(r.exitCode, 3) << r.out << r.err;
    EXPECT_EQ(r.out, "Anonymized:6, Succeeded:6 with 1 warning(s)\n");
    EXPECT_NE(AllLogs().find("still holds a recorded original value inside a longer text."), std::string::npos);
}

TEST_F(VeshmarBatch, FileModeAndTheSourceAsDestination) {
    const fs::path src = dir_.path() / "src";
    MakeTree(src, "tb");
    const fs::path out = dir_.path() / "out" / "deep" / "one.dcm";
    const CommandResult r = Veshmar({"/T", "file", "/S", (src / "IMG1").string(), "/D", out.string(), "/C"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Anonymized:1, Succeeded:1 with 0 warning(s)\n");
    CheckOutputFile(src / "IMG1", out);
    CheckNothingIdentifying(out.parent_path());

    const std::string original = ReadFile(src / "IMG1");
    const CommandResult same = Veshmar({"/T", "file", "/S", (src / "IMG1").string(), "/D", (src / "IMG1").string(), "/C"});
    EXPECT_EQ(same.exitCode, 2);
    EXPECT_EQ(same.out, "Failed.\n");
    EXPECT_EQ(ReadFile(src / "IMG1"), original);
    const CommandResult folder = Veshmar({"/T", "folder", "/S", src.string(), "/D", src.string() + "/", "/C"});
    EXPECT_EQ(folder.exitCode, 2);
    EXPECT_NE(AllLogs().find("The destination is the source, anonymization canceled.\r\n"), std::string::npos);
}

// The shipped settings name the dictionary beside the program, so a copy of the program
// folder run from another folder loads its own dictionary.
TEST_F(VeshmarBatch, ACopiedProgramFolderLoadsTheDictionaryBesideIt) {
    EXPECT_EQ(IniReadString((fs::path(VESHMAR_PROGRAM).parent_path() / "veshmar.Ini").string(), "General", "DCMDict", ""),
              "./DCMDic.Txt");
    const fs::path src = dir_.path() / "src";
    MakeTree(src, "te");
    const fs::path out = dir_.path() / "out.dcm";
    const CommandResult r = testsupport::Run(
        {"env", "-C", "/", program_, "/T", "file", "/S", (src / "IMG1").string(), "/D", out.string(), "/C"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err.find("Load dicom dictionary failed."), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "Anonymized:1, Succeeded:1 with 0 warning(s)\n");
    CheckOutputFile(src / "IMG1", out);
}

// Without its dictionary the program names the file its settings name, as written and as looked
// for, and not only the database it tried after it.
TEST_F(VeshmarBatch, AMissingDictionaryIsNamedAsTheSettingsNameIt) {
    const fs::path prog = fs::path(program_).parent_path();
    fs::remove(prog / "DCMDic.Txt");
    const CommandResult r = testsupport::Run({"env", "-C", "/", program_, "-h"});
    EXPECT_NE(r.err.find("Error: Load dicom dictionary failed.\n./DCMDic.Txt (" + (prog / "DCMDic.Txt").string() +
                         ") was not found.\n"),
              std::string::npos)
        << r.err;
}

// The database library (and glib with it) is loaded when a dictionary kept in a database is opened,
// not with the program: a run on the text dictionary, or on none at all, never loads it.
TEST_F(VeshmarBatch, TheDatabaseLibraryIsLoadedOnlyForADictionaryInADatabase) {
    const fs::path empty = dir_.path() / "empty";
    fs::create_directories(empty);
    const std::string database = (testsupport::SourceDir() / "core/tests/data/DateTestDatabase.mdb").string();
    const struct {
        const char* what;
        std::string dictionary;  // the DCMDict setting
        bool loaded;
        const char* said;  // in what the program says
    } cases[] = {
        {"the shipped text dictionary", "./DCMDic.Txt", false, "Anonymized:0, Succeeded:0"},
        {"a missing text dictionary, and no database to fall back on", "./None.Txt", false,
         "Could not find file '/DCMDic.mdb'."},
        {"a database without the dictionary's tables", database, true, "Query table RegUID error."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(IniWriteString(ini_, "General", "DCMDict", c.dictionary));
        fs::remove_all(dir_.path() / "out");
        const CommandResult r = testsupport::Run({"env", "-C", "/", "LD_DEBUG=files", program_, "/T", "folder", "/S",
                                                  empty.string(), "/D", (dir_.path() / "out").string(), "/C"});
        EXPECT_EQ(r.err.find("libmdb") != std::string::npos, c.loaded);
        EXPECT_NE((r.out + r.err).find(c.said), std::string::npos) << r.out << r.err;
    }
}

TEST_F(VeshmarBatch, MapExportedByOneProcessGivesTheSamePseudonymsInAnother) {
    const fs::path map = dir_.path() / "map.txt";
    MakeTree(dir_.path() / "a", "te");
    const CommandResult first =
        Veshmar({"/T", "folder", "/S", (dir_.path() / "a").string(), "/D", (dir_.path() / "a_out").string(), "/E",
                 map.string(), "/C"});
    EXPECT_EQ(first.exitCode, 0) << first.err;
    const std::string text = ReadFile(map);
    EXPECT_EQ(text.compare(0, 39, "Tag\tOriginal value\t\t\tAnonymized value\r\n"), 0);
    EXPECT_NE(text.find("\r\n00100010\tDoe^John\t\t\tPatient1\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\n00100020\tPID12345\t\t\tID1\r\n"), std::string::npos);

    // A second tree whose second patient is new: the known one keeps its pseudonyms and UIDs.
    MakeTree(dir_.path() / "b", "ti");
    fs::remove(dir_.path() / "b" / "IMG1");
    fs::remove(dir_.path() / "b" / "DICOMDIR");
    ASSERT_TRUE(IniWriteString(ini_, "General", "KeepMap", "0"));
    const CommandResult second =
        Veshmar({"/T", "folder", "/S", (dir_.path() / "b").string(), "/D", (dir_.path() / "b_out").string(), "/M",
                 map.string(), "/C"});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(IniReadString(ini_, "General", "KeepMap", ""), "1");
    const std::string a = Dump(dir_.path() / "a_out/SE4/IM1");
    const std::string b = Dump(dir_.path() / "b_out/SE2/IM1");
    for (const char* tag : {"0010,0010", "0010,0020", "0008,0018", "0020,000d", "0020,000e", "0002,0003"}) {
        EXPECT_EQ(Value(a, tag), Value(b, tag)) << tag;
    }
    EXPECT_NE(AllLogs().find("Load map succeed, "), std::string::npos);

    // A map file that does not exist is invalid parameters; a wrong header fails the import.
    testsupport::WriteFile(dir_.path() / "bad.txt", "tag\tOriginal value\t\t\tAnonymized value\r\n");
    const CommandResult bad =
        Veshmar({"/T", "folder", "/S", (dir_.path() / "b").string(), "/D", (dir_.path() / "c_out").string(), "/M",
                 (dir_.path() / "bad.txt").string(), "/C"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("Load map failed - incorrect format."), std::string::npos);
}

// Batch runs started together from one program folder: each reads its own source and writes its
// own destination (a run used to read its paths back from the settings file another run had
// written meanwhile), and each has a log of its own. The runs differ by their trees' sizes, so
// each summary says which source was read.
TEST_F(VeshmarBatch, RunsStartedTogetherEachDoTheirOwnWork) {
    MakeTree(dir_.path() / "src0", "te");
    struct Run {
        std::vector<std::string> keep;  // the tree's files this run's source holds
        std::string summary;
        CommandResult result;
    } runs[] = {
        {{"IMG1", "SUB/IMG2", "SUB/IMG3"}, "Anonymized:3, Succeeded:3 with 0 warning(s)\n", {}},
        {{"IMG1"}, "Anonymized:1, Succeeded:1 with 0 warning(s)\n", {}},
        {{"IMG1", "SUB/IMG2"}, "Anonymized:2, Succeeded:2 with 0 warning(s)\n", {}},
        {{"SUB/IMG3"}, "Anonymized:1, Succeeded:1 with 0 warning(s)\n", {}},
    };
    constexpr size_t kRuns = std::size(runs);
    for (size_t i = 0; i < kRuns; ++i) {
        const fs::path src = dir_.path() / ("src" + std::to_string(i + 1));
        for (const std::string& f : runs[i].keep) {
            fs::create_directories((src / f).parent_path());
            fs::copy_file(dir_.path() / "src0" / f, src / f);
        }
    }
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kRuns; ++i) {
        threads.emplace_back([this, i, &runs] {
            const std::string n = std::to_string(i + 1);
            runs[i].result = Veshmar({"/T", "folder", "/S", (dir_.path() / ("src" + n)).string(), "/D",
                                      (dir_.path() / ("dst" + n)).string(), "/C"});
        });
    }
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < kRuns; ++i) {
        SCOPED_TRACE(i + 1);
        EXPECT_EQ(runs[i].result.exitCode, 0) << runs[i].result.err;
        EXPECT_EQ(runs[i].result.out, runs[i].summary);
        size_t written = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir_.path() / ("dst" + std::to_string(i + 1)))) {
            written += e.is_regular_file() ? 1 : 0;
        }
        EXPECT_EQ(written, runs[i].keep.size());
    }
    // One log per run, each with its own summary.
    std::multiset<std::string> summaries;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(logs_, ec)) {
        const std::string text = ReadFile(e.path());
        const size_t at = text.rfind("Anonymized:");
        if (at != std::string::npos) summaries.insert(text.substr(at));
    }
    std::multiset<std::string> expected;
    for (const Run& r : runs) expected.insert(r.summary.substr(0, r.summary.size() - 1) + "\r\n");
    EXPECT_EQ(summaries, expected);
}

// A run log that cannot be written loses the run's record of what was replaced: the run goes on,
// says so, and ends with status 1.
TEST_F(VeshmarBatch, ARunLogThatCannotBeWrittenEndsWithStatusOne) {
    MakeTree(dir_.path() / "a", "te");
    testsupport::WriteFile(dir_.path() / "plain", "a file where the log folder would be");
    ASSERT_TRUE(IniWriteString(ini_, "General", "LogFileDict", (dir_.path() / "plain" / "logs").string()));
    const CommandResult r = Veshmar({"/T", "folder", "/S", (dir_.path() / "a").string(), "/D",
                                     (dir_.path() / "out").string(), "/C"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Anonymized:5, Succeeded:5 with 0 warning(s)\n");
    EXPECT_NE(r.err.find("cannot be written"), std::string::npos) << r.err;
}

// Every value a run generates comes from its run key and what the value stands for: two runs
// under one key write the same bytes and the same map, which keeps the key; any other key, or
// none (a key drawn for the run), gives other UIDs and shifts. The rules below use every kind of
// generated value: numbered UIDs, a UID generated afresh, a date shifted by the patient's shift.
TEST_F(VeshmarBatch, ARunKeyMakesTwoRunsWriteTheSameBytes) {
    MakeTree(dir_.path() / "a", "te");
    ASSERT_TRUE(IniWriteString(ini_, "FIELD_2", "Action", "10"));
    ASSERT_TRUE(IniWriteString(ini_, "FIELD_2", "InitValue", "PATIENT"));
    ASSERT_TRUE(IniWriteString(ini_, "FIELD_19", "Action", "5"));
    const std::string key(64, 'a');
    int run = 0;
    auto deidentify = [&](const std::string& given) {
        const std::string n = std::to_string(++run);
        const fs::path out = dir_.path() / ("out" + n);
        const fs::path map = dir_.path() / ("map" + n + ".txt");
        std::vector<std::string> argv = {"env", "-u", "VESHMAR_RUN_KEY"};
        if (!given.empty()) argv = {"env", "VESHMAR_RUN_KEY=" + given};
        for (const std::string& a : {program_, std::string("/T"), std::string("folder"), std::string("/S"),
                                     (dir_.path() / "a").string(), std::string("/D"), out.string(),
                                     std::string("/E"), map.string(), std::string("/C")}) {
            argv.push_back(a);
        }
        const CommandResult r = testsupport::Run(argv);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return std::make_pair(Snapshot(out), ReadFile(map));
    };
    const auto first = deidentify(key);
    ASSERT_FALSE(first.first.empty());
    EXPECT_NE(first.second.find("\r\nFFFF0002\trun key\t\t\t" + key + "\r\n"), std::string::npos);
    struct Row {
        const char* what;
        std::string key;
        bool same;
    } rows[] = {
        {"the same key", key, true},
        {"the same key in capitals", std::string(64, 'A'), true},
        {"another key", std::string(63, 'a') + "b", false},
        {"no key: one drawn for the run", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto again = deidentify(row.key);
        EXPECT_EQ(again.first == first.first, row.same);
        EXPECT_EQ(again.second == first.second, row.same);
        EXPECT_EQ(again.first.size(), first.first.size());
    }
    // A key that is not the map's refuses the run before anything is written.
    const CommandResult refused = testsupport::Run(
        {"env", "VESHMAR_RUN_KEY=other", program_, "/T", "folder", "/S", (dir_.path() / "a").string(), "/D",
         (dir_.path() / "refused").string(), "/M", (dir_.path() / "map1.txt").string(), "/C"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("The run key VESHMAR_RUN_KEY gives is not the key of the map in use"), std::string::npos)
        << refused.err;
}

// An interrupt (Ctrl+C, or a termination request) cancels a batch run between files; the run
// says so on its output and in its log, and ends with status 1.
TEST_F(VeshmarBatch, AnInterruptCancelsTheRunAndTheRunSaysSo) {
    MakeTree(dir_.path() / "tree", "te");
    const fs::path src = dir_.path() / "many";
    fs::create_directories(src);
    constexpr int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i) fs::copy_file(dir_.path() / "tree" / "IMG1", src / ("F" + std::to_string(i)));
    const fs::path dst = dir_.path() / "dst";
    const std::string output = (dir_.path() / "stdout.txt").string();
    const std::vector<std::string> args = {program_, "/T", "folder", "/S", src.string(), "/D", dst.string(), "/C"};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) dup2(fd, 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // As soon as the first file is written.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code ec;
    while (std::chrono::steady_clock::now() < until && (!fs::exists(dst / "IM1", ec))) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string out = ReadFile(output);
    size_t written = 0;
    for (const auto& e : fs::directory_iterator(dst)) written += e.is_regular_file() ? 1 : 0;
    EXPECT_GE(written, 1u);
    EXPECT_LT(written, static_cast<size_t>(kFiles));
    // The summary says how many of the files collected were written before the cancel.
    const std::string summary = "Cancelled. " + std::to_string(written) + " of " + std::to_string(kFiles) +
                                " collected file(s) written. Anonymized:" + std::to_string(kFiles) +
                                ", Succeeded:" + std::to_string(written) + " ";
    EXPECT_EQ(out.rfind(summary, 0), 0u) << out;
    EXPECT_NE(AllLogs().find(summary), std::string::npos);
}

TEST_F(VeshmarBatch, CommandLineOutcomes) {
    const std::string before = ReadFile(ini_);
    const CommandResult help = Veshmar({"/T", "folder", "-HELP"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage: veshmar"), std::string::npos);
    const CommandResult invalid = Veshmar({"/T", "folder", "/D", "relative/out", "/C"});
    EXPECT_EQ(invalid.exitCode, 2);
    EXPECT_NE(invalid.err.find("Invalid parameters, use -h option to see the help."), std::string::npos);
    EXPECT_EQ(ReadFile(ini_), before);  // nothing of either line was written

    // "/I": the run uses a copy beside the program; the shipped settings stay as they were.
    testsupport::WriteFile(dir_.path() / "tmpl.INI", before);
    ASSERT_TRUE(IniWriteString((dir_.path() / "tmpl.INI").string(), "General", "InitFileName", "X"));
    MakeTree(dir_.path() / "src", "te");
    const CommandResult r = Veshmar({"/I", "\"" + (dir_.path() / "tmpl.INI").string() + "\"/", "/T", "folder", "/S",
                                     (dir_.path() / "src").string(), "/D", (dir_.path() / "out").string(), "/C"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir_.path() / "out" / "X2"));
    EXPECT_TRUE(fs::exists(dir_.path() / "prog" / "veshmar_Import.ini"));
    EXPECT_EQ(ReadFile(ini_), before);  // the command line went into the copy
}

// The windows are a library beside the program, loaded only when a window may show: the program
// itself loads no window library, runs a batch and prints its usage without it, and where it would
// need it says which file it could not load, and why, before anything is written.
TEST_F(VeshmarBatch, OnlyWhatMayShowAWindowNeedsTheWindowLibrary) {
    const CommandResult loaded = testsupport::Run({"env", "LD_TRACE_LOADED_OBJECTS=1", program_});
    EXPECT_EQ(loaded.exitCode, 0) << loaded.err;
    EXPECT_NE(loaded.out.find("libicuuc"), std::string::npos) << loaded.out;
    EXPECT_EQ(loaded.out.find("libQt"), std::string::npos) << loaded.out;
    // Nor the libraries only some runs need, loaded when first used (the JPEG builds, XSLT, ICU's i18n).
    for (const char* lazy : {"libgdcmjpeg", "libxslt", "libicui18n"})
        EXPECT_EQ(loaded.out.find(lazy), std::string::npos) << lazy << "\n" << loaded.out;
    // A library of the list, which has no entry of the program's.
    std::string noEntry;
    std::smatch found;
    if (std::regex_search(loaded.out, found, std::regex(R"(libz\.so\.1 => (/\S+))"))) noEntry = found.str(1);
    ASSERT_FALSE(noEntry.empty()) << loaded.out;

    const fs::path src = dir_.path() / "src";
    MakeTree(src, "te");
    const fs::path out = dir_.path() / "out.dcm";
    const CommandResult batch = testsupport::Run({"env", "QT_QPA_PLATFORM=offscreen", program_, "/T", "file", "/S",
                                                  (src / "IMG1").string(), "/D", out.string(), "/C"});
    EXPECT_EQ(batch.exitCode, 0) << batch.err;
    EXPECT_EQ(batch.out, "Anonymized:1, Succeeded:1 with 0 warning(s)\n");
    CheckOutputFile(src / "IMG1", out);
    const CommandResult usage = testsupport::Run({"env", "QT_QPA_PLATFORM=offscreen", program_, "/?"});
    EXPECT_EQ(usage.exitCode, 0) << usage.err;
    EXPECT_EQ(usage.out.rfind("Usage: veshmar", 0), 0u) << usage.out;

    const std::string settings = ReadFile(ini_);
    const fs::path library = fs::path(program_).parent_path() / "libveshmar_windows.so";
    const std::string cannot = "veshmar: the window library " + library.string() + " cannot be loaded: ";
    const struct {
        const char* content;  // of the library file; nullptr: none there, "": a library without the entry
        std::vector<std::string> args;
        std::string said;  // the start of the message
        const char* why;   // in the message
    } cases[] = {
        {nullptr, {}, cannot, "No such file or directory"},
        {nullptr, {"/T", "folder", "/S", src.string()}, cannot, "No such file or directory"},
        {nullptr, {"/x"}, cannot, "No such file or directory"},
        {"not a library\n", {}, cannot, "libveshmar_windows.so"},
        {"", {}, "veshmar: the window library " + library.string() + " has no entry ", "VeshmarRunWindows"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.content == nullptr ? "none" : c.content) + " " +
                     (c.args.empty() ? std::string("(no arguments)") : c.args.front()));
        fs::remove(library);
        if (c.content != nullptr && *c.content != '\0') testsupport::WriteFile(library, c.content);
        if (c.content != nullptr && *c.content == '\0') fs::copy_file(noEntry, library);
        // The built library in the current folder and on the search path is never taken instead.
        const std::string built = fs::path(VESHMAR_PROGRAM).parent_path().string();
        std::vector<std::string> argv = {"env", "-C", built, "LD_LIBRARY_PATH=" + built, "QT_QPA_PLATFORM=offscreen", program_};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const CommandResult r = testsupport::Run(argv);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(c.said, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(ini_), settings);
    }
}

}  // namespace
