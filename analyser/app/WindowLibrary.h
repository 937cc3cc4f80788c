// The window program lives in a library of its own beside the program, loaded only when the
// program shows windows: a batch run never loads a window or browser library.
#pragma once

#include "appframe/WindowLibrary.h"

namespace sondrel {

// File name of the window library, in the program's folder.
inline constexpr const char* kWindowLibraryName = "libsondrel_windows.so";
// Its entry: runs the window program and returns the process's exit status.
inline constexpr const char* kWindowEntryName = "SondrelRunWindows";

// Loads the window library and runs the window program; 1 with the reason on standard error
// when the library or its entry cannot be loaded.
inline int RunWindowLibrary(int argc, char** argv) {
    return appframe::RunWindowLibrary({"sondrel", kWindowLibraryName, kWindowEntryName, 1}, argc, argv);
}

}  // namespace sondrel
