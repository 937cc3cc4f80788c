/*
 * Writes a list of DICOM elements to a file through an association object, either as it stands or
 * first completed with the attributes of a secondary capture. The second way turns the caller's
 * nodes into an element list, adds what the table names and the nodes lack, and then hands the
 * list to the first. The transfer syntax index is turned into its file-meta code only in that last
 * step. The dictionary check comes first in both, and its error is returned unchanged.
 */
#include "core/DcmFileSave.h"

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "core/CUidGenerator.h"
#include "core/DcmElemList.h"
#include "core/DcmError.h"
#include "core/DcmFile.h"
#include "core/DcmRtcDictionary.h"
#include "core/DcmVRSource.h"
#include "core/upperlayer/DcmAssociation.h"

namespace {

// The file-meta transfer-syntax code of a UID index; 0 for an index without one.
int32_t CodeOfIndex(int32_t index) {
    // Indexes with no case, such as 7, give 0, which DcmSaveElemList refuses before it sets up an
    // association.
    switch (index) {
        case 2: return 3;
        case 3: return 4;
        case 4: return 5;
        case 5: return 7;
        case 6: return 8;
        case 8: return 9;
        case 10: return 10;
        case 12: return 11;
        case 22: return 12;
        default: return 0;
    }
}

// A UID made from 128 random bits under the UUID root, for when the generator has no
// machine part to work with.
std::string RandomUid() {
    std::random_device device;
    unsigned __int128 value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 32) | device();
    std::string digits;
    // Digits come out lowest first, so each goes in front. The loop runs at least once, so a value
    // of 0 still gives "0", and no other value gets a leading zero, which a UID component may not
    // have. The largest value has 39 digits, which with "2.25." makes 44 characters, within the 64
    // a UID may have.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    return "2.25." + digits;
}

std::string NewUid() {
    std::string uid = CUidGenerator::Generate();
    return uid.empty() ? RandomUid() : uid;
}

struct Attribute {
    uint16_t group;
    uint16_t element;
    char vr[3];
    const char* value;  // null: empty, or a new UID where newUid is set
    bool newUid;
};

// In the order they are added.
constexpr Attribute kSecondaryCapture[] = {
    {0x0010, 0x0010, "PN", nullptr, false}, {0x0010, 0x0020, "LO", nullptr, false},
    {0x0010, 0x0030, "DA", nullptr, false}, {0x0010, 0x0040, "CS", nullptr, false},
    {0x0020, 0x000D, "UI", nullptr, true},  {0x0008, 0x0020, "DA", nullptr, false},
    {0x0008, 0x0030, "TM", nullptr, false}, {0x0008, 0x0090, "PN", nullptr, false},
    {0x0020, 0x0010, "SH", nullptr, false}, {0x0008, 0x0050, "SH", nullptr, false},
    {0x0008, 0x0060, "CS", "OT", false},    {0x0020, 0x000E, "UI", nullptr, true},
    {0x0020, 0x0011, "IS", nullptr, false}, {0x0020, 0x0060, "CS", nullptr, false},
    {0x0008, 0x0064, "CS", "DI", false},    {0x0020, 0x0013, "IS", nullptr, false},
    {0x0020, 0x0020, "CS", nullptr, false}, {0x0008, 0x0023, "DA", nullptr, false},
    {0x0008, 0x0033, "TM", nullptr, false}, {0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7", false},
    {0x0008, 0x0018, "UI", nullptr, true},
};

// Looks at the whole top level in any tag order, but not inside sequences. An element with an
// empty value counts as present.
bool TopLevelHas(const DcmElemNode* list, uint16_t group, uint16_t element) {
    for (const DcmElemNode* node = list; node != nullptr; node = node->next) {
        if (node->group == group && node->element == element) return true;
    }
    return false;
}

}  // namespace

int DcmSaveElemList(const char* path, DcmHandle* listHandle, int32_t transferSyntaxIndex, const char* sourceAETitle) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    if (listHandle == nullptr || listHandle->type != DcmHandleElemList || listHandle->object == nullptr) {
        return DcmElemListTypeError;
    }
    if (path == nullptr || *path == '\0') return DcmDataInputError;
    const int32_t code = CodeOfIndex(transferSyntaxIndex);
    if (code == 0) return DcmDataInputError;

    DcmAssociationImpl association;
    association.SetRtcDictionary(&DcmGetRtcDictionary(), 0);
    // Reads at most 16 bytes, so a longer title is cut and one that fills all 16 needs no
    // terminator.
    std::string title = sourceAETitle != nullptr ? std::string(sourceAETitle, ::strnlen(sourceAETitle, 16)) : "";
    if (title.empty()) title = "NOAE";
    association.SetCallingApTitle(title.c_str());

    auto* list = static_cast<DcmElemList*>(listHandle->object);
    // The writer returns nonzero for success, the reverse of the status codes here; each failure
    // to write becomes DcmNoDicomFile.
    return association.WriteElemListFile(path, code, list) != 0 ? DcmSuccess : DcmNoDicomFile;
}

int DcmSaveAsSecondaryCapture(const char* path, const DcmElemNode* list, int32_t transferSyntaxIndex,
                              const char* sourceAETitle, int32_t dataIsBigEndian) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    if (path == nullptr || *path == '\0' || list == nullptr || transferSyntaxIndex == 0) return DcmDataInputError;

    // Presence is taken from the caller's nodes, and what is there keeps its value: a modality of
    // "CT" is not replaced by "OT".
    bool present[std::size(kSecondaryCapture)] = {};
    for (size_t i = 0; i < std::size(kSecondaryCapture); ++i) {
        present[i] = TopLevelHas(list, kSecondaryCapture[i].group, kSecondaryCapture[i].element);
    }

    DcmHandle listHandle;
    if (int rc = DcmNodesToElemList(list, &listHandle, transferSyntaxIndex, dataIsBigEndian); rc != DcmSuccess) {
        return rc;
    }
    for (size_t i = 0; i < std::size(kSecondaryCapture); ++i) {
        if (present[i]) continue;
        const Attribute& attribute = kSecondaryCapture[i];
        const uint32_t tag = (uint32_t{attribute.group} << 16) | attribute.element;
        const uint32_t vr = DcmVRCode(attribute.vr[0], attribute.vr[1]);
        DcmHandle elemHandle;
        int rc = DcmCreateElem(&elemHandle, tag, vr);
        std::string value = attribute.newUid ? NewUid() : (attribute.value != nullptr ? attribute.value : "");
        // With no value to set, the element is added as it was created.
        if (rc == DcmSuccess && !value.empty()) {
            rc = DcmSetElemValue(&elemHandle, value.data(), static_cast<uint32_t>(value.size()), transferSyntaxIndex,
                                 dataIsBigEndian);
        }
        if (rc == DcmSuccess) rc = DcmAddElem(&listHandle, &elemHandle);
        if (rc != DcmSuccess) {
            // The element is freed here only when a step failed and the handle holds one; after a
            // successful add, only the list is freed.
            if (elemHandle.type == DcmHandleElem) DcmFreeElem(&elemHandle);
            DcmFreeElemList(&listHandle);
            return rc;
        }
    }
    // The status is kept so that the list is freed whether or not the save worked.
    const int rc = DcmSaveElemList(path, &listHandle, transferSyntaxIndex, sourceAETitle);
    DcmFreeElemList(&listHandle);
    return rc;
}
