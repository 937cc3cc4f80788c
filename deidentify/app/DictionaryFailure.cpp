/*
 * Words the dictionary load failure, probing the file system to tell a missing file from a
 * non-file and from one that does not load.
 */
#include "deidentify/app/DictionaryFailure.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::string DictionaryFailureText(const std::string& setting, const std::string& lookedFor) {
    // The error_code overloads keep a file system error from throwing while a failure is being
    // reported.
    std::error_code ec;
    // A relative name is opened from the current folder.
    fs::path file = lookedFor.empty() ? fs::path(setting) : fs::path(lookedFor);
    if (file.is_relative()) file = fs::absolute(file, ec);
    std::string text = "Load dicom dictionary failed.\n" + setting;
    if (file.string() != setting) text += " (" + file.string() + ")";
    if (!fs::exists(file, ec)) return text + " was not found.";
    if (!fs::is_regular_file(file, ec)) return text + " is not a file.";
    return text + " could not be read as a dictionary.";
}
