// One element of an element list (command set, data set or sequence item) while it is
// being built or read out.
#pragma once

#include <cstdint>

#include "core/DcmElemNode.h"  // DcmVRCode
#include "core/DcmList.h"

class DcmElemList;

class DcmElem {
public:
    // Stores the tag and the length rounded up to even. With allocate set and a non-zero
    // length a value of that (even) length is allocated; a failed allocation leaves the
    // value null. When the given length was odd, the pad byte is zero. An undefined
    // length (0xFFFFFFFF) is kept as it is and never allocated.
    DcmElem(uint16_t group, uint16_t element, uint32_t length, bool allocate);
    // Frees the value when owned and destroys every item with the item list.
    ~DcmElem();

    DcmElem(const DcmElem&) = delete;
    DcmElem& operator=(const DcmElem&) = delete;

    // True when (group, element) is smaller than the other's.
    bool TagLess(const DcmElem& other) const {
        return group != other.group ? group < other.group : element < other.element;
    }

    // Appends an item (taking ownership); creates the item list when needed. False when
    // memory ran out (the item is then not taken).
    bool AddItem(DcmElemList* item);

    uint16_t group = 0;
    uint16_t element = 0;
    uint32_t length = 0;            // value length in bytes
    uint8_t* value = nullptr;       // value bytes (machine order for binary VRs) or null
    int32_t ownsValue = 1;          // 1 when the element frees its value (delete[])
    DcmList<DcmElemList*>* items = nullptr;  // sequence items, owned; null until the first
    uint16_t vr = 0;                // first letter in the high byte ("UL" is 0x554C); 0 unknown
};

// True for the VRs that take the long explicit-VR header (two reserved bytes and a 32-bit
// length): OB, OF, OW, OX, SQ, UN and UT.
bool DcmIsLongFormVR(uint16_t vr);

// Size of the byte-order units of a binary VR: 8 for FD; 4 for FL, SL, UL; 2 for AT, OW,
// SS, US, XS; 0 for every other VR (kept as they are).
uint32_t DcmSwapUnitOfVR(uint16_t vr);
