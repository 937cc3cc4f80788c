// The --help and --version answers of the suite's programs, built from one description per
// program. The same text is the source of each program's manual page (tools/help2roff.py turns
// it into roff at build time), so the two cannot say different things.
//
// The text's layout is what the converter reads: the first line "<program> - <summary>", then
// "Usage:" lines, a paragraph of description, and sections ("Options:", "Exit status:",
// "Environment:", "Files:") whose entries are "  <term>  <text>", the term and the text separated
// by two spaces or more, continuation lines indented deeper.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace suite {

struct HelpEntry {
    std::string term;  // a switch with its argument ("-i <input>"), a status, a variable, a path
    std::string text;
};

struct HelpSection {
    std::string title;  // "Options", "Exit status", ...
    std::vector<HelpEntry> entries;
};

struct ProgramHelp {
    std::string program;                // "sondrel"
    std::string summary;                // one line
    std::vector<std::string> usage;     // each a synopsis after the program's name
    std::string description;            // a paragraph
    std::vector<HelpSection> sections;  // "Options" first
};

// The whole --help text.
std::string HelpText(const ProgramHelp& help);
// "<program> (dicomsuite) <version>\ncommit <commit>\n".
std::string VersionText(const std::string& program);
// The switches an "Options" section lists: each term's first word ("-i <input>" gives "-i"),
// and each spelling of a term "-h, /h" gives.
std::vector<std::string> ListedSwitches(const ProgramHelp& help);

// When the arguments ask for --help or --version (anywhere on the line), the answer is printed
// on standard output and 0 is returned; otherwise nothing.
std::optional<int> AnswerHelpOrVersion(const ProgramHelp& help, int argc, const char* const* argv);

// What every program does first: answers --help and --version (0), then, installed, ends with
// status 1 and the missing file named on standard error when a shipped file it needs is not
// there (SuiteLayout.h). Nothing when the program goes on.
std::optional<int> StartupAnswer(const ProgramHelp& help, const std::vector<std::string>& shippedFiles, int argc,
                                 const char* const* argv);

}  // namespace suite
