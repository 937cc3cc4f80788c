/*
 * Carries out the handle calls on DcmElemList and DcmElem objects and reports each outcome as a
 * status number. The usual path creates a list and an element, gives the element its value once,
 * and pushes it, after which the list owns it. A handle is a type number beside an untyped
 * pointer, so the pointer is cast only after the type has been checked. DcmSetElemValue prepares
 * the bytes as they will be written, padded and in the target byte order, using DcmSwapBytes,
 * which itself needs no VR source.
 */
#include "core/DcmHandle.h"

#include <cstring>
#include <new>

#include "core/DcmElem.h"
#include "core/DcmElemList.h"
#include "core/DcmError.h"
#include "core/DcmRtcDictionary.h"

namespace {

// Null for a missing handle, for one of another type, and for a list handle whose object could not
// be allocated, so callers need a single test.
DcmElemList* ListOf(const DcmHandle* handle) {
    if (handle == nullptr || handle->type != DcmHandleElemList) return nullptr;
    return static_cast<DcmElemList*>(handle->object);
}

DcmElem* ElemOf(const DcmHandle* handle) {
    if (handle == nullptr || handle->type != DcmHandleElem) return nullptr;
    return static_cast<DcmElem*>(handle->object);
}

void Empty(DcmHandle* handle) {
    handle->type = DcmHandleEmpty;
    handle->object = nullptr;
}

// Text VRs are padded with a space, every other VR with a zero byte.
bool PadsWithSpace(uint16_t vr) {
    switch (vr) {
        case DcmVRCode('A', 'E'):
        case DcmVRCode('A', 'S'):
        case DcmVRCode('C', 'S'):
        case DcmVRCode('D', 'A'):
        case DcmVRCode('D', 'S'):
        case DcmVRCode('D', 'T'):
        case DcmVRCode('I', 'S'):
        case DcmVRCode('L', 'O'):
        case DcmVRCode('L', 'T'):
        case DcmVRCode('P', 'N'):
        case DcmVRCode('S', 'H'):
        case DcmVRCode('S', 'T'):
        case DcmVRCode('T', 'M'):
        case DcmVRCode('U', 'T'):
            return true;
        default:
            return false;
    }
}

// The one index DcmSetElemValue treats as big endian; every other index counts as little endian.
constexpr int32_t kExplicitBigEndianIndex = 4;

}  // namespace

int DcmCreateElemList(DcmHandle* handle) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    // An occupied handle is refused because overwriting its pointer would lose the object it
    // holds.
    if (handle == nullptr || handle->object != nullptr) return DcmElemListTypeError;
    handle->type = DcmHandleElemList;
    handle->object = new (std::nothrow) DcmElemList();
    return handle->object != nullptr ? DcmSuccess : DcmObjectNotCreated;
}

int DcmFreeElemList(DcmHandle* handle) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    if (handle == nullptr || handle->type != DcmHandleElemList) return DcmElemListTypeError;
    // The type is tested here rather than the pointer, so a handle left with type 2 and no object
    // by a failed creation can still be emptied; deleting null does nothing.
    delete static_cast<DcmElemList*>(handle->object);
    Empty(handle);
    return DcmSuccess;
}

int DcmCreateElem(DcmHandle* handle, uint32_t tag, uint32_t vr) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    if (handle == nullptr || handle->object != nullptr) return DcmElemTypeError;
    // The high half of the tag is the group and the low half the element: 0x00080018 gives 0x0008
    // and 0x0018.
    const auto group = static_cast<uint16_t>(tag >> 16);
    const auto element = static_cast<uint16_t>(tag & 0xFFFFu);
    auto* elem = new (std::nothrow) DcmElem(group, element, 0, false);
    if (elem == nullptr) return DcmObjectNotCreated;

    const auto givenVR = static_cast<uint16_t>(vr & 0xFFFFu);
    if (givenVR != 0) {
        elem->vr = givenVR;
    } else if (DcmVRCallback callback = DcmGetVRCallback(); callback != nullptr) {
        uint16_t found = 0;
        // A callback that reports failure does not stop the creation: the element is made with VR
        // 0. Only a failed dictionary lookup, in the branch below, ends the call.
        if (callback(group, element, &found, nullptr, 0) != 0) found = 0;
        elem->vr = found;
    } else {
        uint16_t found = 0;
        if (!DcmGetRtcDictionary().LookupVR(group, element, found)) {
            delete elem;
            Empty(handle);
            return DcmVRNotFound;
        }
        elem->vr = found;
    }
    handle->type = DcmHandleElem;
    handle->object = elem;
    return DcmSuccess;
}

int DcmSetElemValue(DcmHandle* elemHandle, const void* data, uint32_t length, int32_t transferSyntaxIndex,
                    int32_t dataIsBigEndian) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    DcmElem* elem = ElemOf(elemHandle);
    if (elem == nullptr) return DcmElemTypeError;
    if ((data != nullptr && length == 0) || (data == nullptr && length != 0)) return DcmValueNotMatch;
    // A value can be set only once. Replacing the pointer here would lose track of the bytes the
    // element already holds.
    if (elem->value != nullptr || elem->length != 0) return DcmValueNotMatch;
    if (data == nullptr) return DcmSuccess;  // nothing to set
    // Rounding this length up would wrap to 0, and the copy would then overrun an empty buffer.
    if (length == 0xFFFFFFFFu) return DcmValueNotMatch;  // no even length can hold it

    // Adds 1 to odd lengths only: 5 becomes 6, while 6 stays 6.
    const uint32_t evenLength = length + (length & 1u);
    auto* value = new (std::nothrow) uint8_t[evenLength];
    if (value == nullptr) return DcmOutOfMemory;
    std::memcpy(value, data, length);
    // The VR the element is written with: the dictionary's "OX" and "XS" are converted as the
    // OW and US they go out as.
    const uint16_t vr = DcmElemEffectiveVR(*elem);
    if (evenLength != length) value[length] = PadsWithSpace(vr) ? ' ' : 0;

    // Bytes are swapped only when the two orders differ: index 4 with little endian data, or
    // another index with big endian data. A VR whose swap unit is 0 is left as it came.
    const bool targetBigEndian = transferSyntaxIndex == kExplicitBigEndianIndex;
    if (targetBigEndian != (dataIsBigEndian != 0)) {
        // The padding byte is already in place and takes part in the swap. With a unit of 2, the
        // bytes 01 02 03 padded with 00 become 02 01 00 03.
        if (uint32_t unit = DcmSwapUnitOfVR(vr); unit != 0) DcmSwapBytes(unit, evenLength, value);
    }
    // The element is touched only after every check and the allocation have succeeded, so a
    // failing call leaves it without a value.
    elem->value = value;
    elem->ownsValue = 1;
    elem->length = evenLength;
    return DcmSuccess;
}

