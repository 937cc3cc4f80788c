// A program's windows in a library of their own beside the program, loaded only when the program
// shows windows: a batch run then loads no window library at all.
//
//   if (!batch && appframe::HasDisplay()) return appframe::RunWindowLibrary(kWindows, argc, argv);
#pragma once

#include <string>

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

// A library that ships with the program, opened from where the program's libraries live (the
// install tree's lib/dicomsuite, else beside the program; never the library search path or the
// current folder), bound at once and never closed.
struct ProgramLibrary {
    void* handle = nullptr;  // null when it could not be opened
    std::string path;        // where it was looked for (the bare file name when no folder is known)
    std::string error;       // why not, when handle is null
};
ProgramLibrary OpenProgramLibrary(const char* file);

}  // namespace appframe
