// The launch pad's shutdown marker "Sondrel.shutdown" in the temporary folder: a marker touched
// less than 10 seconds ago (or in the future) asks a starting program to quit at once.
#pragma once

#include <ctime>
#include <string>

namespace sondrel {

inline constexpr const char* kU3MarkerName = "Sondrel.shutdown";
inline constexpr const char* kU3ShutdownMessage = "U3SondrelShutDown";

// The marker's path in the temporary folder.
std::string U3MarkerPath();

// 1 when the marker exists as a file whose last access lies less than 10 seconds before now (or
// after it), else 0. The marker is deleted in every case it exists; a marker that is a symbolic
// link is removed itself, never followed; a folder of that name is ignored (0, kept).
// existed (optional) tells whether a marker file was there.
int CheckU3ShutdownMarker(const std::string& markerPath, std::time_t now, bool* existed = nullptr);

// Deletes the marker when it exists (a link itself, never its target; a folder is left).
void DeleteU3ShutdownMarker(const std::string& markerPath);

}  // namespace sondrel
