// What the folder picker does with a typed path: folder-name completion, the checks of its
// "Open" button and of Enter in the path field. Plain file-system rules, no window code.
// Paths use "/"; "/" alone is the root.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace appframe {

inline constexpr const char* kFolderAskCreate = "\nThis folder does not exist.\n\nDo you want to create it?";
inline constexpr const char* kFolderIsFile = "\nThis is a file not a directory.";
inline constexpr const char* kFolderOpenCreateFailed = "You do not have permission\nto create this folder.";
inline constexpr const char* kFolderEnterCreateFailed = "You do not have permission or\notherwise cannot create this folder.";

// The typed text without one trailing "/" (the root stays "/").
std::string WithoutTrailingSlash(const std::string& text);

struct FolderCompletion {
    std::string text;         // the completed text
    size_t selectionStart;    // the added characters are selected
};

// Completes the last component of text when exactly one folder in its parent starts with it
// (compared without case). The name keeps its own case, except that a name written all in
// capitals is shown capitalised, and a typed last character of another case than the name's
// character at that place turns the name all upper or all lower case, following the typing.
std::optional<FolderCompletion> CompleteFolderName(const std::string& text);

enum class FolderOpenStep {
    Accept,          // the folder (the text without its trailing "/") exists or the text names the root / nothing
    NotADirectory,   // a file: message text + kFolderIsFile
    AskCreate,       // nothing there: question text + kFolderAskCreate
};

struct FolderOpenCheck {
    FolderOpenStep step;
    std::string path;  // the text the step is about (trailing "/" removed)
};

// The checks of the "Open" button.
FolderOpenCheck CheckFolderForOpen(const std::string& text);

// Creates every missing level; false when the folder cannot be made (or a file is in the way).
bool CreateFolderPath(const std::string& path);

bool IsExistingFolder(const std::string& path);

}  // namespace appframe
