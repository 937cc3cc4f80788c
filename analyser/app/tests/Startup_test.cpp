// The program started from another folder with no display: it finds its settings, dictionary
// and DVT SOP definitions beside itself, logs into the current folder and reports in batch mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/Oracle.h"

namespace fs = std::filesystem;

namespace {

std::string FromUtf16Ascii(const std::string& bytes) {
    std::string out;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) out.push_back(bytes[i + 1] == 0 ? bytes[i] : '?');
    return out;
}

TEST(SondrelStartup, FindsItsFilesFromAnyFolderAndRunsHeadless) {
    unsetenv("DISPLAY");
    testsupport::TempDir dir;
    const fs::path program = fs::path(SUITE_BINARY_DIR) / "analyser" / "app" / "sondrel";
    const fs::path capture = testsupport::SourceDir() / "analyser/capture/tests/data/assoc/echo.pcap";
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    const auto r = testsupport::Run({program.string(), "-s", "-v", "-et", "-ed", "-i", capture.string(), "-o", "out"});
    fs::current_path(previous);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Every step is echoed in batch mode; nothing was missing at start-up.
    EXPECT_NE(r.out.find("Processing file: " + capture.string()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Finished reading the capture file"), std::string::npos);
    EXPECT_EQ(r.out.find("Read data ERROR"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("SOP Class to DVT Defination map could not be loaded"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("window interface"), std::string::npos);
    // The log file lies in the folder the program was started in.
    EXPECT_NE(testsupport::ReadFile(dir / "Sondrel.log").find("Finished reading the capture file"), std::string::npos);
    // Names come from the dictionary; the block name from the shipped DVT SOP definitions.
    const std::string report = FromUtf16Ascii(testsupport::ReadFile(dir / "out" / "echo.pcap.report.txt"));
    EXPECT_NE(report.find(">>C-ECHO-RQ\tVerification SOP Class ; Implicit VR Little Endian"), std::string::npos) << report;
    const std::string script = testsupport::ReadFile(dir / "out" / "echo.pcap.dvt" / "127.0.0.1_11201.ds");
    EXPECT_NE(script.find("RECEIVE C-ECHO-RQ \"Verification\" (\r\n"), std::string::npos) << script;
}

TEST(SondrelStartup, MistypedSwitchesAndAMissingExportFailInBatchMode) {
    testsupport::TempDir dir;
    const std::string program = (fs::path(SUITE_BINARY_DIR) / "analyser" / "app" / "sondrel").string();
    const std::string capture = (testsupport::SourceDir() / "analyser/capture/tests/data/assoc/echo.pcap").string();
    const std::string out = (dir / "out").string();
    struct Case {
        std::vector<std::string> args;
        std::string message;  // on standard error for a switch, in the echoed log otherwise
    };
    const Case cases[] = {
        {{"-s", "-i", capture, "-o", out, "--et"}, "Unknown switch: --et"},
        {{"-s", "-i", capture, "-o", out, "-ED"}, "Unknown switch: -ED"},
        {{"-s", "-i", capture, "-o", out},
         "Ether Export Text or Export DVT or Export MergeDPM should be specified"},
    };
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const auto r = testsupport::Run(argv);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE((r.err + r.out).find(c.message), std::string::npos) << r.out << r.err;
        if (c.message.starts_with("Unknown")) {
            EXPECT_NE(r.err.find("Batch export: sondrel -s"), std::string::npos);
        }
        EXPECT_FALSE(fs::exists(out));
    }
    fs::current_path(previous);
}

// The program copied into a folder it may not write, run by a user whose home cannot hold a
// configuration folder: the settings shipped beside it are read where they lie; without them
// the run fails and says why.
TEST(SondrelStartup, SettingsReadInPlaceWhenNoCopyCanBeMade) {
    unsetenv("DISPLAY");
    testsupport::TempDir dir;
    const fs::path built = fs::path(SUITE_BINARY_DIR) / "analyser" / "app";
    const fs::path capture = testsupport::SourceDir() / "analyser/capture/tests/data/assoc/echo.pcap";
    fs::copy_file(capture, dir / "echo.pcap");
    fs::permissions(dir.path(), fs::perms::all);
    struct Case {
        const char* name;
        bool shipped;  // settings, dictionary and definitions beside the program
        int expectedExit;
        std::string message;
    };
    const Case cases[] = {
        {"with", true, 0, ""},
        {"without", false, 1, "No data dictionary is named in the settings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path bin = dir / (std::string("bin-") + c.name);
        fs::create_directories(bin);
        fs::copy_file(built / "sondrel", bin / "sondrel");
        if (c.shipped) {
            for (const char* f : {"sondrel.Ini", "DCMDic.Txt", "DVTSOPDef.txt"}) fs::copy_file(built / f, bin / f);
        }
        const fs::path work = dir / (std::string("work-") + c.name);
        fs::create_directories(work);
        fs::permissions(work, fs::perms::all);
        std::vector<std::string> argv{(bin / "sondrel").string(), "-s", "-et", "-i", (dir / "echo.pcap").string(),
                                      "-o", (work / "r.txt").string()};
        // As root every folder is writable: the run goes as an unprivileged user instead.
        if (testsupport::IsRoot()) {
            argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
        } else {
            fs::permissions(bin, fs::perms::owner_read | fs::perms::owner_exec);
        }
        const std::string home = testsupport::IsRoot() ? "/proc/no-home" : (bin / "home").string();
        std::vector<std::string> env{"env", "-u", "XDG_CONFIG_HOME", "HOME=" + home};
        argv.insert(argv.begin(), env.begin(), env.end());
        const fs::path previous = fs::current_path();
        fs::current_path(work);
        const auto r = testsupport::Run(argv);
        fs::current_path(previous);
        fs::permissions(bin, fs::perms::owner_all);
        EXPECT_EQ(r.exitCode, c.expectedExit) << r.out << r.err;
        if (c.shipped) {
            const std::string report = FromUtf16Ascii(testsupport::ReadFile(work / "r.txt"));
            EXPECT_NE(report.find(">>C-ECHO-RQ\tVerification SOP Class ; Implicit VR Little Endian"), std::string::npos)
                << report;
            // The shipped file is left as it was.
            EXPECT_EQ(testsupport::ReadFile(bin / "sondrel.Ini"), testsupport::ReadFile(built / "sondrel.Ini"));
        } else {
            EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out << r.err;
            EXPECT_FALSE(fs::exists(work / "r.txt"));
        }
    }
}

}  // namespace
