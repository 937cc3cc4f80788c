// The analyser's command line: which parameters are switches, which flags they set, and which
// plain parameters become the input and output paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyser/presentation/CCmdProcess.h"

namespace {

struct Expected {
    std::string input;
    std::string output;
    int32_t batch, verbose, text, dvt, mergeDpm;
    std::string fileName;
};

struct Case {
    std::vector<const char*> args;
    Expected expected;
};

TEST(CmdProcessParse, SwitchesFlagsAndPaths) {
    const std::vector<Case> cases = {
        {{"-i", "in.cap", "-o", "out", "-et", "-ed", "-em", "-s", "-v"}, {"in.cap", "out", 1, 1, 1, 1, 1, "in.cap"}},
        // "i", "o" and "ed" are matched with case; "s", "v", "et" and "em" without.
        {{"-I", "a.cap", "-o", "out", "-et"}, {"", "out", 0, 0, 1, 0, 0, "a.cap"}},
        {{"-i", "a.cap", "-O", "out", "-ED", "-Ed", "-ET", "-Em", "-S", "-V"}, {"a.cap", "", 1, 1, 1, 0, 1, "a.cap"}},
        // Absolute paths are plain parameters; "/" names a switch only when one of ours follows it.
        {{"-i", "/data/in.cap", "-o", "/data/out", "/et", "/S"}, {"/data/in.cap", "/data/out", 1, 0, 1, 0, 0, "/data/in.cap"}},
        {{"/i", "/ET", "/o", "/EM", "/s"}, {"", "", 1, 0, 1, 0, 1, ""}},
        {{"/i", "/I", "/o", "/ED/x"}, {"/I", "/ED/x", 0, 0, 0, 0, 0, "/I"}},
        // Only the first plain parameter after -i or -o is a path.
        {{"-i", "a.cap", "b.cap", "-o", "out", "more"}, {"a.cap", "out", 0, 0, 0, 0, 0, "a.cap"}},
        // A switch between -i and its parameter takes the parameter away from it.
        {{"-i", "-s", "a.cap"}, {"", "", 1, 0, 0, 0, 0, "a.cap"}},
        {{"plain", "-i", "x"}, {"x", "", 0, 0, 0, 0, 0, "plain"}},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv{"sondrel"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        CCmdProcess cmd;
        cmd.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        std::string line;
        for (const char* a : c.args) line += std::string(a) + " ";
        SCOPED_TRACE(line);
        EXPECT_EQ(cmd.inputPath, c.expected.input);
        EXPECT_EQ(cmd.outputPath, c.expected.output);
        EXPECT_EQ(cmd.batch, c.expected.batch);
        EXPECT_EQ(cmd.verbose, c.expected.verbose);
        EXPECT_EQ(cmd.exportText, c.expected.text);
        EXPECT_EQ(cmd.exportDvt, c.expected.dvt);
        EXPECT_EQ(cmd.exportMergeDpm, c.expected.mergeDpm);
        EXPECT_EQ(cmd.fileName, c.expected.fileName);
    }
}

TEST(CmdProcessParse, LastSwitchAndPlainCount) {
    CCmdProcess cmd;
    EXPECT_EQ(cmd.lastSwitch, CCmdProcess::SwitchNone);
    EXPECT_EQ(cmd.plainCount, 0);
    cmd.ParseParam("x", true, false);
    EXPECT_EQ(cmd.lastSwitch, CCmdProcess::SwitchOther);
    EXPECT_EQ(cmd.plainCount, -1);
    cmd.ParseParam("a", false, false);
    cmd.ParseParam("b", false, true);
    EXPECT_EQ(cmd.plainCount, 2);
    cmd.ParseParam("o", true, false);
    EXPECT_EQ(cmd.lastSwitch, CCmdProcess::SwitchOutput);
}

}  // namespace
