// A program's windows in a library of their own beside the program, loaded only when the program
// shows windows: a batch run then loads no window library at all.
//
//   if (!batch && appframe::HasDisplay()) return appframe::RunWindowLibrary(kWindows, argc, argv);
#pragma once

namespace appframe {

struct WindowLibrary {
    const char* program;  // the program's name, which starts the messages
    const char* file;     // the library's file name, in the program's own folder
    const char* entry;    // its entry, int (int argc, char** argv): the window program's exit status
    int failureStatus;    // the exit status when the library or its entry cannot be loaded
};

// Loads the library from the folder of the running program (never through the library search
// path or the current folder) and runs its entry; failureStatus, with the path and the reason on
// standard error, when it cannot be loaded.
int RunWindowLibrary(const WindowLibrary& library, int argc, char** argv);

}  // namespace appframe
