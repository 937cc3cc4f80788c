// The analyser's window program: what runs when sondrel is started without the batch switch on
// a desktop. Returns the process's exit status.
#pragma once

namespace sondrel {

inline constexpr const char* kNoDisplayText =
    "sondrel: no display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM is not set); use -s for the batch export\n";

// SIGTERM, SIGINT and SIGHUP close the window program as File > Exit does; when that close has
// not ended this many seconds after the signal, the program ends there (status of the signal).
inline constexpr unsigned kShutdownGraceSeconds = 10;

// With oneWindowPerSettings (the program as a user starts it) a second window program on the
// same settings file says so and ends with status 1 before it shows: both would write the
// settings when they close. Tests that run the program in-process side by side leave it off.
int RunWindows(int argc, char** argv, bool oneWindowPerSettings = false);

// The program's images and strings by id.
void RegisterResources();

}  // namespace sondrel
