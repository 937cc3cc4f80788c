// The settings sheet lives in a library of its own beside the program, loaded only when the
// program may show windows: a batch run, the usage and a run without a display never load a
// window library.
#pragma once

#include "appframe/WindowLibrary.h"
#include "deidentify/app/VeshmarApp.h"

// File name of the window library, in the program's folder.
inline constexpr const char* kVeshmarWindowLibraryName = "libveshmar_windows.so";
// Its entry: runs the program with its windows and returns the process's exit status.
inline constexpr const char* kVeshmarWindowEntryName = "VeshmarRunWindows";

inline constexpr appframe::WindowLibrary kVeshmarWindowLibrary{"veshmar", kVeshmarWindowLibraryName,
                                                               kVeshmarWindowEntryName, kVeshmarNotRun};
