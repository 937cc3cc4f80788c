// Whether a folder can take the probe logs: it exists, is a folder and a file can be made in it.
#pragma once

#include <filesystem>
#include <string>

enum class LogFolderState { Usable, Missing, NotFolder, NotWritable };

// The state of the folder; why holds the system's reason when it cannot be written.
LogFolderState CheckLogFolder(const std::filesystem::path& folder, std::string& why);

// Makes the folder with its missing parents; false with the system's reason in why.
bool CreateLogFolder(const std::filesystem::path& folder, std::string& why);
