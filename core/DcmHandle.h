// The plain-function interface over opaque handles: create element lists and elements, set
// values, push, add sequence items, free. Every call that works on elements or lists first
// requires a VR source (DcmCheckDictionary) and returns 1106 without doing anything otherwise.
#pragma once

#include <cstdint>

#include "core/DcmVRSource.h"

// Handle types.
enum DcmHandleType : int32_t {
    DcmHandleEmpty = 0,
    DcmHandleAssociation = 1,
    DcmHandleElemList = 2,
    DcmHandleElem = 3,
};

struct DcmHandle {
    int32_t type = DcmHandleEmpty;
    void* object = nullptr;
};

// 0; 1002 when the handle already holds an object (left as it is); 1053 when the list cannot
// be made (the handle then has type 2 and a null object).
[[nodiscard]] int DcmCreateElemList(DcmHandle* handle);
// 0, or 1002 when the handle is not of type 2. Destroys the list and empties the handle.
int DcmFreeElemList(DcmHandle* handle);
// 0: a new element of tag (group << 16 | element) without value. A VR whose low 16 bits are
// not 0 is stored as given; otherwise the registered callback, else the run-time VR
// dictionary is asked (1107 when that has no table: the element is freed and the handle
// emptied). 1003 when the handle already holds an object; 1053 when out of memory.
[[nodiscard]] int DcmCreateElem(DcmHandle* handle, uint32_t tag, uint32_t vr);
// 0; 1003 when the handle holds no element; 1109 when data and length disagree or the element
// already has a value. Copies the value padded to even length (a space for the text VRs, a
// zero byte otherwise) and converts binary VRs when the data's byte order differs from the
// transfer syntax's (index 4 is big endian).
[[nodiscard]] int DcmSetElemValue(DcmHandle* elemHandle, const void* data, uint32_t length, int32_t transferSyntaxIndex,
                    int32_t dataIsBigEndian);
// 0; 1002 bad list handle, 1003 bad element handle, 1111 refused. The list owns the element
// afterwards; the element handle still points to it and must not be freed.
[[nodiscard]] int DcmPushElem(DcmHandle* listHandle, DcmHandle* elemHandle);
// DcmCheckDictionary, then DcmPushElem.
[[nodiscard]] int DcmAddElem(DcmHandle* listHandle, DcmHandle* elemHandle);
// 0; 1002 when either handle is not a list handle with a list; 1112 when the list refuses the
// item. The item list then belongs to the element pushed last.
[[nodiscard]] int DcmPushSQItem(DcmHandle* listHandle, DcmHandle* itemHandle);
// 0; 1002 when the handle is not a list handle with a list; 1111 when the list already holds
// elements. From then on the list is written with group-length elements (gggg,0000) only for
// the groups one was pushed for (values computed as always) instead of for every group.
[[nodiscard]] int DcmKeepPushedGroupLengthsOnly(DcmHandle* listHandle);
// 0, or 1003 when the handle is not of type 3. Destroys the element and empties the handle.
int DcmFreeElem(DcmHandle* elemHandle);
// Reverses the byte order of each whole unit of the data in place; 1.
int DcmSwapBytes(uint32_t unitSize, uint32_t byteCount, void* data);
