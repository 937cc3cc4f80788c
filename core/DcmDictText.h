// The text form of the data dictionary: a "[RegUID]" section of UID lines followed by a
// "[RegDcmElem]" section of element lines, each line a list of double-quoted values.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/DcmDictContent.h"

// Limits of what the reader accepts: a larger file does not load, a longer line is skipped.
inline constexpr uintmax_t kDcmDictMaxFileBytes = 64u * 1024u * 1024u;
inline constexpr size_t kDcmDictMaxLineBytes = 64u * 1024u;

// Cuts a line at every comma directly followed by a double quote; each piece is then trimmed
// of blanks and double quotes at both ends when trim is set.
std::vector<std::string> DcmDictSplitLine(const std::string& line, bool trim);

// Reads the file into content (which is expected empty): 0 read (whether or not the sections
// were found), -1 when the file cannot be opened or exceeds the size limit.
[[nodiscard]] int DcmDictLoadTextFile(const std::filesystem::path& path, DcmDictContent& content);

// Appends one pick-list text per element line ("ggggeeee  VR  Name"): 1 done (also when the
// file has no "[RegDcmElem]" line), 0 when the file cannot be opened or is too large.
[[nodiscard]] int DcmDictListTextElements(const std::filesystem::path& path, std::vector<std::string>& out);
