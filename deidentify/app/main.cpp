// The de-identification program: the batch run, the usage and the settings written from the
// command line, else the settings sheet on a desktop. The sheet is a library loaded only then
// (WindowLibrary.h), so that a batch run loads no window library.
#include <optional>
#include <string>
#include <vector>

#include "appframe/Display.h"
#include "deidentify/app/VeshmarApp.h"
#include "deidentify/app/VeshmarHelp.h"
#include "deidentify/app/WindowLibrary.h"
#include "deidentify/engine/run/CommandLine.h"

int main(int argc, char** argv) {
    // --help and --version, and an install tree without a file it needs, end here.
    if (const std::optional<int> answered =
            suite::StartupAnswer(VeshmarHelp(), {"DCMDic.Txt", "veshmar.Ini"}, argc, argv))
        return *answered;
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    if (!IsWindowlessCommandLine(args) && appframe::HasDisplay()) {
        return appframe::RunWindowLibrary(kVeshmarWindowLibrary, argc, argv);
    }
    // No window: without a display the sheet's command line is answered on standard error.
    CVeshmarApp app;
    return app.InitInstance(argc, argv);
}
