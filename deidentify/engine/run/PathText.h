// Path texts as the engine builds them: folders joined with "/", relative names for the
// DICOMDIR's File IDs, which keep "\".
#pragma once

#include <string>
#include <string_view>

// folder + "/" + name ("/" only when folder is not empty and does not end with one).
std::string JoinPath(const std::string& folder, const std::string& name);
// The path with one leading prefix removed (only when it starts with it), then one leading "/",
// trimmed.
std::string RelativeTo(const std::string& path, const std::string& prefix);
// The path of path below the folder base as std::filesystem's lexically_relative gives it
// (generic form), "" where that gives none.
std::string LexicallyBelow(const std::string& path, const std::string& base);
// "/" <-> "\" for DICOMDIR File IDs.
std::string ToFileId(std::string_view path);
std::string FromFileId(std::string_view id);
