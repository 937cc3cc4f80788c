// The entry of the window program's library, which the program loads only when it shows
// windows (WindowLibrary), so that a batch run starts without the window and browser libraries.
#include "analyser/app/WindowApp.h"
#include "analyser/app/WindowLibrary.h"
#include "appframe/ShutdownChannel.h"

extern "C" __attribute__((visibility("default"))) int SondrelRunWindows(int argc, char** argv) {
    // A SIGTERM from now on ends the window program cleanly, even before its windows exist.
    appframe::ShutdownChannel::CatchTerminateSignal();
    return sondrel::RunWindows(argc, argv, true);
}
