#include <optional>

#include "reportbrowser/app/TambrelApp.h"
#include "reportbrowser/app/TambrelHelp.h"

int main(int argc, char** argv) {
    // --help and --version, and an install tree without a file it needs, end here.
    if (const std::optional<int> answered =
            suite::StartupAnswer(tambrel::Help(), {"DCMDic.Txt", "tambrel.Ini", "SRParser.xsl"}, argc, argv))
        return *answered;
    return RunTambrel(argc, argv);
}
