// The analyser's window program: what runs when sondrel is started without the batch switch on
// a desktop. Returns the process's exit status.
#pragma once

namespace sondrel {

inline constexpr const char* kNoDisplayText =
    "sondrel: no display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is not set); use -s for the batch export\n";

int RunWindows(int argc, char** argv);

// The program's images and strings by id.
void RegisterResources();

}  // namespace sondrel
