// Removing directory records from a DICOMDIR whose offsets hold record numbers (between
// DcmDirOffsetsToRecordNumbers and DcmDirRecordNumbersToOffsets, DicomDirOffsets.h), keeping the
// chains of the records that stay linked.
//
//   DcmDirOffsetsToRecordNumbers(tree, header);
//   auto removed = RemoveDirRecords(tree, [&](const DcmElemNode& record) { return Missing(record); });
//   ...
//   DcmDirRecordNumbersToOffsets(tree, header);
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/DcmElemNode.h"

struct RemovedDirRecord {
    enum class Why {
        FileMissing,   // the record was selected
        RecordAbove,   // a record above it was removed
        NothingBelow,  // every record below it was removed and it names no file of its own
    };
    uint32_t number = 0;  // 1 for the first record of the sequence as it was
    std::string type;     // (0004,1430), e.g. "IMAGE"
    std::string fileId;   // (0004,1500), "" when the record has none
    Why why = Why::FileMissing;
};

// Removes every record that drop selects, every record below a removed one, and every record
// whose lower-level records are all removed and that has no (0004,1500) of its own; in that
// order of consequence, so a series whose images all go goes too, and its study when that is
// left empty. The chains are relinked around the removed records: (0004,1200) and (0004,1202)
// name the first and last record of the top-level chain that stays, (0004,1420) the first
// lower-level record that stays (0 for none), (0004,1400) the next record of its chain that
// stays; then every record number is renumbered for the records that stay. The removed records
// come back in sequence order. A tree without a record sequence is left as it is.
std::vector<RemovedDirRecord> RemoveDirRecords(DcmElemNode* tree,
                                               const std::function<bool(const DcmElemNode& record)>& drop);

// The value of an element directly inside a record item (trimmed text), or "" when the record
// holds no such element.
std::string DirRecordText(const DcmElemNode& record, uint16_t group, uint16_t element);
