// "veshmar --help" (and so its manual page, made from it) lists exactly the switches the command
// line's parser knows: every spelling of up to two letters after "/" or "-" is put to the parser
// alone, and those it does not ignore must be the ones the help lists (switches are matched
// without case), so neither can drift from the other.
#include "deidentify/app/VeshmarHelp.h"
#include "deidentify/engine/run/CommandLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

namespace {

std::string Folded(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

TEST(VeshmarHelp, ListsTheSwitchesTheParserKnows) {
    const CommandLine ignored = ParseCommandLine({"/unknown"});
    std::set<std::string> names = {"help", "step", "shard", "run"};
    const std::string letters = "abcdefghijklmnopqrstuvwxyz?";
    for (char a : letters) {
        names.insert(std::string(1, a));
        for (char b : letters) names.insert(std::string{a, b});
    }
    std::set<std::string> parsed;
    for (const std::string& name : names) {
        for (const char* sign : {"/", "-"}) {
            const CommandLine line = ParseCommandLine({sign + name});
            if (line.outcome != ignored.outcome || !line.writes.empty()) parsed.insert(sign + name);
        }
    }
    std::set<std::string> listed;
    for (const std::string& name : suite::ListedSwitches(VeshmarHelp())) {
        if (name != "--help" && name != "--version") listed.insert(Folded(name));
    }
    EXPECT_EQ(listed, parsed);
}

}  // namespace
