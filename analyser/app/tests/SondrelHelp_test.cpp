// "sondrel --help" (and so its manual page, made from it) lists exactly the switches the command
// line's parser knows: every spelling of one or two letters is put to the parser, and those it
// takes must be the ones the help lists, so neither can drift from the other.
#include "analyser/app/SondrelHelp.h"
#include "analyser/presentation/CCmdProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

TEST(SondrelHelp, ListsTheSwitchesTheParserKnows) {
    std::set<std::string> parsed;
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    std::set<std::string> spellings;
    for (char a : letters) {
        spellings.insert(std::string(1, a));
        for (char b : letters) spellings.insert(std::string{a, b});
    }
    for (const std::string& name : spellings) {
        if (CCmdProcess::SwitchCodeOf(name) != CCmdProcess::SwitchOther) parsed.insert("-" + name);
    }
    std::set<std::string> listed;
    for (const std::string& name : suite::ListedSwitches(sondrel::Help())) {
        if (name != "--help" && name != "--version") listed.insert(name);
    }
    EXPECT_EQ(listed, parsed);
    // The help's own answers are listed too.
    const std::vector<std::string> all = suite::ListedSwitches(sondrel::Help());
    for (const char* own : {"--help", "--version"}) {
        SCOPED_TRACE(own);
        EXPECT_NE(std::find(all.begin(), all.end(), own), all.end());
    }
}

}  // namespace
