// Tambrel's INI settings, all in section "General" and all paths: a stored value starting with
// "./" is taken from the program's folder, and "%NAME%" references are expanded on reading.
#pragma once

#include <string>

namespace tambrel {

inline constexpr const char* kDictionaryKey = "DataBaseFileName";
inline constexpr const char* kStylesheetKey = "XMLFileName";
inline constexpr const char* kCopyFileNamesKey = "CopyFileNames";
inline constexpr const char* kPreferMeasurementKey = "PreferMeasurement";

// Opens the process's store on the INI file: <u3Folder>/<program base name>.Ini when the launch
// pad's folder is given, else the program's own. Its boxes are switched off.
void OpenSettings(const std::string& u3Folder);
void CloseSettings();

// The value as a full path ("" when missing), expanded.
std::string ReadPath(const char* key);
// The value as stored ("" when missing), not expanded.
std::string ReadRaw(const char* key);
// Writes a path: a value inside the program's folder is stored as "./...".
void WritePath(const char* key, const std::string& path);

}  // namespace tambrel
