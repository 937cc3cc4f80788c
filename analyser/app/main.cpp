// The analyser program: the batch export with "-s", else the window program on a desktop. The
// window program is a library loaded only then (WindowLibrary), so that a batch run loads no
// window or browser library.
#include <cstdio>
#include <optional>

#include "analyser/app/AppStartup.h"
#include "analyser/app/SondrelHelp.h"
#include "analyser/app/WindowApp.h"
#include "analyser/app/WindowLibrary.h"
#include "analyser/presentation/CCmdProcess.h"
#include "appframe/Display.h"

int main(int argc, char** argv) {
    // --help and --version, and an install tree without a file it needs, end here.
    if (const std::optional<int> answered =
            suite::StartupAnswer(sondrel::Help(), {"DCMDic.Txt", "sondrel.Ini", "DVTSOPDef.txt"}, argc, argv))
        return *answered;
    CCmdProcess probe;
    probe.ParseCommandLine(argc, argv);
    const bool batch = probe.batch != 0;
    if (!batch && appframe::HasDisplay()) return sondrel::RunWindowLibrary(argc, argv);

    CKelvoZeptApp app;
    int32_t status = app.InitInstance(argc, argv);
    if (!batch) {
        // The window program was asked for but there is nothing to show it on.
        std::fputs(sondrel::kNoDisplayText, stderr);
        status = 1;
    }
    app.ExitInstance();
    return status;
}
