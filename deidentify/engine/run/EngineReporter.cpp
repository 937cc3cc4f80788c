/*
 * Prints a batch run's boxes and echoed log texts to stderr and answers questions without waiting
 * for input.
 */
#include "deidentify/engine/run/EngineReporter.h"

#include <cstdio>

void BatchReporter::Box(const std::string& text, const std::string& caption) {
    if (caption.empty()) {
        std::fprintf(stderr, "%s\n", text.c_str());
    } else {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    }
}

bool BatchReporter::AskYesNo(const std::string& text, const std::string& caption) {
    Box(text, caption);
    // The question has been printed by now, so the output shows what was declined.
    return false;
}

void BatchReporter::Echo(const std::string& logText) {
    // Log texts carry "\r\n"; the console gets plain line ends.
    std::string line = logText;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // Passed as an argument, so percent signs in the text print unchanged.
    std::fprintf(stderr, "%s\n", line.c_str());
}
