#include <optional>

#include "reportbrowser/app/TambrelApp.h"
#include "reportbrowser/app/TambrelHelp.h"

int main(int argc, char** argv) {
    if (const std::optional<int> answered = suite::AnswerHelpOrVersion(tambrel::Help(), argc, argv)) return *answered;
    return RunTambrel(argc, argv);
}
