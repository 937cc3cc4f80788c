// The files the viewer actions hand to an outside program: a private folder of this user
// (mode 0700), new files named "Kel" plus a unique part (mode 0600, they hold patient data), the
// clean-up of our files there older than a day, and the AE title a saved message names as its
// sender.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>

struct DimseMessage;

namespace sondrel {

// <temporary folder>/sondrel-<uid>, made when missing; empty when it cannot be made or is not a
// folder of this user that only this user may enter.
std::filesystem::path ViewerTempFolder();
// A new empty file in the folder: "Kel", six unique characters, ".dcm"; mode 0600. Empty on failure.
std::filesystem::path MakeViewerTempFile(const std::filesystem::path& folder);
// Removes the regular "Kel" files of the folder last changed more than a day before now.
// Returns how many went.
int RemoveStaleViewerFiles(const std::filesystem::path& folder, std::time_t now);

// The sender of a message as its A-ASSOCIATE-RQ and -AC tell it: the RQ's calling AE title when
// the message went to where the RQ went, its called AE title when it went where the AC went; the
// AC's called title without an RQ; else, or when the title is blank, empty.
std::string SenderAeTitle(const DimseMessage& message);

}  // namespace sondrel
