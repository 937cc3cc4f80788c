#include "core/DcmElem.h"

#include <new>

#include "core/DcmElemList.h"

DcmElem::DcmElem(uint16_t groupNumber, uint16_t elementNumber, uint32_t valueLength, bool allocate)
    : group(groupNumber), element(elementNumber) {
    if (valueLength == 0xFFFFFFFFu) {
        length = valueLength;
        return;
    }
    const bool odd = (valueLength & 1u) != 0;
    length = odd ? valueLength + 1 : valueLength;
    if (allocate && length != 0) {
        value = new (std::nothrow) uint8_t[length];
        if (value != nullptr && odd) value[length - 1] = 0;
    }
}

DcmElem::~DcmElem() {
    if (ownsValue == 1) delete[] value;
    value = nullptr;
    if (items != nullptr) {
        for (auto* node = items->Head(); node != nullptr; node = node->next) delete node->value;
        delete items;
        items = nullptr;
    }
}

bool DcmElem::AddItem(DcmElemList* item) {
    if (items == nullptr) {
        items = new (std::nothrow) DcmList<DcmElemList*>();
        if (items == nullptr) return false;
    }
    return items->Add(item);
}

bool DcmIsLongFormVR(uint16_t vr) {
    switch (vr) {
        case DcmVRCode('O', 'B'):
        case DcmVRCode('O', 'F'):
        case DcmVRCode('O', 'W'):
        case DcmVRCode('O', 'X'):
        case DcmVRCode('S', 'Q'):
        case DcmVRCode('U', 'N'):
        case DcmVRCode('U', 'T'):
            return true;
        default:
            return false;
    }
}

uint32_t DcmSwapUnitOfVR(uint16_t vr) {
    switch (vr) {
        case DcmVRCode('F', 'D'):
            return 8;
        case DcmVRCode('F', 'L'):
        case DcmVRCode('S', 'L'):
        case DcmVRCode('U', 'L'):
            return 4;
        case DcmVRCode('A', 'T'):
        case DcmVRCode('O', 'W'):
        case DcmVRCode('S', 'S'):
        case DcmVRCode('U', 'S'):
        case DcmVRCode('X', 'S'):
            return 2;
        default:
            return 0;
    }
}