int DcmPushElem(DcmHandle* listHandle, DcmHandle* elemHandle) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    DcmElemList* list = ListOf(listHandle);
    if (list == nullptr) return DcmElemListTypeError;
    DcmElem* elem = ElemOf(elemHandle);
    if (elem == nullptr) return DcmElemTypeError;
    // A group-length element is destroyed by the list (lengths are generated): the handle
    // must not keep pointing at it.
    const bool destroyedByList = elem->element == 0;
    if (list->Push(elem) == 0) return DcmElemPushFailed;
    if (destroyedByList) Empty(elemHandle);
    return DcmSuccess;
}

int DcmAddElem(DcmHandle* listHandle, DcmHandle* elemHandle) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    return DcmPushElem(listHandle, elemHandle);
}

int DcmPushSQItem(DcmHandle* listHandle, DcmHandle* itemHandle) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    DcmElemList* list = ListOf(listHandle);
    DcmElemList* item = ListOf(itemHandle);
    if (list == nullptr || item == nullptr) return DcmElemListTypeError;
    if (item == list) return DcmSQItemPushFailed;  // a list cannot be its own item
    return list->AddSequenceItem(item) != 0 ? DcmSuccess : DcmSQItemPushFailed;
}

int DcmKeepPushedGroupLengthsOnly(DcmHandle* listHandle) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    DcmElemList* list = ListOf(listHandle);
    if (list == nullptr) return DcmElemListTypeError;
    return list->KeepPushedGroupLengthsOnly() != 0 ? DcmSuccess : DcmElemPushFailed;
}

int DcmFreeElem(DcmHandle* elemHandle) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    if (elemHandle == nullptr || elemHandle->type != DcmHandleElem) return DcmElemTypeError;
    delete static_cast<DcmElem*>(elemHandle->object);
    Empty(elemHandle);
    return DcmSuccess;
}

namespace {

// Units are copied in and out with memcpy because the data need not be aligned for the unit type.
template <typename Unit, typename Swap>
int SwapUnits(uint8_t* bytes, uint32_t units, Swap swap) {
    for (uint32_t u = 0; u < units; ++u) {
        Unit v;
        std::memcpy(&v, bytes + static_cast<size_t>(u) * sizeof(Unit), sizeof(Unit));
        v = swap(v);
        std::memcpy(bytes + static_cast<size_t>(u) * sizeof(Unit), &v, sizeof(Unit));
    }
    return 1;
}

// 16-bit units, four at a time in a 64-bit word.
int SwapPairs(uint8_t* bytes, uint32_t units) {
    constexpr uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
    const size_t words = units / 4;
    for (size_t w = 0; w < words; ++w) {
        uint64_t v;
        std::memcpy(&v, bytes + w * 8, 8);
        // Bytes trade places within each pair and never cross into the next: 0x1122334455667788
        // becomes 0x2211443366558877. The result is the same on hosts of either byte order.
        v = ((v & kLowBytes) << 8) | ((v >> 8) & kLowBytes);
        std::memcpy(bytes + w * 8, &v, 8);
    }
    // The up to three units that do not fill a word are swapped singly: 7 units make one word and
    // 3 leftovers.
    return SwapUnits<uint16_t>(bytes + words * 8, units % 4, [](uint16_t v) { return __builtin_bswap16(v); });
}

}  // namespace

int DcmSwapBytes(uint32_t unitSize, uint32_t byteCount, void* data) {
    if (data == nullptr || byteCount == 0 || unitSize < 2) return 1;
    auto* bytes = static_cast<uint8_t*>(data);
    // The division drops an incomplete last unit, whose bytes stay as they are: 10 bytes in units
    // of 4 swap the first 8.
    const uint32_t units = byteCount / unitSize;
    // The usual unit sizes in loops the compiler can turn into vector code.
    switch (unitSize) {
        case 2: return SwapPairs(bytes, units);
        case 4: return SwapUnits<uint32_t>(bytes, units, [](uint32_t v) { return __builtin_bswap32(v); });
        case 8: return SwapUnits<uint64_t>(bytes, units, [](uint64_t v) { return __builtin_bswap64(v); });
        default: break;
    }
    // Other unit sizes are reversed from both ends towards the middle; an odd size keeps its
    // middle byte, so 01 02 03 becomes 03 02 01.
    for (uint32_t u = 0; u < units; ++u) {
        uint8_t* lo = bytes + static_cast<size_t>(u) * unitSize;
        uint8_t* hi = lo + unitSize - 1;
        while (lo < hi) {
            const uint8_t t = *lo;
            *lo++ = *hi;
            *hi-- = t;
        }
    }
    return 1;
}
