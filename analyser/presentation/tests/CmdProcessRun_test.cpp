// The batch export run in the process: the checks that stop a run before any input is read, the
// output names in file and folder mode, the files it reads and passes over, and its result.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/tests/TcpTestFrames.h"
#include "analyser/presentation/CCmdProcess.h"
#include "analyser/presentation/tests/PresenterTestSupport.h"
#include "core/CDcmDictionary.h"
#include "core/CEventLog.h"
#include "core/DcmVRSource.h"
#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

fs::path AssocCapture(const std::string& name) {
    return testsupport::SourceDir() / "analyser" / "capture" / "tests" / "data" / "assoc" / name;
}
fs::path SampleDicom() { return testsupport::SourceDir() / "samples" / "sample.dcm"; }

// Every file and folder below root, as paths relative to it.
std::set<std::string> Tree(const fs::path& root) {
    std::set<std::string> names;
    if (!fs::exists(root)) return names;
    for (const auto& e : fs::recursive_directory_iterator(root)) names.insert(fs::relative(e.path(), root).string());
    return names;
}

class CmdProcessRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        presenter_test::PrepareBatchExport(dir_.path());
    }

    // Runs the export for the parameters (after the program name); returns its result.
    int32_t RunWith(std::vector<std::string> args) {
        std::vector<const char*> argv{"sondrel"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        CCmdProcess cmd;
        cmd.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        return cmd.Run();
    }
    std::string Log() const { return fs::exists(dir_ / "test.log") ? testsupport::ReadFile(dir_ / "test.log") : ""; }
    std::string P(const std::string& name) const { return (dir_ / name).string(); }

    testsupport::TempDir dir_;
};

TEST_F(CmdProcessRunTest, ChecksStopTheRunBeforeAnyOutput) {
    fs::create_directories(dir_ / "in" / "sub");
    fs::copy_file(AssocCapture("echo.pcap"), dir_ / "in" / "a.cap");
    fs::copy_file(SampleDicom(), dir_ / "in" / "sub" / "b.dcm");
    testsupport::WriteFile(dir_ / "file.txt", "x");
    struct Case {
        std::vector<std::string> args;
        std::string preexisting;  // made below out/ before the run
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"-i", P("in"), "-et"}, "", "Ether input or output is not set"},
        {{"-I", P("in"), "-o", P("out"), "-et"}, "", "Ether input or output is not set"},
        {{"-i", P("in"), "-o", P("out"), "-ED"}, "", "Ether Export Text or Export DVT or Export MergeDPM should be specified"},
        {{"-i", P("missing"), "-o", P("out"), "-et"}, "", "The input should be specified"},
        {{"-i", P("in"), "-o", P("file.txt"), "-et"}, "", "The output should be directory"},
        {{"-i", P("in/a.cap"), "-o", P("file.txt"), "-et"}, "", "The output file already exists"},
        // The second input's report exists: nothing of the first is written either.
        {{"-i", P("in"), "-o", P("out"), "-et", "-em"}, "sub/b.dcm.report.txt",
         "The output file for report text already exists"},
        {{"-i", P("in"), "-o", P("out"), "-em"}, "sub/b.dcm.mergedpm.txt", "The output file for mergeDPM already exists"},
        // A file stands where the second input's DVT folder must be: the first input's folder
        // is not made either.
        {{"-i", P("in"), "-o", P("out"), "-et", "-ed"}, "sub/b.dcm.dvt", "Could not create the output folder for DVT"},
        // ... or where the folder of its outputs must be.
        {{"-i", P("in"), "-o", P("out"), "-em", "-ed"}, "sub", "The output is not valid"},
        // A trailing "/" asks for a folder.
        {{"-i", P("in/a.cap"), "-o", P("file.txt") + "/", "-et"}, "", "The output should be directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        fs::remove_all(dir_ / "out");
        fs::remove(dir_ / "test.log");
        std::set<std::string> before;
        if (!c.preexisting.empty()) {
            fs::create_directories((dir_ / "out" / c.preexisting).parent_path());
            testsupport::WriteFile(dir_ / "out" / c.preexisting, "kept");
            before = Tree(dir_ / "out");
        }
        EXPECT_EQ(RunWith(c.args), 1);
        EXPECT_NE(Log().find(c.message), std::string::npos) << Log();
        EXPECT_EQ(Log().find("Processing file"), std::string::npos);
        EXPECT_EQ(Tree(dir_ / "out"), before);
        EXPECT_EQ(testsupport::ReadFile(dir_ / "file.txt"), "x");
    }
}

