#include "core/DcmElem.h"

#include <new>

#include "core/DcmElemList.h"
#include "core/DcmRtcDictionary.h"
#include "core/DcmVRSource.h"

DcmElem::DcmElem(uint16_t groupNumber, uint16_t elementNumber, uint32_t valueLength, bool allocate)
    : group(groupNumber), element(elementNumber) {
    // This test comes before the rounding because 0xFFFFFFFF is odd: adding 1 would wrap to 0 and
    // turn an undefined length into an empty value.
    if (valueLength == 0xFFFFFFFFu) {
        length = valueLength;
        return;
    }
    const bool odd = (valueLength & 1u) != 0;
    length = odd ? valueLength + 1 : valueLength;
    if (allocate && length != 0) {
        // A length of 5 allocates 6 bytes and clears only value[5]; the caller fills the rest. If
        // the allocation fails, length still says 6, so the caller has to test value.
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
    // If this fails on a fresh list, items stays non-null with no entries. DcmResolveElemVR
    // therefore tests the count as well as the pointer.
    return items->Add(item);
}

namespace {

// The VRs with the short explicit-VR header (a 16-bit length).
bool IsShortFormVR(uint16_t vr) {
    switch (vr) {
        case DcmVRCode('A', 'E'):
        case DcmVRCode('A', 'S'):
        case DcmVRCode('A', 'T'):
        case DcmVRCode('C', 'S'):
        case DcmVRCode('D', 'A'):
        case DcmVRCode('D', 'S'):
        case DcmVRCode('D', 'T'):
        case DcmVRCode('F', 'D'):
        case DcmVRCode('F', 'L'):
        case DcmVRCode('I', 'S'):
        case DcmVRCode('L', 'O'):
        case DcmVRCode('L', 'T'):
        case DcmVRCode('P', 'N'):
        case DcmVRCode('S', 'H'):
        case DcmVRCode('S', 'L'):
        case DcmVRCode('S', 'S'):
        case DcmVRCode('S', 'T'):
        case DcmVRCode('T', 'M'):
        case DcmVRCode('U', 'I'):
        case DcmVRCode('U', 'L'):
        case DcmVRCode('U', 'S'):
        case DcmVRCode('X', 'S'):
            return true;
        default:
            return false;
    }
}

// The VRs with the long header that the standard (or the dictionary) names.
bool IsStandardLongFormVR(uint16_t vr) {
    switch (vr) {
        case DcmVRCode('O', 'B'):
        case DcmVRCode('O', 'D'):
        case DcmVRCode('O', 'F'):
        case DcmVRCode('O', 'L'):
        case DcmVRCode('O', 'V'):
        case DcmVRCode('O', 'W'):
        case DcmVRCode('O', 'X'):
        case DcmVRCode('S', 'Q'):
        case DcmVRCode('S', 'V'):
        case DcmVRCode('U', 'C'):
        case DcmVRCode('U', 'N'):
        case DcmVRCode('U', 'R'):
        case DcmVRCode('U', 'T'):
        case DcmVRCode('U', 'V'):
            return true;
        default:
            return false;
    }
}

}  // namespace

// A VR of 0 counts as long too, which matches the UN it resolves to.
bool DcmIsLongFormVR(uint16_t vr) { return !IsShortFormVR(vr); }

bool DcmIsStandardVR(uint16_t vr) { return IsShortFormVR(vr) || IsStandardLongFormVR(vr); }

// OX is not listed and gives 0, so resolve the VR first: as OW it gives 2.
uint32_t DcmSwapUnitOfVR(uint16_t vr) {
    switch (vr) {
        case DcmVRCode('F', 'D'):
        case DcmVRCode('O', 'D'):
        case DcmVRCode('O', 'V'):
        case DcmVRCode('S', 'V'):
        case DcmVRCode('U', 'V'):
            return 8;
        case DcmVRCode('F', 'L'):
        case DcmVRCode('O', 'F'):
        case DcmVRCode('O', 'L'):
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

uint16_t DcmResolveVR(uint16_t lookedUp, bool encapsulated) {
    if (lookedUp == 0 || lookedUp == kDcmNoVR) return DcmVRCode('U', 'N');
    // The dictionary's stand-ins for "OB or OW" and "US or SS" are no VRs of the encoding.
    if (lookedUp == DcmVRCode('O', 'X')) return encapsulated ? DcmVRCode('O', 'B') : DcmVRCode('O', 'W');
    if (lookedUp == DcmVRCode('X', 'S')) return DcmVRCode('U', 'S');
    return lookedUp;
}

uint16_t DcmResolveElemVR(const DcmElem& elem, uint16_t lookedUp) {
    const bool hasItems = elem.items != nullptr && elem.items->GetCount() > 0;
    const bool pixelData = elem.group == 0x7FE0 && elem.element == 0x0010;
    // Items of pixel data are fragments of the encoded image, not data sets, so they must not turn
    // the element into a sequence.
    if (hasItems && !pixelData) return DcmVRCode('S', 'Q');
    const uint16_t vr = DcmResolveVR(lookedUp, hasItems);
    // For pixel data with items, OX, UN and US all end as OB, while OW is kept.
    if (hasItems && vr != DcmVRCode('O', 'W')) return DcmVRCode('O', 'B');
    return vr;
}

uint16_t DcmElemEffectiveVR(const DcmElem& elem) {
    uint16_t vr = elem.vr;
    if (vr == 0 || vr == kDcmNoVR) {
        vr = 0;
        if (DcmVRCallback callback = DcmGetVRCallback(); callback != nullptr) {
            // A registered callback replaces the dictionary completely. When it fails, whatever it
            // wrote to vr is dropped and the element resolves as if no VR was found.
            if (callback(elem.group, elem.element, &vr, nullptr, 0) != 0) vr = 0;
        } else {
            DcmGetRtcDictionary().LookupVR(elem.group, elem.element, vr);
        }
    }
    return DcmResolveElemVR(elem, vr);
}
