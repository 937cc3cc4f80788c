// The gateway page's output folder: whether it is an existing folder, whether it holds anything,
// and emptying it. Emptying removes files, links and sub-folders below the folder and leaves the
// folder itself; a link is removed as a link, never followed.
#pragma once

#include <filesystem>

namespace sondrel {

bool IsExistingFolder(const std::filesystem::path& folder);
// True for an existing folder without entries.
bool IsEmptyFolder(const std::filesystem::path& folder);
// True when the folder is empty afterwards.
bool EmptyFolder(const std::filesystem::path& folder);

}  // namespace sondrel