TEST_F(CmdProcessRunTest, FileModeNames) {
    const std::string cap = AssocCapture("echo.pcap").string();
    // One export alone: the output is the file itself.
    ASSERT_EQ(RunWith({"-i", cap, "-o", P("r.txt"), "-et"}), 0);
    ASSERT_TRUE(fs::is_regular_file(dir_ / "r.txt"));
    EXPECT_EQ(testsupport::ReadFile(dir_ / "r.txt").substr(0, 2), "\xFF\xFE");
    ASSERT_EQ(RunWith({"-i", cap, "-o", P("m.txt"), "-em"}), 0);
    EXPECT_EQ(testsupport::ReadFile(dir_ / "m.txt").substr(0, 17), "<Begin of file>\r\n");
    // ... unless it ends in "/": then it is a folder that holds the named output.
    ASSERT_EQ(RunWith({"-i", cap, "-o", P("t") + "/", "-et"}), 0);
    EXPECT_EQ(Tree(dir_ / "t"), (std::set<std::string>{"echo.pcap.report.txt"}));

    // Two exports: a folder named after the output, names built from the input's file name.
    ASSERT_EQ(RunWith({"-i", cap, "-o", P("r2.txt"), "-et", "-ed"}), 0);
    EXPECT_EQ(Tree(dir_ / "r2.txt"), (std::set<std::string>{"echo.pcap.report.txt", "echo.pcap.dvt",
                                                              "echo.pcap.dvt/127.0.0.1_11201.ds",
                                                              "echo.pcap.dvt/127.0.0.1_53902.ds"}));

    // DVT alone into a folder that exists: the scripts go straight into it.
    fs::create_directories(dir_ / "dvt");
    ASSERT_EQ(RunWith({"-i", cap, "-o", P("dvt"), "-ed"}), 0);
    EXPECT_EQ(Tree(dir_ / "dvt"), (std::set<std::string>{"127.0.0.1_11201.ds", "127.0.0.1_53902.ds"}));
    // ... and into a folder that does not: it is made, with the input's DVT folder inside.
    ASSERT_EQ(RunWith({"-i", cap, "-o", P("new/dvt"), "-ed"}), 0);
    EXPECT_TRUE(fs::is_regular_file(dir_ / "new" / "dvt" / "echo.pcap.dvt" / "127.0.0.1_11201.ds"));
    // An existing DVT folder that holds scripts of the capture's peers stops the run before
    // anything is written, as an existing report does; the scripts stay as they were.
    const std::string script = testsupport::ReadFile(dir_ / "r2.txt" / "echo.pcap.dvt" / "127.0.0.1_11201.ds");
    EXPECT_EQ(RunWith({"-i", cap, "-o", P("r2.txt"), "-ed", "-em"}), 1);
    EXPECT_NE(Log().find("The output folder for DVT already holds 127.0.0.1_11201.ds, a script of a peer of " + cap),
              std::string::npos)
        << Log();
    EXPECT_FALSE(fs::exists(dir_ / "r2.txt" / "echo.pcap.mergedpm.txt"));
    EXPECT_EQ(testsupport::ReadFile(dir_ / "r2.txt" / "echo.pcap.dvt" / "127.0.0.1_11201.ds"), script);
    // So does a later association's script of a peer ("_2"), in a DVT folder given as the output.
    fs::rename(dir_ / "dvt" / "127.0.0.1_11201.ds", dir_ / "dvt" / "127.0.0.1_11201_2.ds");
    fs::remove(dir_ / "dvt" / "127.0.0.1_53902.ds");
    EXPECT_EQ(RunWith({"-i", cap, "-o", P("dvt"), "-ed"}), 1);
    EXPECT_EQ(Tree(dir_ / "dvt"), (std::set<std::string>{"127.0.0.1_11201_2.ds"}));
    // An existing DVT folder without them is reported and used.
    for (const char* name : {"127.0.0.1_11201.ds", "127.0.0.1_53902.ds"}) fs::remove(dir_ / "r2.txt" / "echo.pcap.dvt" / name);
    fs::create_directories(dir_ / "r2.txt" / "echo.pcap.dvt" / "other");
    testsupport::WriteFile(dir_ / "r2.txt" / "echo.pcap.dvt" / "127.0.0.2_11201.ds", "another peer");
    fs::remove(dir_ / "test.log");
    ASSERT_EQ(RunWith({"-i", cap, "-o", P("r2.txt"), "-ed", "-em"}), 0) << Log();
    EXPECT_TRUE(fs::is_regular_file(dir_ / "r2.txt" / "echo.pcap.mergedpm.txt"));
    EXPECT_TRUE(fs::is_regular_file(dir_ / "r2.txt" / "echo.pcap.dvt" / "127.0.0.1_11201.ds"));
    // Said once, naming the folder and the input.
    const std::string exists = "The output folder for DVT already exists: " + P("r2.txt/echo.pcap.dvt") + " (for " + cap + ")";
    const std::string log = Log();
    EXPECT_NE(log.find(exists), std::string::npos) << log;
    EXPECT_EQ(log.find("The output folder for DVT already exists", log.find(exists) + 1), std::string::npos) << log;
}

// A DVT folder that holds a script of a peer of the capture stops the run whether the peer's
// connection was handed on during the read (a long capture's early connections) or held. KEY:
// the capture's peers are those held after the read and those the watch noted as their
// connections were handed on; each row names a script that one side of the key must find.
TEST_F(CmdProcessRunTest, ScriptsOfPeersHandedOnDuringTheReadStopTheRun) {
    using namespace tcptest;
    // 600 short conversations 10.0.0.1:<3000 + n> -> 10.0.0.2:104, each closed both ways: the
    // early ones are handed on once 4096 frames passed, the last ones are still held.
    std::vector<Bytes> frames;
    for (uint16_t port = 3000; port < 3600; ++port) {
        uint32_t a = 1000;
        uint32_t b = 5000;
        frames.push_back(Frame(kA, kB, port, 104, a - 1, 0, kTcpSyn));
        frames.push_back(Frame(kB, kA, 104, port, b - 1, a, kTcpSyn | kTcpAck));
        frames.push_back(Frame(kA, kB, port, 104, a, b, kTcpAck | kTcpPsh, "x"));
        ++a;
        frames.push_back(Frame(kB, kA, 104, port, b, a, kTcpAck | kTcpPsh, "y"));
        ++b;
        frames.push_back(Frame(kA, kB, port, 104, a++, b, kTcpFin | kTcpAck));
        frames.push_back(Frame(kB, kA, 104, port, b++, a, kTcpFin | kTcpAck));
        frames.push_back(Frame(kA, kB, port, 104, a, b, kTcpAck));
    }
    const std::string cap = P("long.pcap");
    testsupport::WriteFile(cap, PcapOf(frames));
    {  // what the rows rest on: the first conversation is handed on in a read of the batch, the last is not
        TcpConnectionArray connections;
        connections.AllowHandingOn();
        DcmDiagText text;
        ASSERT_EQ(CCaptureReader::ReadCaptureFile(cap, kCapturePcap, 1, 0, true, true, connections, text), 1);
        ASSERT_EQ(connections.size(), 600u);
        EXPECT_TRUE(connections.HandedOn(0));
        EXPECT_FALSE(connections.HandedOn(599));
        connections.FinishedReading();
        FreeConnections(&connections);
    }
    struct Row {
        const char* script;
        bool stops;
    };
    const std::vector<Row> rows = {
        {"10.0.0.1_3000.ds", true},     // handed on
        {"10.0.0.1_3001_2.ds", true},   // handed on, a later association's script
        {"10.0.0.1_3599.ds", true},     // held
        {"10.0.0.2_104_5.ds", true},    // the acceptor of all
        {"10.0.0.1_3600.ds", false},    // no such connection
        {"10.0.0.3_3000.ds", false},    // another address
        {"10.0.0.1_30000.ds", false},   // a port that only begins like one
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        fs::remove_all(dir_ / "dvt");
        fs::remove(dir_ / "test.log");
        fs::create_directories(dir_ / "dvt");
        testsupport::WriteFile(dir_ / "dvt" / row.script, "an earlier run's");
        EXPECT_EQ(RunWith({"-i", cap, "-o", P("dvt"), "-ed"}), 1);
        const bool stopped =
            Log().find(std::string("The output folder for DVT already holds ") + row.script) != std::string::npos;
        EXPECT_EQ(stopped, row.stops) << Log();
        EXPECT_EQ(Tree(dir_ / "dvt"), (std::set<std::string>{row.script}));
    }
}

