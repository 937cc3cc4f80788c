// File-dialog filters written the classic way: "Name|*.a;*.b|Other|*.*||".
#pragma once

#include <string>
#include <vector>

namespace appframe {

struct FilterEntry {
    std::string name;                   // "Dicom file(*.dcm)"
    std::vector<std::string> patterns;  // "*.dcm"
};

// Pairs of name and ";"-separated patterns; a trailing empty pair ends the list. A name without
// its pattern part is dropped.
std::vector<FilterEntry> ParseMfcFilter(const std::string& filter);

// The extension ("dcm") a default extension adds to a chosen name that has none; empty when the
// name already has one or no default is given. A leading "." of the default is ignored.
std::string ExtensionToAdd(const std::string& fileName, const std::string& defaultExtension);

}  // namespace appframe
