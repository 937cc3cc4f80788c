// Where a program of the suite finds what ships with it: its data files (dictionary, default
// settings, stylesheets, definitions, help pages, templates) and its window library.
//
// KEY: the running executable's own path, and nothing else (no current folder, no environment).
// One rule serves the build tree and an install tree alike: a program in <prefix>/bin whose
// <prefix>/share/dicomsuite exists is installed, and finds its data there and its window library
// in <prefix>/lib/dicomsuite; any other program (the build tree) has both beside it. A data file
// is looked for in that order, so a missing one can be named with every folder looked in.
//
// An installed program never writes beside itself: its settings live in the per-user folder
// ($XDG_CONFIG_HOME/<program>/, else ~/.config/<program>/, seeded from the shipped defaults) and
// its logs in $XDG_STATE_HOME/<program>/ (else ~/.local/state/<program>/).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace suite {

// The package and folder name of the suite's installed files.
inline constexpr const char* kSuiteName = "dicomsuite";

// The path of the running executable; empty when it cannot be told.
std::string RunningProgramPath();

struct Layout {
    std::string programFolder;  // the executable's folder, ending in "/" (empty when unknown)
    bool installed = false;     // <programFolder>/../share/dicomsuite exists
    // The folders a data file is looked for in, first hit wins: the install tree's share folder,
    // then the program's own folder. Each ends in "/".
    std::vector<std::string> dataFolders;
    // The folders a window library is looked for in, likewise: lib/dicomsuite, then beside.
    std::vector<std::string> libraryFolders;
    // Where the shipped data lives: the share folder of an installed program, else its own.
    std::string DataFolder() const;
};

Layout LayoutOf(const std::string& programPath);
// The running program's layout.
const Layout& RunningLayout();

// The shipped file's path in the first data folder that holds it.
std::optional<std::string> FindDataFile(const Layout& layout, const std::string& name);
std::optional<std::string> FindLibrary(const Layout& layout, const std::string& name);
// "<program>: the data file <name> is missing: looked in <folder> and <folder>."
std::string MissingFileText(const std::string& program, const std::string& kind, const std::string& name,
                            const std::vector<std::string>& folders);

// An installed program's start-up check of the shipped files it cannot run without: the text
// naming the first one missing and every folder looked in, else nothing. A build tree is not
// checked (its files are copied beside the program at each build, and tests change them on purpose).
std::optional<std::string> MissingShippedFile(const std::string& program, const Layout& layout,
                                              const std::vector<std::string>& names);

// Whether the program may keep its settings beside itself: only in the build tree, and only
// when that folder is writable.
bool SettingsBesideProgram(const Layout& layout);

// $XDG_CONFIG_HOME/<program>/ when that is an absolute path, else ~/.config/<program>/.
std::string UserConfigFolder(const std::string& program);
// $XDG_STATE_HOME/<program>/ when that is an absolute path, else ~/.local/state/<program>/.
std::string UserStateFolder(const std::string& program);
// The user's home folder ($HOME, else the password entry); empty when unknown.
std::string HomeFolder();

// The folder made (with its parents) and given mode 0700 when this call made it; true when it
// is a folder afterwards.
bool MakePrivateFolder(const std::string& folder);

}  // namespace suite