// Entries that are neither regular files nor folders are each named in the log as skipped, and
// the run ends with 2 (exported with remarks).
TEST_F(CmdProcessRunTest, FolderModeRepeatsTheSubFoldersAndReadsOnlyRegularFiles) {
    // The input folder's name also occurs inside the names below it; it is taken off once.
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    fs::create_directories("d/sub/dd");
    fs::copy_file(AssocCapture("echo.pcap"), "d/x.cap");
    fs::copy_file(SampleDicom(), "d/sub/dd/yd.dcm");
    ASSERT_EQ(mkfifo("d/pipe", 0600), 0);
    fs::create_directory_symlink("..", "d/sub/loop");
    fs::create_symlink("x.cap", "d/link.cap");
    fs::create_symlink("gone.cap", "d/dangling.cap");
    fs::create_symlink("../pipe", "d/sub/pipelink");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", "d/sock");
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    const int32_t result = RunWith({"-v", "-i", "d", "-o", "out", "-et", "-em"});
    close(listener);
    ASSERT_EQ(chdir(testsupport::SourceDir().c_str()), 0);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(Tree(dir_ / "out"), (std::set<std::string>{"link.cap.mergedpm.txt", "link.cap.report.txt",
                                                          "sub", "sub/dd", "sub/dd/yd.dcm.mergedpm.txt",
                                                          "sub/dd/yd.dcm.report.txt", "x.cap.mergedpm.txt",
                                                          "x.cap.report.txt"}));
    // Name order: link.cap, sub/dd/yd.dcm, x.cap.
    const std::string log = Log();
    const size_t link = log.find("Processing file: d/link.cap");
    const size_t dicom = log.find("Processing file: d/sub/dd/yd.dcm");
    const size_t capture = log.find("Processing file: d/x.cap");
    ASSERT_NE(capture, std::string::npos) << log;
    EXPECT_LT(link, dicom);
    EXPECT_LT(dicom, capture);
    for (const char* line : {"Skipped d/pipe: a FIFO, not a regular file",
                             "Skipped d/sock: a socket, not a regular file",
                             "Skipped d/dangling.cap: a link whose target does not exist",
                             "Skipped d/sub/loop: a link to a folder (links to folders are not followed)",
                             "Skipped d/sub/pipelink: a link to a FIFO, not to a regular file"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(log.find("Skipped d/link.cap"), std::string::npos);
    EXPECT_EQ(log.find("Processing file: d/pipe"), std::string::npos);
    EXPECT_EQ(log.find("Processing file: d/sub/loop"), std::string::npos);
    EXPECT_NE(log.find("Trying to read as a DICOM file"), std::string::npos);
    EXPECT_NE(log.find("Finished reading the capture file"), std::string::npos);
}

TEST_F(CmdProcessRunTest, AFailedRunLeavesNoPartialOutputAndARerunIsNotRefused) {
    // The acceptor's script cannot be made (a folder stands at its name): the run ends after the
    // report of the capture was begun.
    const std::string cap = AssocCapture("echo.pcap").string();
    fs::create_directories(dir_ / "out" / "echo.pcap.dvt" / "127.0.0.1_11201.ds");
    EXPECT_EQ(RunWith({"-i", cap, "-o", P("out"), "-et", "-em", "-ed"}), 1);
    EXPECT_NE(Log().find("could not be openned"), std::string::npos) << Log();
    EXPECT_EQ(Tree(dir_ / "out"), (std::set<std::string>{"echo.pcap.dvt", "echo.pcap.dvt/127.0.0.1_11201.ds"}));

    fs::remove(dir_ / "out" / "echo.pcap.dvt" / "127.0.0.1_11201.ds");
    EXPECT_EQ(RunWith({"-i", cap, "-o", P("out"), "-et", "-em", "-ed"}), 0) << Log();
    EXPECT_EQ(Tree(dir_ / "out"), (std::set<std::string>{"echo.pcap.report.txt", "echo.pcap.mergedpm.txt",
                                                          "echo.pcap.dvt", "echo.pcap.dvt/127.0.0.1_11201.ds",
                                                          "echo.pcap.dvt/127.0.0.1_53902.ds"}));
}

TEST_F(CmdProcessRunTest, InputsThatCannotBeReadAreNamedAndFailTheRun) {
    // Errors only, as without -v.
    CEventLog::GetInstance()->Configure((dir_ / "test.log").string(), "Test", 7, 0);
    fs::create_directories(dir_ / "in" / "locked");
    fs::copy_file(SampleDicom(), dir_ / "in" / "good.dcm");
    fs::copy_file(SampleDicom(), dir_ / "in" / "locked" / "hidden.dcm");
    fs::copy_file(SampleDicom(), dir_ / "in" / "secret.dcm");
    fs::permissions(dir_ / "in" / "locked", fs::perms::none);
    fs::permissions(dir_ / "in" / "secret.dcm", fs::perms::none);
    // Root reads everything: the run then goes as an unprivileged user.
    fs::permissions(dir_.path(), fs::perms::all);
    int32_t result = -1;
    if (geteuid() != 0) {
        result = RunWith({"-i", P("in"), "-o", P("out"), "-et"});
    } else {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const bool dropped = setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
            _exit(dropped ? RunWith({"-i", P("in"), "-o", P("out"), "-et"}) : 99);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        result = WEXITSTATUS(status);
    }
    fs::permissions(dir_ / "in" / "locked", fs::perms::owner_all);
    EXPECT_EQ(result, 1);
    EXPECT_NE(Log().find("Could not read the folder " + P("in/locked")), std::string::npos) << Log();
    EXPECT_NE(Log().find("Could not read the file " + P("in/secret.dcm")), std::string::npos) << Log();
    EXPECT_EQ(Tree(dir_ / "out"), (std::set<std::string>{"good.dcm.report.txt"}));
}

TEST_F(CmdProcessRunTest, APipeGivenAsInputIsRefusedAtOnce) {
    ASSERT_EQ(mkfifo(P("pipe").c_str(), 0600), 0);
    EXPECT_EQ(RunWith({"-i", P("pipe"), "-o", P("out"), "-et"}), 1);
    EXPECT_NE(Log().find("The input " + P("pipe") + " is neither a regular file nor a folder"), std::string::npos)
        << Log();
    EXPECT_FALSE(fs::exists(dir_ / "out"));
}

TEST_F(CmdProcessRunTest, InputsThatGiveNothingFailTheRun) {
    fs::create_directories(dir_ / "in");
    testsupport::WriteFile(dir_ / "in" / "empty.dcm", "");
    fs::copy_file(testsupport::SourceDir() / "analyser/capture/tests/data/reassembly/gap.pcap", dir_ / "in" / "plain.pcap");
    fs::copy_file(SampleDicom(), dir_ / "in" / "z.dcm");
    EXPECT_EQ(RunWith({"-i", P("in"), "-o", P("out"), "-et"}), 1);
    // An empty file is neither a capture nor a DICOM file.
    EXPECT_NE(Log().find("neither a capture nor a DICOM file"), std::string::npos);
    EXPECT_NE(Log().find("No captured DICOM contents read"), std::string::npos);
    // Each is named by an error, which the log keeps without -v too.
    EXPECT_NE(Log().find("Could not read " + P("in/empty.dcm") + " as a capture file or a DICOM file"),
              std::string::npos);
    EXPECT_NE(Log().find("No DICOM association found in the capture file " + P("in/plain.pcap")), std::string::npos);
    // The good input after them is exported all the same.
    EXPECT_TRUE(fs::is_regular_file(dir_ / "out" / "z.dcm.report.txt"));
}

// A connection left out is never left out unsaid: one carrying TLS is named (and, when nothing
// else is found, the refusal says so); those on DICOM ports that carry neither PDUs nor TLS are
// counted in one line.
TEST_F(CmdProcessRunTest, ConnectionsNotReadAreNamed) {
    struct Case {
        const char* capture;
        int32_t status;
        std::vector<std::string> lines;
        std::vector<std::string> absent;
    };
    const fs::path tls = testsupport::SourceDir() / "analyser/capture/tests/data/tls";
    const std::string carries = " carries TLS (encrypted): its contents were not read";
    const std::vector<Case> cases = {
        {"tls_echo.pcap", 1,
         {"tls_echo.pcap: The connection 127.0.0.1:", " -> 127.0.0.1:2762" + carries,
          "No DICOM association found in the capture file " + (tls / "tls_echo.pcap").string() + " (1 connection" +
              carries + ")"},
         {"neither"}},
        {"tls_mixed.pcap", 2,
         {" -> 127.0.0.1:2762" + carries,
          "tls_mixed.pcap: 1 connection on DICOM port 104 carries neither DICOM PDUs nor TLS: its contents were not "
          "read"},
         {"No DICOM association found"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capture);
        fs::remove_all(dir_ / "test.log");
        fs::remove_all(dir_ / "out");
        EXPECT_EQ(RunWith({"-i", (tls / c.capture).string(), "-o", P("out/"), "-et"}), c.status);
        const std::string log = Log();
        for (const std::string& line : c.lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        for (const std::string& line : c.absent) EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

// A file is read as what its content is. What is neither a capture nor DICOM fails the run and
// leaves no output; DICOM without a preamble or a ".dcm" name is exported; a capture whose
// records go bad keeps the records before the bad one and says where it went bad.
TEST_F(CmdProcessRunTest, InputsAreReadByTheirContent) {
    const std::string echo = testsupport::ReadFile(AssocCapture("echo.pcap"));
    // Record 19 of echo.pcap (after the release) and record 2 get an absurd length.
    auto absurdRecord = [&echo](size_t recordOffset) {
        std::string damaged = echo;
        damaged.replace(recordOffset + 8, 8, std::string("\x00\xff\xff\xff\x00\xff\xff\xff", 8));
        return damaged;
    };
    std::string noise(5000, '\0');
    uint32_t seed = 12345;
    for (char& c : noise) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 24);
    }
    const std::string pcapng("\x0a\x0d\x0d\x0a\x1c\x00\x00\x00\x4d\x3c\x2b\x1a\x01\x00\x00\x00"
                             "\xff\xff\xff\xff\xff\xff\xff\xff\x1c\x00\x00\x00", 28);
    const fs::path dataSetOnly = testsupport::SourceDir() / "core/tests/data/dataset/el_def_nometa.dcm";
    struct Case {
        const char* name;
        std::string content;
        int32_t result;
        const char* logged;
    };
    const Case cases[] = {
        {"noise.dcm", noise, 1, "neither a capture nor a DICOM file"},
        {"notes.pcap", "This is a text file, not a capture.\n", 1, "neither a capture nor a DICOM file"},
        {"request.cap", "GET /wado?requestType=WADO HTTP/1.1\r\nHost: pacs\r\n\r\n", 1,
         "neither a capture nor a DICOM file"},
        {"next.pcapng", pcapng + std::string(100, '\0'), 1,
         "Capture file damaged after packet 0: pcapng block at offset 28 gives an implausible length of 0"},
        {"second.pcap", absurdRecord(114), 1, "Capture file damaged after packet 1: Record length is implausible"},
        {"late.pcap", absurdRecord(2107), 2, "Capture file damaged after packet 18: Record length is implausible"},
        {"DICOMDIR", testsupport::ReadFile(dataSetOnly), 0, "Trying to read as a DICOM file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir_ / "test.log");
        const fs::path in = dir_ / c.name;
        testsupport::WriteFile(in, c.content);
        const fs::path out = dir_ / (std::string(c.name) + ".txt");
        EXPECT_EQ(RunWith({"-v", "-s", "-et", "-i", in.string(), "-o", out.string()}), c.result) << Log();
        EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
        std::string report;  // the UTF-16LE report's ASCII characters
        if (fs::exists(out))
            for (char ch : testsupport::ReadFile(out)) if (ch != '\0') report += ch;
        if (c.result == 1) {
            EXPECT_FALSE(fs::exists(out));
        } else if (c.result == 2) {
            // The association before the damage is reported in full.
            EXPECT_NE(report.find("A-RELEASE-RP"), std::string::npos) << report.substr(0, 2000);
        } else {
            EXPECT_NE(report.find("(0008,0005)"), std::string::npos) << report.substr(0, 2000);
        }
        // No bytes are passed off as invented elements.
        EXPECT_EQ(report.find("(C3D4,A1B2)"), std::string::npos);
    }
}

// A DICOM file is exported as far as it was read: whole with 0, in part with 2 and a warning
// that names the byte and the element where the reading stopped, not at all with 1 when nothing
// sound was read. A refused input leaves no folder behind, in file mode and in folder mode.
TEST_F(CmdProcessRunTest, DicomFilesAreExportedAsFarAsTheyWereRead) {
    const std::string sample = testsupport::ReadFile(SampleDicom());
    // samples/sample.dcm (2244 bytes) ends with its pixel data, OW of 1536 bytes (dcmdump), whose
    // 12-byte header therefore starts at byte 2244 - 1536 - 12 = 696.
    fs::create_directories(dir_ / "in" / "sub");
    testsupport::WriteFile(dir_ / "in" / "cut.dcm", sample.substr(0, 1500));
    testsupport::WriteFile(dir_ / "in" / "sub" / "junk.dcm", std::string(128, '\0') + "DICM" + std::string(700, '\0'));
    fs::copy_file(SampleDicom(), dir_ / "in" / "whole.dcm");

    EXPECT_EQ(RunWith({"-i", P("in/whole.dcm"), "-o", P("whole"), "-et", "-ed"}), 0) << Log();
    fs::remove(dir_ / "test.log");
    EXPECT_EQ(RunWith({"-i", P("in/cut.dcm"), "-o", P("cut"), "-et", "-ed"}), 2) << Log();
    // The pixel data, cut short, is left out of the 29 elements read.
    EXPECT_NE(Log().find("was read in part: 28 top-level elements kept; the reading stopped at byte 696 in element "
                         "(7FE0,0010)"),
              std::string::npos)
        << Log();
    EXPECT_NE(Log().find("byte 696 in element (7FE0,0010): left out, it was not read whole"), std::string::npos) << Log();
    EXPECT_TRUE(fs::is_regular_file(dir_ / "cut" / "cut.dcm.report.txt"));
    fs::remove(dir_ / "test.log");
    EXPECT_EQ(RunWith({"-i", P("in/sub/junk.dcm"), "-o", P("junk"), "-et", "-ed"}), 1) << Log();
    EXPECT_NE(Log().find("Could not read " + P("in/sub/junk.dcm") + " as a DICOM file: nothing sound was read"),
              std::string::npos)
        << Log();
    EXPECT_FALSE(fs::exists(dir_ / "junk"));

    // Folder mode: the refused input's sub-folder and DVT folder are not made.
    fs::remove(dir_ / "in" / "cut.dcm");
    EXPECT_EQ(RunWith({"-i", P("in"), "-o", P("all"), "-et", "-ed"}), 1) << Log();
    EXPECT_EQ(Tree(dir_ / "all").count("sub"), 0u);
    EXPECT_EQ(Tree(dir_ / "all").count("whole.dcm.report.txt"), 1u);
    EXPECT_EQ(Tree(dir_ / "all").count("whole.dcm.dvt/whole.ds"), 1u);
}

// The value files ("bin*", "B08C*") each script of the folder names; every one must exist.
std::set<std::string> NamedSideFiles(const fs::path& folder, const std::string& script) {
    static const std::regex named("\"((bin|B08C)[0-9A-F]+\\.tmp)\"");
    std::set<std::string> names;
    for (std::sregex_iterator it(script.begin(), script.end(), named), end; it != end; ++it) {
        names.insert((*it)[1].str());
        EXPECT_TRUE(fs::is_regular_file(folder / (*it)[1].str())) << (*it)[1].str();
    }
    return names;
}

TEST_F(CmdProcessRunTest, DvtScriptsOfOneAcceptorAndOfADicomFile) {
    // Four associations to one acceptor, in the order the capture holds them: explicit, implicit,
    // JPEG lossless, RLE. Each keeps a script of its own; the first has the plain name.
    ASSERT_EQ(RunWith({"-v", "-i", AssocCapture("store.pcap").string(), "-o", P("cap"), "-ed"}), 0);
    const fs::path capFolder = dir_ / "cap" / "store.pcap.dvt";
    std::vector<std::string> scripts;
    for (const char* name : {"127.0.0.1_11202.ds", "127.0.0.1_11202_2.ds", "127.0.0.1_11202_3.ds",
                             "127.0.0.1_11202_4.ds"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::is_regular_file(capFolder / name));
        scripts.push_back(testsupport::ReadFile(capFolder / name));
        EXPECT_NE(scripts.back().find("ASSOCIATE-RQ"), std::string::npos);
        EXPECT_EQ(scripts.back().find("ASSOCIATE-RQ"), scripts.back().rfind("ASSOCIATE-RQ"));
        EXPECT_NE(Log().find(capFolder.string() + "/" + name), std::string::npos) << "each later name is logged";
    }
    EXPECT_EQ(scripts[2].find("\"1.2.840.10008.1.2.5\""), std::string::npos);
    EXPECT_NE(scripts[2].find("\"1.2.840.10008.1.2.4.70\""), std::string::npos);
    EXPECT_NE(scripts[3].find("\"1.2.840.10008.1.2.5\""), std::string::npos);
    // Four requestor scripts besides; every value file is named by the script it belongs to.
    std::set<std::string> named;
    size_t requestors = 0;
    for (const auto& e : fs::directory_iterator(capFolder)) {
        const std::string name = e.path().filename().string();
        if (name.ends_with(".ds")) {
            const std::set<std::string> own = NamedSideFiles(capFolder, testsupport::ReadFile(e.path()));
            named.insert(own.begin(), own.end());
            if (!name.starts_with("127.0.0.1_11202")) ++requestors;
        }
    }
    EXPECT_EQ(requestors, 4u);
    for (const auto& e : fs::directory_iterator(capFolder)) {
        const std::string name = e.path().filename().string();
        if (!name.ends_with(".ds")) {
            EXPECT_EQ(named.count(name), 1u) << name << " is named by no script";
        }
    }

    ASSERT_EQ(RunWith({"-i", SampleDicom().string(), "-o", P("dcm"), "-ed", "-em"}), 0);
    const fs::path folder = dir_ / "dcm" / "sample.dcm.dvt";
    const std::string script = testsupport::ReadFile(folder / "sample.ds");
    // Every value file the script names was written beside it.
    EXPECT_GE(NamedSideFiles(folder, script).size(), 1u);
    EXPECT_NE(script.find("(0x00020010, UI, \"1.2.840.10008.1.2.1\")"), std::string::npos);
    EXPECT_EQ(testsupport::ReadFile(dir_ / "dcm" / "sample.dcm.mergedpm.txt").substr(0, 15), "\t * DATA SET\r\n\t");
}

}  // namespace

// Defects met while reading a capture reach the user: the association's report block lists
// them, the log has them as warnings, and the run ends with 2 (exported with remarks). A
// capture of Linux cooked frames reads as its Ethernet II frames do.
TEST_F(CmdProcessRunTest, RemarksReachTheReportTheLogAndTheExitStatus) {
    const fs::path streams = testsupport::SourceDir() / "analyser/capture/tests/data/stream";
    struct Case {
        const char* file;
        int32_t result;
        bool remarks;
    };
    for (const Case& c : {Case{"resegmented.pcap", 0, false}, Case{"dropped.pcap", 2, true},
                          Case{"cooked.pcap", 0, false}}) {
        SCOPED_TRACE(c.file);
        const fs::path out = dir_ / (std::string(c.file) + ".txt");
        fs::remove(dir_ / "test.log");
        EXPECT_EQ(RunWith({"-i", (streams / c.file).string(), "-o", out.string(), "-et"}), c.result);
        std::string report;  // the UTF-16LE report's ASCII characters
        if (fs::exists(out))
            for (char ch : testsupport::ReadFile(out)) if (ch != '\0') report += ch;
        const std::string log = Log();
        EXPECT_EQ(report.find("Extraction remarks:") != std::string::npos, c.remarks);
        EXPECT_EQ(log.find("Remarks while extracting the association") != std::string::npos, c.remarks);
        if (c.remarks) {
            EXPECT_NE(report.find("start pack number"), std::string::npos);
        }
        // Linux cooked frames are read like Ethernet II frames.
        EXPECT_EQ(log.find("The capture holds no Ethernet frames"), std::string::npos);
    }
}

// In a folder run without -v, where no "Processing file" line is logged, every warning names the
// input it is about: two copies of one capture with remarks, a capture whose frames are all in
// MPLS, a DICOM file read in part.
TEST_F(CmdProcessRunTest, EveryWarningOfAFolderRunNamesItsInput) {
    CEventLog::GetInstance()->Configure((dir_ / "test.log").string(), "Test", 7, 0);
    const fs::path data = testsupport::SourceDir() / "analyser/capture/tests/data";
    fs::create_directories(dir_ / "in");
    fs::copy_file(data / "stream/dropped.pcap", dir_ / "in" / "a.pcap");
    fs::copy_file(data / "stream/dropped.pcap", dir_ / "in" / "b.pcap");
    fs::copy_file(data / "linklayer/mpls.pcap", dir_ / "in" / "c.pcap");
    const std::string dicom = testsupport::ReadFile(SampleDicom());
    testsupport::WriteFile(dir_ / "in" / "d.dcm", dicom.substr(0, dicom.size() - 7));  // cut inside its last value
    EXPECT_EQ(RunWith({"-i", P("in"), "-o", P("out"), "-et"}), 1);  // c.pcap holds no association
    const std::string log = Log();
    size_t warnings = 0;
    for (size_t at = log.find("Type_Warning\t"); at != std::string::npos; at = log.find("Type_Warning\t", at + 1)) {
        ++warnings;
        const std::string message = log.substr(at + 13, log.find('\n', at) - at - 13);
        const char* const inputs[] = {"a.pcap", "b.pcap", "c.pcap", "d.dcm"};
        const bool named = std::any_of(std::begin(inputs), std::end(inputs),
                                       [&](const char* name) { return message.rfind(P("in") + "/" + name, 0) == 0; });
        EXPECT_TRUE(named) << message;
    }
    EXPECT_GE(warnings, 4u) << log;
    for (const char* name : {"a.pcap", "b.pcap"})
        EXPECT_NE(log.find(P("in") + "/" + name + ": Remarks while extracting the association"), std::string::npos) << log;
    EXPECT_NE(log.find(P("in") + "/c.pcap: 64 packets, the first packet 1, carry MPLS"), std::string::npos) << log;
    EXPECT_EQ(log.find("Processing file"), std::string::npos);
}

namespace {

// Offsets of the records of a little-endian pcap file whose record headers have the given size.
std::vector<size_t> PcapRecordOffsets(const std::string& b, size_t header) {
    std::vector<size_t> at;
    auto le32 = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<uint8_t>(b[i]) | (static_cast<uint8_t>(b[i + 1]) << 8) |
                                     (static_cast<uint8_t>(b[i + 2]) << 16) | (static_cast<uint32_t>(static_cast<uint8_t>(b[i + 3])) << 24));
    };
    for (size_t pos = 24; pos + header <= b.size(); pos += header + le32(pos + 8)) at.push_back(pos);
    return at;
}

}  // namespace

// A capture whose records go bad part way is exported from the records before the bad one, with
// a warning and 2; a capture in a pcap flavour that is not read is refused by name, with 1 and
// nothing written.
TEST_F(CmdProcessRunTest, DamagedCapturesWarnAndUnreadFlavoursFail) {
    const fs::path fixtures = testsupport::SourceDir() / "analyser/capture/tests/data/capture";
    // The modified layout of RedHat 6.1 with record 10's length damaged.
    std::string damaged = testsupport::ReadFile(fixtures / "capture.rh6_1pcap");
    const size_t tenth = PcapRecordOffsets(damaged, 24).at(9);
    damaged.replace(tenth + 8, 4, "\xff\xff\xff\x7f");
    // Nokia's flavour: 4 bytes more behind every standard record header.
    const std::string pcap = testsupport::ReadFile(fixtures / "capture.pcap");
    std::string nokia = pcap.substr(0, 24);
    const std::vector<size_t> records = PcapRecordOffsets(pcap, 16);
    for (size_t i = 0; i < records.size(); ++i) {
        const size_t end = i + 1 < records.size() ? records[i + 1] : pcap.size();
        nokia += pcap.substr(records[i], 16) + std::string(4, '\0') + pcap.substr(records[i] + 16, end - records[i] - 16);
    }
    struct Case {
        const char* file;
        const std::string* bytes;
        int32_t result;
        const char* logged;
    };
    for (const Case& c : {Case{"damaged.pcap", &damaged, 2, "Capture file damaged after packet 9: "},
                          Case{"nokia.pcap", &nokia, 1, "The capture is in Nokia's pcap flavour"}}) {
        SCOPED_TRACE(c.file);
        fs::remove(dir_ / "test.log");
        testsupport::WriteFile(dir_ / c.file, *c.bytes);
        const fs::path out = dir_ / (std::string(c.file) + ".txt");
        EXPECT_EQ(RunWith({"-i", P(c.file), "-o", out.string(), "-et"}), c.result);
        EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
        EXPECT_EQ(fs::exists(out), c.result == 2);
        EXPECT_EQ(Log().find("The capture holds no Ethernet frames"), std::string::npos) << Log();
    }
}

// Captures past the size at which a libpcap header reads as a data set element (its version
// field as the length, 262,154 bytes) are read as captures, or refused as captures, never
// exported as DICOM.
TEST_F(CmdProcessRunTest, LargeCapturesAreNeverTakenForDicomFiles) {
    const fs::path fixtures = testsupport::SourceDir() / "analyser/capture/tests/data/capture";
    const std::string pcap = testsupport::ReadFile(fixtures / "capture.pcap");
    const size_t large = 8 + 0x00040002 + 8;
    std::string repeated = pcap;
    while (repeated.size() <= large) repeated += pcap.substr(24);
    std::string nokia = repeated.substr(0, 24);
    const std::vector<size_t> records = PcapRecordOffsets(repeated, 16);
    for (size_t i = 0; i < records.size(); ++i) {
        const size_t end = i + 1 < records.size() ? records[i + 1] : repeated.size();
        nokia += repeated.substr(records[i], 16) + std::string(4, '\0') +
                 repeated.substr(records[i] + 16, end - records[i] - 16);
    }
    std::string damagedFirst = repeated;
    damagedFirst.replace(24 + 8, 8, std::string("\x00\xff\xff\xff\x00\xff\xff\xff", 8));
    // Plain text under a capture's name: neither, whatever its size.
    const std::string readme = testsupport::ReadFile(testsupport::SourceDir() / "README.md");
    std::string text;
    while (text.size() <= large) text += readme;
    struct Case {
        const char* file;
        std::string bytes;
        int32_t result;
        const char* logged;
    };
    const Case cases[] = {
        {"nokia.pcap", nokia, 1, "The capture is in Nokia's pcap flavour"},
        {"first.pcap", damagedFirst, 1, "Could not read the capture file"},
        {"text.pcap", text, 1, "neither a capture nor a DICOM file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_GT(c.bytes.size(), large);
        fs::remove(dir_ / "test.log");
        testsupport::WriteFile(dir_ / c.file, c.bytes);
        const fs::path out = dir_ / (std::string(c.file) + ".txt");
        EXPECT_EQ(RunWith({"-v", "-i", P(c.file), "-o", out.string(), "-et"}), c.result);
        EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
        EXPECT_EQ(Log().find("Trying to read as a DICOM file"), std::string::npos) << Log();
        EXPECT_FALSE(fs::exists(out));
    }
}

// Associations whose first frames were lost keep their roles and say what is missing (2);
// associations over IPv6 are reported as those over IPv4, their addresses in IPv6's text form.
TEST_F(CmdProcessRunTest, LostStartsAndIpv6AssociationsAreReported) {
    const std::string echo = testsupport::ReadFile(AssocCapture("echo.pcap"));
    const std::vector<size_t> records = PcapRecordOffsets(echo, 16);
    // echo.pcap without frames first to last (from 1): the A-ASSOCIATE-RQ is frame 4.
    auto without = [&](size_t first, size_t last) {
        return echo.substr(0, records.at(first - 1)) + echo.substr(records.at(last));
    };
    struct Case {
        const char* file;
        std::string bytes;
        int32_t result;
        std::vector<std::string> reported;
    };
    const Case cases[] = {
        {"rq_lost.pcap", without(4, 4), 2,
         {"211 bytes were not captured", "The A-ASSOCIATE-RQ was not captured",
          "127.0.0.1:53902 << A-ASSOCIATE-AC << 127.0.0.1:11201", "127.0.0.1:53902>>C-ECHO-RQ"}},
        {"start_lost.pcap", without(1, 5), 2,
         {"The A-ASSOCIATE-RQ was not captured", "127.0.0.1:53902 << A-ASSOCIATE-AC << 127.0.0.1:11201",
          "127.0.0.1:53902>>C-ECHO-RQ"}},
        {"ipv6.pcap", testsupport::ReadFile(AssocCapture("ipv6.pcap")), 0,
         {" >> A-ASSOCIATE-RQ >> [::1]:11221", "[::1]:11221", "127.0.0.1:11223"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove(dir_ / "test.log");
        testsupport::WriteFile(dir_ / c.file, c.bytes);
        const fs::path out = dir_ / (std::string(c.file) + ".txt");
        EXPECT_EQ(RunWith({"-i", P(c.file), "-o", out.string(), "-et"}), c.result) << Log();
        std::string report;  // the UTF-16LE report's ASCII characters
        if (fs::exists(out))
            for (char ch : testsupport::ReadFile(out)) if (ch != '\0') report += ch;
        for (const std::string& text : c.reported) EXPECT_NE(report.find(text), std::string::npos) << text << "\n" << report;
        EXPECT_EQ(report.find("UNKNOWN_SE"), std::string::npos);
        EXPECT_EQ(report.find("<< A-ASSOCIATE-RQ"), std::string::npos);
    }
}

// What real networks add to a clean recording, in the batch: keep-alives change nothing (0);
// a reused port pair gives an association, a block and a DVT script per connection; held-back
// frames keep the order the peers sent in; retransmitted bytes that differ and an association
// caught inside are remarked (2), the latter with its roles from its commands.
TEST_F(CmdProcessRunTest, NetworkRealitiesAreReportedAsSent) {
    auto tcpCapture = [](const char* name) {
        return (testsupport::SourceDir() / "analyser/capture/tests/data/tcp" / name).string();
    };
    struct Case {
        const char* file;
        int32_t result;
        std::vector<std::string> reported;  // in this order
        std::set<std::string> scripts;
    };
    const Case cases[] = {
        {"keepalive.pcap", 0, {"(7FE0,0010)"}, {"10.1.0.1_50101.ds", "10.1.0.2_11301.ds"}},
        {"port_reuse.pcap",
         0,
         {"(4: ", "A-RELEASE-RP", "(16: ", "A-RELEASE-RP", "(28: ", "A-RELEASE-RP"},
         {"10.1.0.1_50103.ds", "10.1.0.1_50103_2.ds", "10.1.0.1_50103_3.ds", "10.1.0.2_11303.ds", "10.1.0.2_11303_2.ds",
          "10.1.0.2_11303_3.ds"}},
        {"held_back.pcap",
         0,
         {"A-ASSOCIATE-RQ", "A-ASSOCIATE-AC", "C-ECHO-RQ\tVerification SOP Class ; Implicit VR Little Endian", "C-ECHO-RSP",
          "A-RELEASE-RQ", "A-RELEASE-RP"},
         {"10.1.0.1_50104.ds", "10.1.0.2_11304.ds"}},
        {"retransmit.pcap", 2, {"Bytes of pack number 6 were captured again with other values; the first copy is kept."},
         {"10.1.0.1_50102.ds", "10.1.0.2_11302.ds"}},
        {"mid_start.pcap",
         2,
         {"10.1.0.1:50105<<C-FIND-RSP", "10.1.0.1:50105>>C-ECHO-RQ", "10.1.0.1:50105 >> A-RELEASE-RQ >> 10.1.0.2:11305",
          "The start of the association was not captured"},
         {"10.1.0.1_50105.ds", "10.1.0.2_11305.ds"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path out = dir_ / (std::string(c.file) + ".out");
        EXPECT_EQ(RunWith({"-i", tcpCapture(c.file), "-o", out.string(), "-et", "-ed"}), c.result) << Log();
        std::string report;  // the UTF-16LE report's ASCII characters
        for (char ch : testsupport::ReadFile(out / (std::string(c.file) + ".report.txt"))) if (ch != '\0') report += ch;
        size_t at = 0;
        for (const std::string& text : c.reported) {
            at = report.find(text, at);
            ASSERT_NE(at, std::string::npos) << text << "\n" << report;
        }
        std::set<std::string> scripts;
        for (const auto& e : fs::directory_iterator(out / (std::string(c.file) + ".dvt")))
            if (e.path().extension() == ".ds") scripts.insert(e.path().filename().string());
        EXPECT_EQ(scripts, c.scripts);
    }
    // The DVT script waits for the A-ASSOCIATE-AC before it sends the C-ECHO-RQ.
    const std::string script = testsupport::ReadFile(dir_ / "held_back.pcap.out" / "held_back.pcap.dvt" / "10.1.0.1_50104.ds");
    EXPECT_LT(script.find("RECEIVE ASSOCIATE-AC"), script.find("SEND C-ECHO-RQ"));
    EXPECT_LT(script.find("SEND RELEASE-RQ"), script.find("RECEIVE RELEASE-RP"));
}

namespace {

// One capture of the associations of several fixture captures (their endpoints all differ):
// the first file's header, then every file's records in turn.
std::string JoinedCapture(const std::vector<fs::path>& files) {
    std::string joined;
    for (const fs::path& file : files) {
        const std::string bytes = testsupport::ReadFile(file);
        if (bytes.size() < 24) continue;
        joined += joined.empty() ? bytes : bytes.substr(24);
    }
    return joined;
}

// The messages of a log, in order, without the times and thread numbers they were logged with.
std::vector<std::string> LoggedTexts(const std::string& log) {
    std::vector<std::string> texts;
    size_t at = 0;
    while ((at = log.find("\tDate: ", at)) != std::string::npos) {
        const size_t end = log.find('\n', at);
        const std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
        const size_t type = line.find("\tType_");
        texts.push_back(type == std::string::npos ? line : line.substr(type));
        at = end == std::string::npos ? log.size() : end;
    }
    return texts;
}

}  // namespace

// Associations are extracted on several threads: the report, the MergeDPM text, the DVT scripts,
// the log and the result are those of one thread, with remarks, text in another character set,
// and a run that stops at an association whose script cannot be made.
TEST_F(CmdProcessRunTest, TheOutputsAreThoseOfOneThreadOnAnyNumberOfThreads) {
    std::vector<fs::path> parts;
    for (const char* name : {"aborted.pcap", "echo.pcap", "find.pcap", "ipv6.pcap", "japanese.pcap", "parallel.pcap",
                             "refused.pcap", "sr.pcap", "store.pcap", "store_be.pcap", "store_deflate.pcap"}) {
        parts.push_back(AssocCapture(name));
    }
    // An association with a lost segment: its block and the log list remarks.
    parts.insert(parts.begin() + 3, testsupport::SourceDir() / "analyser/capture/tests/data/stream/dropped.pcap");
    testsupport::WriteFile(dir_ / "many.pcap", JoinedCapture(parts));

    // Value files of DVT scripts get random names: the scripts are compared with the names left
    // out, the value files by their contents.
    const std::regex valueFile("[0-9A-Za-z]+\\.tmp");
    struct Outcome {
        int32_t result = 0;
        std::set<std::string> tree;
        std::map<std::string, std::string> files;
        std::multiset<std::string> values;
        std::vector<std::string> log;
    };
    const auto run = [&](const char* threads, const std::vector<std::string>& exports, bool blocked) {
        setenv("SONDREL_THREADS", threads, 1);
        fs::remove_all(dir_ / "out");
        fs::remove(dir_ / "test.log");
        if (blocked) fs::create_directories(dir_ / "out" / "many.pcap.dvt" / "127.0.0.1_11207.ds");
        std::vector<std::string> args = {"-i", P("many.pcap"), "-o", P("out") + "/"};
        args.insert(args.end(), exports.begin(), exports.end());
        Outcome o;
        o.result = RunWith(args);
        for (const std::string& name : Tree(dir_ / "out")) {
            const bool value = std::regex_search(name, valueFile);
            if (!value) o.tree.insert(name);
            if (!fs::is_regular_file(dir_ / "out" / name)) continue;
            const std::string bytes = testsupport::ReadFile(dir_ / "out" / name);
            if (value) {
                o.values.insert(bytes);
            } else {
                o.files[name] = std::regex_replace(bytes, valueFile, "value.tmp");
            }
        }
        o.log = LoggedTexts(Log());
        unsetenv("SONDREL_THREADS");
        return o;
    };

    const Outcome whole = run("1", {"-et", "-em", "-ed"}, false);
    ASSERT_EQ(whole.result, 2) << Log();  // the remarks
    std::string report;  // the UTF-16LE report's ASCII characters
    for (char ch : whole.files.at("many.pcap.report.txt")) if (ch != '\0') report += ch;
    size_t associations = 0;
    for (size_t at = 0; (at = report.find("A-ASSOCIATE-RQ", at)) != std::string::npos; ++at) ++associations;
    EXPECT_GE(associations, 16u);
    EXPECT_NE(report.find("Extraction remarks:"), std::string::npos);
    EXPECT_EQ(whole.files.at("many.pcap.report.txt").substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(whole.files.at("many.pcap.report.txt").find("\xFF\xFE", 2) % 2, 1u) << "no second mark";
    const Outcome stopped = run("1", {"-et", "-em", "-ed"}, true);
    ASSERT_EQ(stopped.result, 1);
    EXPECT_FALSE(stopped.files.contains("many.pcap.report.txt"));
    const Outcome reportOnly = run("1", {"-et"}, false);

    for (const char* threads : {"2", "3", "8"}) {
        SCOPED_TRACE(threads);
        const Outcome w = run(threads, {"-et", "-em", "-ed"}, false);
        EXPECT_EQ(w.result, whole.result);
        EXPECT_EQ(w.tree, whole.tree);
        for (const auto& [name, bytes] : whole.files) EXPECT_TRUE(w.files.at(name) == bytes) << name;
        EXPECT_TRUE(w.values == whole.values);
        EXPECT_EQ(w.log, whole.log);
        const Outcome s = run(threads, {"-et", "-em", "-ed"}, true);
        EXPECT_EQ(s.result, stopped.result);
        EXPECT_EQ(s.tree, stopped.tree);
        EXPECT_TRUE(s.files == stopped.files);
        EXPECT_EQ(s.log, stopped.log);
        const Outcome r = run(threads, {"-et"}, false);
        EXPECT_TRUE(r.files == reportOnly.files);
        EXPECT_EQ(r.log, reportOnly.log);
    }
}

// Tagged, cooked, pcapng and gzip-compressed forms of one recording (data/linklayer) export what
// the recording's Ethernet II libpcap file exports, byte for byte (the DVT value files' names
// aside); what is cut ends with 2, what is not read is refused by name with 1.
TEST_F(CmdProcessRunTest, LinkLayersAndCaptureFileKindsExportLikeTheirEthernetRecording) {
    const fs::path data = testsupport::SourceDir() / "analyser/capture/tests/data/linklayer";
    // Every output file of a run, the value file names in the DVT scripts left out.
    auto exported = [&](const std::string& file, int32_t& result) {
        const fs::path out = dir_ / (file + ".out");
        fs::create_directories(out);
        fs::remove(dir_ / "test.log");
        result = RunWith({"-s", "-et", "-ed", "-em", "-i", (data / file).string(), "-o", out.string()});
        std::map<std::string, std::string> files;
        for (const auto& e : fs::recursive_directory_iterator(out)) {
            if (!e.is_regular_file()) continue;
            std::string name = fs::relative(e.path(), out).string();
            const size_t at = name.find(file);
            if (at != std::string::npos) name.replace(at, file.size(), "CAPTURE");
            std::string bytes = testsupport::ReadFile(e.path());
            if (name.ends_with(".tmp")) {
                name = "value " + std::to_string(std::hash<std::string>{}(bytes));
            } else if (name.ends_with(".ds")) {
                bytes = std::regex_replace(bytes, std::regex("\"[0-9A-Za-z]+\\.tmp\""), "\"VALUE\"");
            }
            files[name] = bytes;
        }
        return files;
    };
    int32_t result = -1;
    const auto reference = exported("eth.pcap", result);
    ASSERT_EQ(result, 0) << Log();
    ASSERT_GE(reference.size(), 5u);
    for (const char* file : {"vlan.pcap", "qinq.pcap", "vlan_mixed.pcap", "sll.pcap", "sll2.pcap", "editcap.pcapng",
                             "multi.pcapng", "eth.pcap.gz", "multi.pcapng.gz"}) {
        SCOPED_TRACE(file);
        const auto files = exported(file, result);
        EXPECT_EQ(result, 0) << Log();
        EXPECT_TRUE(files == reference);
    }
    struct Case {
        const char* file;
        int32_t result;
        const char* logged;
    };
    for (const Case& c : {Case{"cut.pcapng", 2, "pcapng block at offset 24952 is cut short"},
                          Case{"cut.pcap.gz", 2, "The gzip-compressed capture ends inside its stream"},
                          Case{"frag4_missing.pcap", 2, "1 fragmented IP datagrams were not captured whole"},
                          Case{"linktype105.pcap", 1, "Link type 105 is not read"},
                          Case{"version2.pcapng", 1, "pcapng block at offset 0: a section of version 2.0, which is not read"}}) {
        SCOPED_TRACE(c.file);
        const auto files = exported(c.file, result);
        EXPECT_EQ(result, c.result);
        EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
        EXPECT_EQ(files.empty(), c.result == 1);
    }
}
