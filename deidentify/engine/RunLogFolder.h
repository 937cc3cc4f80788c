// Where run logs go. They hold the original values next to their replacements, so without a
// configured folder (LogFileDict) they go to a folder of the user's own that nobody else may
// read, never to the current folder or beside the output.
//
//   std::string folder = RunLogFolder(logFileDict);   // absolute; "" when there is no home
//   if (EnsureRunLogFolder(folder, logFileDict)) ...
#pragma once

#include <string>

// $XDG_STATE_HOME/veshmar/log (an absolute XDG_STATE_HOME only), else <home>/.local/state/veshmar/log,
// the home being $HOME or the user database's; "" when no home is known.
std::string PrivateRunLogFolder();
// The folder of the run logs: the trimmed LogFileDict made absolute, or the private folder when
// it is empty.
std::string RunLogFolder(const std::string& logFileDict);
// Creates the folder when missing. The private folder (LogFileDict empty) and each level made
// for it get mode 0700, and an existing private folder is narrowed to 0700. True when the folder
// exists afterwards.
bool EnsureRunLogFolder(const std::string& folder, const std::string& logFileDict);
