// Checks of the folder paths a run needs, creating missing folders level by level. Paths are
// absolute POSIX paths; every element is checked by IsValidFolderName.
//
//   if (EnsureFolder("/data/out", 0) == 0) ...   // CheckFolder has shown why
#pragma once

#include <cstdint>
#include <string>

// Longest path accepted (the system's PATH_MAX less its terminator).
inline constexpr size_t kMaxFolderPath = 4095;
// Longest path element accepted (the system's NAME_MAX).
inline constexpr size_t kMaxFolderName = 255;

// 1 when the folder exists afterwards, else 0. One trailing "/" is ignored.
int32_t EnsureFolder(std::string path, int32_t ask);
// 0 exists or created; 1 invalid path; 2 a level could not be created; -1 the user declined.
// Shows "is invalid" / "can not be created" boxes, and asks before creating when ask is set.
int32_t CheckFolder(const std::string& path, int32_t ask);
// 0 valid (and, unless checkOnly, every missing level created), 1 invalid, 2 not created.
int32_t ValidateFolderPath(const std::string& path, int32_t checkOnly);
// 1 when one path element is acceptable (at most kMaxFolderName bytes), else 0.
int32_t IsValidFolderName(const std::string& name);
