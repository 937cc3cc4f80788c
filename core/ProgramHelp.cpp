/*
 * Lays out a program's description as its --help text and answers the switches that end a program
 * at start-up. HelpText sets the columns and leaves the line breaking to AppendWrapped.
 * StartupAnswer looks at the arguments before it checks the shipped files, so --help and --version
 * still work when one is missing. A returned number is the exit status; an empty optional means
 * that the program goes on.
 */
#include "core/ProgramHelp.h"

#include <cstdio>
#include <cstring>

#include "core/SuiteLayout.h"
#include "core/SuiteVersion.h"

namespace suite {

namespace {

constexpr size_t kTermColumn = 2;
constexpr size_t kTextColumn = 24;

// Words of the text, wrapped so that no line passes 100 columns.
void AppendWrapped(std::string& out, const std::string& text, size_t indent, size_t column) {
    // The column already reached on the current line, which the caller has filled up to there.
    size_t at = column;
    bool first = true;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        size_t end = text.find(' ', i);
        if (end == std::string::npos) end = text.size();
        // Only blanks were left: i has reached the end of the text and there is no further word.
        if (end == i) break;
        const size_t length = end - i;
        // The 1 is the joining blank. At column 95 a word of 4 letters ends at 100 and stays, one
        // of 5 moves down. Words are not split, so a very long one can still pass 100.
        if (!first && at + 1 + length > 100) {
            out += '\n';
            out.append(indent, ' ');
            at = indent;
        } else if (!first) {
            out += ' ';
            ++at;
        }
        out.append(text, i, length);
        at += length;
        first = false;
        i = end;
    }
    out += '\n';
}

}  // namespace

std::string HelpText(const ProgramHelp& help) {
    std::string out = help.program + " - " + help.summary + "\n\n";
    for (size_t i = 0; i < help.usage.size(); ++i) {
        // An empty synopsis gives the program's name alone; the seven blanks line later ones up
        // under the first.
        out += (i == 0 ? "Usage: " : "       ") + help.program + (help.usage[i].empty() ? "" : " " + help.usage[i]) + "\n";
    }
    out += "\n";
    AppendWrapped(out, help.description, 0, 0);
    for (const HelpSection& section : help.sections) {
        out += "\n" + section.title + ":\n";
        for (const HelpEntry& entry : section.entries) {
            std::string line(kTermColumn, ' ');
            line += entry.term;
            // At least two blanks must separate term and text. A term of 20 characters makes 2 +
            // 20 + 2 = 24 and fits; one of 21 gets a line of its own.
            if (line.size() + 2 > kTextColumn) {
                out += line + "\n";
                line.assign(kTextColumn, ' ');
            } else {
                line.append(kTextColumn - line.size(), ' ');
            }
            out += line;
            AppendWrapped(out, entry.text, kTextColumn, kTextColumn);
        }
    }
    return out;
}

std::string VersionText(const std::string& program) {
    return program + " (" + kSuiteName + ") " + SuiteVersion() + "\ncommit " + SuiteCommit() + "\n";
}

std::vector<std::string> ListedSwitches(const ProgramHelp& help) {
    std::vector<std::string> out;
    for (const HelpSection& section : help.sections) {
        if (section.title != "Options") continue;
        for (const HelpEntry& entry : section.entries) {
            // "-h, /h, -?  text": every comma-separated spelling, each up to its first blank.
            size_t i = 0;
            while (i < entry.term.size()) {
                // For "-h, /h, -?" i goes 0, 4, 8, giving "-h", "/h" and "-?"; the last end is the
                // term's size, which stops the loop.
                size_t end = entry.term.find(", ", i);
                if (end == std::string::npos) end = entry.term.size();
                const std::string part = entry.term.substr(i, end - i);
                out.push_back(part.substr(0, part.find(' ')));
                i = end == entry.term.size() ? end : end + 2;
            }
        }
    }
    return out;
}

std::optional<int> AnswerHelpOrVersion(const ProgramHelp& help, int argc, const char* const* argv) {
    // Starts after the program's own name; when both switches are given, the first one is
    // answered.
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == nullptr) continue;
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(HelpText(help).c_str(), stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs(VersionText(help.program).c_str(), stdout);
            return 0;
        }
    }
    return std::nullopt;
}

std::optional<int> StartupAnswer(const ProgramHelp& help, const std::vector<std::string>& shippedFiles, int argc,
                                 const char* const* argv) {
    if (const std::optional<int> answered = AnswerHelpOrVersion(help, argc, argv)) return answered;
    if (const std::optional<std::string> missing = MissingShippedFile(help.program, RunningLayout(), shippedFiles)) {
        std::fprintf(stderr, "%s\n", missing->c_str());
        return 1;
    }
    return std::nullopt;
}

}  // namespace suite
