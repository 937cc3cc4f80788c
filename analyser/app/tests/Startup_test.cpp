// The program started from another folder with no display: it finds its settings, dictionary
// and DVT SOP definitions beside itself, logs into the current folder and reports in batch mode.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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

}  // namespace
