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
// length): OB, OD, OF, OL, OV, OW, OX, SQ, SV, UC, UN, UR, UT, UV, and every VR that is not a
// standard one (letters this code does not know are a VR of a later edition of the standard,
// whose new VRs all take the long header). Every reader, writer and length count of the core
// decides the header form with this one function.
bool DcmIsLongFormVR(uint16_t vr);

// True for the VRs of the standard (and the dictionary's OX and XS).
bool DcmIsStandardVR(uint16_t vr);

// Size of the byte-order units of a binary VR: 8 for FD, OD, OV, SV, UV; 4 for FL, OF, OL,
// SL, UL; 2 for AT, OW, SS, US, XS; 0 for every other VR (kept as they are).
uint32_t DcmSwapUnitOfVR(uint16_t vr);

// The VR an element goes out with, from the VR looked up for it (0 or 0xFFFF when none was
// found): an element with items is SQ, or for pixel data OB unless it is OW; otherwise the
// dictionary's "OX" becomes OW and "XS" becomes US, and no VR at all becomes "UN".
uint16_t DcmResolveElemVR(const DcmElem& elem, uint16_t lookedUp);
// DcmResolveElemVR with the element's own VR, else the registered VR source's (the callback,
// else the run-time dictionary). Element lists count their bytes by it and the data-set codec
// writes by it, so that group lengths agree with the stream.
uint16_t DcmElemEffectiveVR(const DcmElem& elem);
// The same rule for a tree node or a bare VR: "OX" becomes OW (OB for encapsulated data),
// "XS" becomes US, none becomes "UN".
uint16_t DcmResolveVR(uint16_t lookedUp, bool encapsulated);
