// Where the data sets of a DICOM file hold group-length elements (gggg,0000). The document
// leaves group lengths out; a save writes them back where the file had them and nowhere else,
// so that saving an unedited report changes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

class GroupLengthLayout {
public:
    // The place of an item: the place of the data set holding its sequence, the sequence's tag
    // as eight upper-case hexadecimal digits and the item's number from 1 ("" is the top level,
    // "0040A730.2/0040A043.1" the first code item of the second content item).
    static std::string ItemPlace(const std::string& parent, uint32_t sequenceTag, uint32_t itemNumber);

    void Add(const std::string& place, uint16_t group);
    // The groups that carry a group length at the place, ascending.
    std::vector<uint16_t> GroupsAt(const std::string& place) const;
    bool Empty() const { return groups_.empty(); }

private:
    std::map<std::string, std::vector<uint16_t>> groups_;
};

// The layout of a DICOM file's data set (the file meta group is left out: the writer makes its
// own). Empty when the file holds none or cannot be read.
GroupLengthLayout ReadGroupLengthLayout(const std::filesystem::path& file);
