// orlinth: watches DICOM application entities with C-ECHO and ping probes.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "pacswatch/app/OrlinthApp.h"
#include "pacswatch/app/OrlinthHelp.h"

int main(int argc, char** argv) {
    // --help and --version, and an install tree without a file it needs, end here.
    if (const std::optional<int> answered =
            suite::StartupAnswer(OrlinthHelp(), {"DCMDic.Txt", "orlinth-help.html"}, argc, argv))
        return *answered;
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
        std::getenv("QT_QPA_PLATFORM") == nullptr) {
        std::fprintf(stderr, "orlinth needs a display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM).\n");
        return 1;
    }
    QApplication app(argc, argv);
    return RunOrlinth(app);
}
