// The --help and --version answers: their layout (which tools/help2roff.py reads back into a
// manual page), the switches an Options section lists, and which arguments are answered.
#include "core/ProgramHelp.h"
#include "core/SuiteVersion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each entry exercises one layout case: a switch with an argument, three spellings in one term,
// and a term wider than its column with a text that must wrap. The second section holds a term
// that is no switch.
const suite::ProgramHelp kHelp{
    "prog",
    "do a thing",
    {"-a FILE", "--help | --version"},
    "A description.",
    {{"Options",
      {{"-a FILE", "the file"},
       {"-h, /h, -?", "the short help"},
       {"--a-switch-far-too-long-for-its-column", "a text wrapped "
                                                  "over more than one line because it goes on and on and on "
                                                  "until it passes the hundredth column of the terminal"}}},
     {"Exit status", {{"0", "done"}}}}};

TEST(ProgramHelp, TheTextKeepsTheLayoutTheManualPageIsMadeFrom) {
    const std::string text = suite::HelpText(kHelp);
    // Searching back from position 0 makes this a prefix check. Texts start at column 24: two
    // blanks, the 7 characters of "-a FILE" and 15 blanks of padding.
    EXPECT_EQ(text.rfind("prog - do a thing\n\nUsage: prog -a FILE\n       prog --help | --version\n\nA description.\n"
                         "\nOptions:\n  -a FILE               the file\n",
                         0),
              0u)
        << text;
    // A long term stands on its own line; a long text wraps under its column.
    EXPECT_NE(text.find("  --a-switch-far-too-long-for-its-column\n                        a text wrapped"),
              std::string::npos)
        << text;
    // The length is measured without the line break.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        EXPECT_LE(end - start, 100u) << text.substr(start, end - start);
    }
    EXPECT_NE(text.find("\nExit status:\n  0                     done\n"), std::string::npos) << text;
    // Only the Options section counts, so "0" is absent; "-a FILE" loses its argument and "-h, /h,
    // -?" becomes three switches, in the order written.
    EXPECT_EQ(suite::ListedSwitches(kHelp),
              (std::vector<std::string>{"-a", "-h", "/h", "-?", "--a-switch-far-too-long-for-its-column"}));
}

TEST(ProgramHelp, OnlyHelpAndVersionAreAnswered) {
    struct Row {
        std::vector<const char*> args;
        bool answered;
        std::string out;
    };
    const std::string version = std::string("prog (dicomsuite) ") + suite::SuiteVersion() + "\ncommit " +
                                suite::SuiteCommit() + "\n";
    // The match is on the whole argument, at any position after the program name. When both
    // switches are given, the first one decides, so "--version --help" prints the version.
    const Row rows[] = {
        {{"prog", "--help"}, true, suite::HelpText(kHelp)},
        {{"prog", "-a", "x", "--version"}, true, version},
        {{"prog", "--version", "--help"}, true, version},
        {{"prog", "-help"}, false, ""},
        {{"prog", "--helpme"}, false, ""},
        {{"prog"}, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args.back());
        testing::internal::CaptureStdout();
        const std::optional<int> status =
            suite::AnswerHelpOrVersion(kHelp, static_cast<int>(row.args.size()), row.args.data());
        // Capturing ends here, before any other check can print. An unanswered call must have
        // written nothing.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.out);
        EXPECT_EQ(status.has_value(), row.answered);
        if (status) {
            EXPECT_EQ(*status, 0);
        }
    }
}

}  // namespace
