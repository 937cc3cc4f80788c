// Path rules of the settings store: path values are kept relative to a base folder in the INI
// file so that a program folder can be moved, and turned back into absolute paths when read.
//
// A value that begins with ".\" or "./" stands for the base folder. On a base folder with a drive
// ("C:\Prog\") a value that begins with one separator ("\Data") is on the base folder's drive.
// Linux paths have no drive: a base folder such as "/opt/suite/" has no drive part, so values that
// begin with "/" are already absolute and stay as they are, and the drive rules never apply. The
// ".\" that stands for the base folder is written with the base folder's own separator (".\" for a
// base folder ending in "\", "./" for one ending in "/"); both forms are read.
#pragma once

#include <string>

// The value read from the file, as the absolute path it stands for.
std::string IniExpandPath(const std::string& value, const std::string& baseDir);

// The path as it is written to the file: under the base folder (same case) it becomes relative to
// it; on the base folder's drive it loses the drive letter and colon; otherwise it is unchanged.
std::string IniShortenPath(const std::string& value, const std::string& baseDir);

// The folder of a program file, up to and including its last separator; empty when there is none.
std::string IniFolderOfFile(const std::string& filePath);

// A folder with a separator at its end ("/" unless it already ends with "/" or "\").
std::string IniWithTrailingSeparator(const std::string& folder);

// The INI file a program uses when it names none: its own path with the extension of its file name
// replaced by ".Ini" (".Ini" appended when the name has none). When the program's folder is not
// writable the file lives in "<config>/<program>/" instead, <config> being xdgConfigHome when that
// is an absolute path, else "<home>/.config". Empty when programPath is empty.
std::string IniDefaultPath(const std::string& programPath, bool programFolderWritable,
                           const std::string& xdgConfigHome, const std::string& home);
