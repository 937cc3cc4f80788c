// The file meta group of a DICOM file being saved names the object its data set is: while a
// MetaFollowsDataSet lives, (0002,0003) Media Storage SOP Instance UID and (0002,0002) Media
// Storage SOP Class UID carry the values of the data set's (0008,0018) and (0008,0016).
//
//   {
//       MetaFollowsDataSet meta(elements);
//       DcmWriteFile(path, elements, &header);
//   }  // the nodes are as they were
//
// A meta element that is missing is added for the time (when the list has a meta group); a
// pair whose data-set element is missing or empty is left alone. The nodes' values are only
// borrowed, never freed, so rows that show them stay valid.
#pragma once

#include <cstdint>
#include <vector>

#include "core/DcmElemNode.h"

class MetaFollowsDataSet {
public:
    explicit MetaFollowsDataSet(DcmElemNode*& list);
    ~MetaFollowsDataSet();
    MetaFollowsDataSet(const MetaFollowsDataSet&) = delete;
    MetaFollowsDataSet& operator=(const MetaFollowsDataSet&) = delete;

private:
    struct Changed {
        DcmElemNode* node;
        uint8_t* value;
        uint32_t valueLength;
        uint32_t lengthField;
    };
    DcmElemNode*& list_;
    std::vector<Changed> changed_;
    std::vector<DcmElemNode*> added_;
};
