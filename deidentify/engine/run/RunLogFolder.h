// Where run logs go. They hold the original values next to their replacements, so without a
// configured folder (LogFileDict) they go to a folder of the user's own that nobody else may
// read, never to the current folder or beside the output, and never inside the source or the
// destination of the run, whatever the settings or XDG_STATE_HOME say.
//
//   std::string folder = RunLogFolder(logFileDict, {source, destination});   // absolute or ""
//   if (EnsureRunLogFolder(folder, logFileDict)) ...
#pragma once

#include <string>
#include <vector>

// $XDG_STATE_HOME/veshmar/log (an absolute XDG_STATE_HOME only), else <home>/.local/state/veshmar/log,
// the home being $HOME or the user database's; "" when no home is known.
std::string PrivateRunLogFolder();
// The folder of the run logs: the trimmed LogFileDict made absolute, or the private folder when
// it is empty. A folder that lies inside one of the trees (the run's source and destination
// folders) is passed over for the private folder, and that for <home>/.local/state/veshmar/log;
// "" when each of them lies inside a tree (or no home is known).
std::string RunLogFolder(const std::string& logFileDict, const std::vector<std::string>& trees = {});
// Whether path is the folder itself or lies below it, both taken as absolute paths with links
// resolved as far as they exist. An empty folder holds nothing.
bool IsInsideFolder(const std::string& path, const std::string& folder);
// Creates the folder when missing. A folder other than the one LogFileDict names (the private
// folder) and each level made for it get mode 0700, and an existing private folder is narrowed
// to 0700. True when the folder exists afterwards.
bool EnsureRunLogFolder(const std::string& folder, const std::string& logFileDict);
