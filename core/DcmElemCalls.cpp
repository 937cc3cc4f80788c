/*
 * Reads, extends and looks up element values through typed handles. A call turns its handle into
 * an element or list only if the type matches, and the value calls then let VROf settle the VR and
 * choose the conversion by it. Getters copy out and leave the element as it is, while the append
 * calls replace the whole value array through AppendBytes, so a pointer to the old value must not
 * be kept. The transfer syntax index and the bigEndian flag together decide whether bytes are
 * swapped. DcmReadFileToElemList fills a list handle that the find and pop calls then work on.
 */
#include "core/DcmElemCalls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "core/DcmElem.h"
#include "core/DcmElemList.h"
#include "core/DcmError.h"
#include "core/DcmRtcDictionary.h"
#include "core/DcmUidTable.h"
#include "core/upperlayer/DcmAssociation.h"

namespace {

// The same index that DcmReadFileToElemList reports for an explicit VR big endian file.
constexpr int32_t kBigEndianIndex = 4;

// The type is tested before the cast, since the object pointer itself carries no type. A handle of
// the right type without an object also gives null, so callers report both cases with one code.
DcmElem* ElemOf(const DcmHandle* handle) {
    if (handle == nullptr || handle->type != DcmHandleElem) return nullptr;
    return static_cast<DcmElem*>(handle->object);
}

DcmElemList* ListOf(const DcmHandle* handle) {
    if (handle == nullptr || handle->type != DcmHandleElemList) return nullptr;
    return static_cast<DcmElemList*>(handle->object);
}

// Swaps when exactly one side is big endian. Index 4 with bigEndian 0 swaps, and so does index 3
// with bigEndian 1; index 4 with bigEndian 1 and index 3 with bigEndian 0 do not.
bool NeedsSwap(int32_t transferSyntaxIndex, int32_t bigEndian) {
    return (bigEndian != 0) != (transferSyntaxIndex == kBigEndianIndex);
}

// The VR the value calls go by: the element's own, else the VR source's.
uint16_t VROf(const DcmElem& elem) {
    // Unlike DcmElemEffectiveVR, the result is not resolved: XS, OX and 0 can come out of here.
    // That is why the switches below name XS, and why DcmGetElemRaw resolves the VR before asking
    // for its swap unit.
    if (elem.vr != 0 && elem.vr != kDcmNoVR) return elem.vr;
    uint16_t vr = 0;
    if (DcmVRCallback callback = DcmGetVRCallback(); callback != nullptr) {
        if (callback(elem.group, elem.element, &vr, nullptr, 0) != 0) vr = 0;
    } else {
        DcmGetRtcDictionary().LookupVR(elem.group, elem.element, vr);
    }
    return vr;
}

bool IsMultiText(uint16_t vr) {
    // In these VRs a "\" separates values. In the VRs of IsSingleText it is an ordinary character
    // of the one value.
    switch (vr) {
        case DcmVRCode('A', 'E'): case DcmVRCode('A', 'S'): case DcmVRCode('C', 'S'):
        case DcmVRCode('D', 'A'): case DcmVRCode('D', 'S'): case DcmVRCode('D', 'T'):
        case DcmVRCode('I', 'S'): case DcmVRCode('L', 'O'): case DcmVRCode('P', 'N'):
        case DcmVRCode('S', 'H'): case DcmVRCode('T', 'M'): case DcmVRCode('U', 'I'):
        case DcmVRCode('U', 'C'):
            return true;
        default:
            return false;
    }
}

bool IsSingleText(uint16_t vr) {
    return vr == DcmVRCode('L', 'T') || vr == DcmVRCode('S', 'T') || vr == DcmVRCode('U', 'T') ||
           vr == DcmVRCode('U', 'R');
}

// Bytes of one binary number, 0 for VRs that are not.
uint32_t NumberSize(uint16_t vr) {
    // AT counts as one number of 4 bytes, although its byte order is swapped in two units of 2
    // bytes.
    switch (vr) {
        case DcmVRCode('A', 'T'): case DcmVRCode('F', 'L'): case DcmVRCode('U', 'L'): case DcmVRCode('S', 'L'):
            return 4;
        case DcmVRCode('F', 'D'): case DcmVRCode('S', 'V'): case DcmVRCode('U', 'V'):
            return 8;
        case DcmVRCode('S', 'S'): case DcmVRCode('U', 'S'): case DcmVRCode('X', 'S'):
            return 2;
        default:
            return 0;
    }
}

bool CountsOne(uint16_t vr) {
    // These count as one value whatever their length, either because the bytes are opaque or
    // because a "\" in the text is no separator.
    switch (vr) {
        case DcmVRCode('L', 'T'): case DcmVRCode('O', 'B'): case DcmVRCode('O', 'D'): case DcmVRCode('O', 'F'):
        case DcmVRCode('O', 'L'): case DcmVRCode('O', 'V'): case DcmVRCode('O', 'W'): case DcmVRCode('O', 'X'):
        case DcmVRCode('S', 'Q'): case DcmVRCode('S', 'T'): case DcmVRCode('U', 'N'): case DcmVRCode('U', 'T'):
        case DcmVRCode('U', 'R'):
            return true;
        default:
            return false;
    }
}

std::string_view ValueText(const DcmElem& elem) {
    if (elem.value == nullptr) return {};
    std::string_view text(reinterpret_cast<const char*>(elem.value), elem.length);
    // Cutting at the first zero byte removes the pad of an odd-length UID: the 4 bytes of "1.2"
    // and its zero give "1.2". Padding blanks stay. The view points into the element and ends with
    // its value array.
    if (size_t zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);
    return text;
}

// Start of the values of a multi-valued text: leading blanks and "\" are not separators.
size_t FirstValueStart(std::string_view text) {
    // Empty values at the front are dropped, so in "\A\B" index 0 is "A" and the count is 2.
    // CountTextValues and TextValueAt both start here, which keeps counts and indexes in step.
    size_t start = 0;
    while (start < text.size() && (text[start] == ' ' || text[start] == '\\')) ++start;
    return start;
}

uint32_t CountTextValues(std::string_view text) {
    // Starts at 1 because n separators part n + 1 values. Empty values after the first still
    // count: "A\\B" gives 3.
    uint32_t count = 1;
    for (size_t i = FirstValueStart(text); i < text.size(); ++i) count += text[i] == '\\' ? 1u : 0u;
    return count;
}

// The text value at the index (separators before the first real character skipped); false
// when there is no such value.
bool TextValueAt(std::string_view text, uint32_t index, std::string_view& out) {
    // For "A\B" and index 1, the bar is found at 1, pos becomes 2 and the value is "B". A text
    // ending in "\" has an empty last value, not a missing one.
    size_t pos = FirstValueStart(text);
    for (uint32_t i = 0; i < index; ++i) {
        const size_t bar = text.find('\\', pos);
        if (bar == std::string_view::npos) return false;
        pos = bar + 1;
    }
    // Without a further bar, find returns npos, the largest size_t, so the minimum is the end of
    // the text.
    const size_t end = std::min(text.find('\\', pos), text.size());
    out = text.substr(pos, end - pos);
    return true;
}

// Reads `size` bytes of value unit `index` in machine order.
void ReadUnit(const DcmElem& elem, uint32_t index, uint32_t size, bool swap, uint8_t* out) {
    // The caller must have checked the index against the value count. That count is rounded down,
    // so a partial number at the end is not read. The cast makes the offset a size_t product
    // instead of a 32-bit one.
    std::memcpy(out, elem.value + static_cast<size_t>(index) * size, size);
    if (swap) std::reverse(out, out + size);
}

// Replaces the element's value by old + extra (owned afterwards).
int AppendBytes(DcmElem& elem, const void* extra, uint32_t extraLength, uint32_t keep) {
    // keep is how many leading bytes of the old value survive; it may be less than its length,
    // which is how AppendTextValue drops old padding. The 64-bit sum cannot wrap, so a total that
    // would run into the undefined length is caught by the next test.
    const uint64_t total = static_cast<uint64_t>(keep) + extraLength;
    if (total >= 0xFFFFFFFEu) return DcmValueNotMatch;
    auto* value = new (std::nothrow) uint8_t[total == 0 ? 1 : total];
    // Nothing in the element has changed yet, so a failed append leaves the old value intact.
    if (value == nullptr) return DcmOutOfMemory;
    if (keep != 0) std::memcpy(value, elem.value, keep);
    std::memcpy(value + keep, extra, extraLength);
    // The old array may go only after its bytes are copied. A borrowed array is left to its owner,
    // and from here on the element owns the new one.
    if (elem.ownsValue != 0) delete[] elem.value;
    elem.value = value;
    elem.ownsValue = 1;
    elem.length = static_cast<uint32_t>(total);
    return DcmSuccess;
}

// Appends a text value after a "\" (when a value is there), padded to even length with a
// blank; the blank that padded the previous value is dropped first.
int AppendTextValue(DcmElem& elem, std::string_view text) {
    // A null value becomes an empty text, so the trimming and joining below need no separate case.
    std::string_view old(reinterpret_cast<const char*>(elem.value != nullptr ? elem.value : reinterpret_cast<const uint8_t*>("")),
                         elem.value != nullptr ? elem.length : 0);
    while (!old.empty() && (old.back() == ' ' || old.back() == '\0')) old.remove_suffix(1);
    std::string extra;
    // "123 " plus "45" is trimmed to "123" and becomes "123\45", 6 bytes without a pad. A value of
    // nothing but padding counts as empty and gets no separator, so "7" is stored as "7 ".
    if (!old.empty()) extra += '\\';
    extra += text;
    if ((old.size() + extra.size()) % 2 != 0) extra += ' ';
    return AppendBytes(elem, extra.data(), static_cast<uint32_t>(extra.size()), static_cast<uint32_t>(old.size()));
}

// The checks of every field getter: a loaded dictionary, an output (zeroed first) and an element.
template <typename T>
int ElemForGetter(const DcmHandle* handle, T* out, const DcmElem** elem) {
    // When this check fails the output is left untouched. On a wrong handle it has already been
    // set to 0, and *elem is null.
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    if (out == nullptr) return DcmDataInputError;
    *out = 0;
    *elem = ElemOf(handle);
    return *elem == nullptr ? DcmElemTypeError : DcmSuccess;
}

template <typename T>
int AppendNumber(DcmElem& elem, T number, bool swap) {
    // The type T alone fixes how many bytes are stored, so callers name it explicitly. The swap
    // mirrors ReadUnit: a number appended and read with the same index and flag comes back
    // unchanged.
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &number, sizeof(T));
    if (swap) std::reverse(bytes, bytes + sizeof(T));
    return AppendBytes(elem, bytes, sizeof(T), elem.value != nullptr ? elem.length : 0);
}

}  // namespace

int DcmGetTagNameAndVR(uint32_t tag, char* name, size_t nameCapacity, uint16_t* vr) {
    // A null name asks for the VR alone; a name buffer without room is refused.
    if (vr == nullptr || (name != nullptr && nameCapacity == 0)) return DcmDataInputError;
    *vr = 0;
    // Tag 0x7FE00010 splits into group 0x7FE0 and element 0x0010.
    const auto group = static_cast<uint16_t>(tag >> 16);
    const auto element = static_cast<uint16_t>(tag & 0xFFFFu);
    if (DcmVRCallback callback = DcmGetVRCallback(); callback != nullptr) {
        // A tag the callback does not know is no error: the call succeeds with a VR of 0.
        if (callback(group, element, vr, name, name != nullptr ? nameCapacity : 0) != 0) *vr = 0;
        return DcmSuccess;
    }
    // Needed only on this path, since a registered callback has already answered above.
    if (DcmCheckDictionary() != DcmSuccess) return DcmDictionaryNotLoaded;
    *vr = DcmGetRtcDictionary().LookupNameAndVR(tag, name, nameCapacity);
    return DcmSuccess;
}

// Works without a loaded dictionary, because a tag needs no VR.
int DcmGetElemTag(const DcmHandle* handle, uint32_t* tag) {
    if (tag == nullptr) return DcmDataInputError;
    *tag = 0;
    const DcmElem* elem = ElemOf(handle);
    if (elem == nullptr) return DcmElemTypeError;
    *tag = (static_cast<uint32_t>(elem->group) << 16) | elem->element;
    return DcmSuccess;
}

int DcmGetElemLength(const DcmHandle* handle, uint32_t* length) {
    // The stored length is passed on as it is, so an undefined length arrives as 0xFFFFFFFF.
    const DcmElem* elem = nullptr;
    if (int rc = ElemForGetter(handle, length, &elem); rc != DcmSuccess) return rc;
    *length = elem->length;
    return DcmSuccess;
}

int DcmGetElemVR(const DcmHandle* handle, uint16_t* vr) {
    // Reports only what the element itself holds, with no lookup. A result of 0 means the value
    // calls will ask the callback or the dictionary.
    const DcmElem* elem = nullptr;
    if (int rc = ElemForGetter(handle, vr, &elem); rc != DcmSuccess) return rc;
    *vr = elem->vr == kDcmNoVR ? 0 : elem->vr;
    return DcmSuccess;
}

int DcmIsElemSQ(const DcmHandle* handle, int32_t* isSequence) {
    // Goes by the item list and not by the VR: an SQ element that never got a list gives 0, and
    // pixel data held as items gives 1.
    const DcmElem* elem = nullptr;
    if (int rc = ElemForGetter(handle, isSequence, &elem); rc != DcmSuccess) return rc;
    *isSequence = elem->items != nullptr ? 1 : 0;
    return DcmSuccess;
}

int DcmGetElemValueCount(const DcmHandle* handle, uint32_t* count) {
    const DcmElem* elem = nullptr;
    if (int rc = ElemForGetter(handle, count, &elem); rc != DcmSuccess) return rc;
    // Such an element has no values to count, so the count stays 0 and the call succeeds even when
    // the VR is unknown.
    if (elem->length == 0 || elem->length == kDcmUndefinedLength) return DcmSuccess;
    // A US value of 6 bytes counts 3, the DS text "1.5\2 " counts 2, and an OW value of any length
    // counts 1.
    const uint16_t vr = VROf(*elem);
    if (IsMultiText(vr)) {
        *count = CountTextValues(ValueText(*elem));
    } else if (uint32_t size = NumberSize(vr); size != 0) {
        *count = elem->length / size;
    } else if (CountsOne(vr)) {
        *count = 1;
    } else {
        return DcmValueNotMatch;
    }
    return DcmSuccess;
}

int DcmGetElemRaw(const DcmHandle* handle, void* buffer, uint32_t* length, int32_t transferSyntaxIndex,
                  int32_t bigEndian) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    const DcmElem* elem = ElemOf(handle);
    if (elem == nullptr) return DcmElemTypeError;
    if (length == nullptr || buffer == nullptr) return DcmValueNotMatch;
    // *length is the buffer's capacity on entry and the value's size on return. It is set before
    // the capacity test, so a 6-byte value offered 4 bytes fails, leaves the buffer alone and
    // tells the caller to bring 6.
    const uint32_t capacity = *length;
    const uint32_t size = elem->length == kDcmUndefinedLength || elem->value == nullptr ? 0 : elem->length;
    *length = size;
    if (capacity < size) return DcmValueNotMatch;
    if (size == 0) return DcmSuccess;
    std::memcpy(buffer, elem->value, size);
    if (NeedsSwap(transferSyntaxIndex, bigEndian)) {
        // Resolving first turns OX into OW, which has a swap unit of 2 where OX has none. The swap
        // runs on the caller's copy, so the element keeps its own order.
        if (uint32_t unit = DcmSwapUnitOfVR(DcmResolveVR(VROf(*elem), false)); unit != 0) {
            DcmSwapBytes(unit, size, buffer);
        }
    }
    return DcmSuccess;
}

int DcmGetElemInt(const DcmHandle* handle, int32_t* value, uint32_t valueIndex, int32_t transferSyntaxIndex,
                  int32_t bigEndian) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    const DcmElem* elem = ElemOf(handle);
    if (elem == nullptr) return DcmElemTypeError;
    if (value == nullptr) return DcmDataInputError;
    uint32_t count = 0;
    if (int rc = DcmGetElemValueCount(handle, &count); rc != DcmSuccess) return rc;
    // The index is tested before the VR is judged, so an empty element gives DcmVRNotMatch
    // whatever its VR.
    if (valueIndex >= count) return DcmVRNotMatch;
    const uint16_t vr = VROf(*elem);
    const bool swap = NeedsSwap(transferSyntaxIndex, bigEndian);
    uint8_t bytes[4] = {};
    switch (vr) {
        case DcmVRCode('A', 'T'): {
            // Read without the swap, because reversing all 4 bytes would also exchange group and
            // element. Each 16-bit half is swapped by itself instead.
            ReadUnit(*elem, valueIndex, 4, false, bytes);
            if (swap) {
                std::swap(bytes[0], bytes[1]);
                std::swap(bytes[2], bytes[3]);
            }
            uint32_t number = 0;
            // The first byte is the lowest, so the bytes 10 00 20 00 of tag (0010,0020) give
            // 0x00200010, with the group in the low half. This is not the layout that
            // DcmGetElemTag returns.
            for (int i = 3; i >= 0; --i) number = (number << 8) | bytes[i];
            *value = static_cast<int32_t>(number);
            return DcmSuccess;
        }
        case DcmVRCode('I', 'S'): {
            std::string_view text;
            if (!TextValueAt(ValueText(*elem), valueIndex, text)) return DcmVRNotMatch;
            // An IS value has at most 12 characters. The copy also supplies the terminating zero
            // that strtoll needs and a view lacks. Leading blanks are skipped, and text without
            // digits gives 0.
            std::string digits(text.substr(0, 12));
            *value = static_cast<int32_t>(std::strtoll(digits.c_str(), nullptr, 10));
            return DcmSuccess;
        }
        // UL shares the signed path: 0xFFFFFFFF arrives as -1 and the caller casts it back to
        // unsigned.
        case DcmVRCode('S', 'L'):
        case DcmVRCode('U', 'L'): {
            int32_t number = 0;
            ReadUnit(*elem, valueIndex, 4, swap, bytes);
            std::memcpy(&number, bytes, 4);
            *value = number;
            return DcmSuccess;
        }
        // XS is read as signed here, so the bits 0xFFFF give -1, while the same bits in a US
        // element give 65535.
        case DcmVRCode('S', 'S'):
        case DcmVRCode('X', 'S'): {
            int16_t number = 0;
            ReadUnit(*elem, valueIndex, 2, swap, bytes);
            std::memcpy(&number, bytes, 2);
            *value = number;
            return DcmSuccess;
        }
        case DcmVRCode('U', 'S'): {
            uint16_t number = 0;
            ReadUnit(*elem, valueIndex, 2, swap, bytes);
            std::memcpy(&number, bytes, 2);
            *value = number;
            return DcmSuccess;
        }
        default:
            return DcmValueNotMatch;
    }
}

int DcmGetElemDouble(const DcmHandle* handle, double* value, uint32_t valueIndex, int32_t transferSyntaxIndex,
                     int32_t bigEndian) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    const DcmElem* elem = ElemOf(handle);
    if (elem == nullptr) return DcmElemTypeError;
    if (value == nullptr) return DcmDataInputError;
    const uint16_t vr = VROf(*elem);
    // Here the VR is tested before the count, so an element of another VR gives DcmValueNotMatch
    // even when it is empty.
    if (vr != DcmVRCode('D', 'S') && vr != DcmVRCode('F', 'D') && vr != DcmVRCode('F', 'L')) return DcmValueNotMatch;
    uint32_t count = 0;
    if (int rc = DcmGetElemValueCount(handle, &count); rc != DcmSuccess) return rc;
    if (valueIndex >= count) return DcmVRNotMatch;
    const bool swap = NeedsSwap(transferSyntaxIndex, bigEndian);
    if (vr == DcmVRCode('D', 'S')) {
        std::string_view text;
        if (!TextValueAt(ValueText(*elem), valueIndex, text)) return DcmVRNotMatch;
        // 16 characters is the limit of a DS value; the copy ends the text for strtod.
        const std::string digits(text.substr(0, 16));
        *value = std::strtod(digits.c_str(), nullptr);
    } else if (vr == DcmVRCode('F', 'D')) {
        uint8_t bytes[8];
        ReadUnit(*elem, valueIndex, 8, swap, bytes);
        std::memcpy(value, bytes, 8);
    } else {
        uint8_t bytes[4];
        float number = 0;
        ReadUnit(*elem, valueIndex, 4, swap, bytes);
        std::memcpy(&number, bytes, 4);
        *value = number;
    }
    return DcmSuccess;
}

int DcmGetElemString(const DcmHandle* handle, char* buffer, uint32_t bufferLength, uint32_t valueIndex) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    const DcmElem* elem = ElemOf(handle);
    if (elem == nullptr) return DcmElemTypeError;
    if (buffer == nullptr || bufferLength == 0) return DcmDataInputError;
    // Clearing the whole buffer is what terminates the text. A text that fills the buffer has no
    // terminator, so a caller who needs one passes one byte less than it has, as
    // DcmReadFileToElemList does.
    std::memset(buffer, 0, bufferLength);
    const uint16_t vr = VROf(*elem);
    std::string_view text;
    if (IsMultiText(vr)) {
        // An empty element answers index 0 with an empty string, although DcmGetElemValueCount
        // reports 0 for it.
        if (elem->length == 0 && valueIndex == 0) return DcmSuccess;
        if (!TextValueAt(ValueText(*elem), valueIndex, text)) return DcmVRNotMatch;
    } else if (IsSingleText(vr)) {
        if (valueIndex != 0) return DcmVRNotMatch;
        text = ValueText(*elem);
    } else {
        return DcmValueNotMatch;
    }
    // A longer text is cut to the buffer and the call still succeeds. Trailing blanks are copied
    // too.
    std::memcpy(buffer, text.data(), std::min<size_t>(text.size(), bufferLength));
    return DcmSuccess;
}

int DcmAppendElemInt(DcmHandle* handle, int32_t value, int32_t transferSyntaxIndex, int32_t bigEndian) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    DcmElem* elem = ElemOf(handle);
    if (elem == nullptr) return DcmElemTypeError;
    // An element with items or an undefined length has no plain value to extend; its length could
    // not serve as the number of bytes to keep.
    if (elem->length == kDcmUndefinedLength || elem->items != nullptr) return DcmValueNotMatch;
    const bool swap = NeedsSwap(transferSyntaxIndex, bigEndian);
    switch (VROf(*elem)) {
        case DcmVRCode('A', 'T'): {
            // The number as DcmGetElemInt reads it: its low half is the first 16-bit unit.
            uint8_t bytes[4];
            const auto number = static_cast<uint32_t>(value);
            // Shifting gives the same bytes on any machine: 0x00200010 becomes 10 00 20 00, and 00
            // 10 00 20 after the swap.
            for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(number >> (8 * i));
            if (swap) {
                std::swap(bytes[0], bytes[1]);
                std::swap(bytes[2], bytes[3]);
            }
            return AppendBytes(*elem, bytes, 4, elem->value != nullptr ? elem->length : 0);
        }
        case DcmVRCode('S', 'L'):
            return AppendNumber<int32_t>(*elem, value, swap);
        case DcmVRCode('U', 'L'):
            return AppendNumber<uint32_t>(*elem, static_cast<uint32_t>(value), swap);
        case DcmVRCode('S', 'S'):
        case DcmVRCode('X', 'S'):
            // The range is tested before the cast, which would otherwise silently drop the high
            // bits.
            if (value < -32768 || value > 32767) return DcmValueNotMatch;
            return AppendNumber<int16_t>(*elem, static_cast<int16_t>(value), swap);
        case DcmVRCode('U', 'S'):
            // Only the upper bound is tested; a negative number keeps its low 16 bits, so -1 is
            // stored as 0xFFFF.
            if (value > 65535) return DcmValueNotMatch;
            return AppendNumber<uint16_t>(*elem, static_cast<uint16_t>(value & 0xFFFF), swap);
        case DcmVRCode('I', 'S'):
            // The longest text, "-2147483648", has 11 characters and so fits the 12 of an IS
            // value.
            return AppendTextValue(*elem, std::to_string(value));
        default:
            return DcmValueNotMatch;
    }
}

int DcmAppendElemDouble(DcmHandle* handle, double value, int32_t transferSyntaxIndex, int32_t bigEndian) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    DcmElem* elem = ElemOf(handle);
    if (elem == nullptr) return DcmElemTypeError;
    if (elem->length == kDcmUndefinedLength || elem->items != nullptr) return DcmValueNotMatch;
    const bool swap = NeedsSwap(transferSyntaxIndex, bigEndian);
    switch (VROf(*elem)) {
        case DcmVRCode('F', 'D'):
            return AppendNumber<double>(*elem, value, swap);
        case DcmVRCode('F', 'L'):
            // Casting a finite number beyond the float range is undefined, so it is refused first.
            // Infinities and NaN have a float form and pass.
            if (std::isfinite(value) && std::fabs(value) > 3.402823466e38) return DcmValueNotMatch;
            return AppendNumber<float>(*elem, static_cast<float>(value), swap);
        case DcmVRCode('D', 'S'): {
            // DS is decimal text and has no form for infinity or NaN.
            if (!std::isfinite(value)) return DcmValueNotMatch;
            // The most digits that fit the 16 characters of a DS value.
            char text[64] = {};
            // One third takes 18 characters at 16 digits and 17 at 15, so it is stored with 14 as
            // "0.33333333333333". %G drops trailing zeros, so 0.1 fits at once as "0.1".
            for (int digits = 16; digits > 0; --digits) {
                std::snprintf(text, sizeof text, "%.*G", digits, value);
                if (std::strlen(text) <= 16) break;
            }
            return AppendTextValue(*elem, text);
        }
        default:
            return DcmValueNotMatch;
    }
}

int DcmGetElemSQCount(const DcmHandle* handle, uint32_t* count) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    const DcmElem* elem = ElemOf(handle);
    if (elem == nullptr) return DcmElemTypeError;
    if (count == nullptr) return DcmDataInputError;
    *count = 0;
    // An element without a list is reported as no sequence, which differs from a list of 0 items.
    if (elem->items == nullptr) return DcmNoSQElem;
    *count = elem->items->GetCount();
    return DcmSuccess;
}

int DcmGetElemSQItem(const DcmHandle* handle, uint32_t itemIndex, DcmHandle* item) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    const DcmElem* elem = ElemOf(handle);
    if (elem == nullptr) return DcmElemTypeError;
    // The output handle must be empty, so that an object it already holds is not overwritten and
    // lost.
    if (item == nullptr || item->object != nullptr) return DcmElemListTypeError;
    if (elem->items == nullptr) return DcmNoSQElem;
    if (itemIndex >= elem->items->GetCount()) return DcmElemListTypeError;
    DcmElemList* const* slot = elem->items->GetAt(itemIndex);
    DcmElemList* list = slot != nullptr ? *slot : nullptr;
    if (list == nullptr) return DcmElemListTypeError;
    // The handle only borrows the item: the element's list still owns it, so it must not be used
    // once the element is gone.
    item->type = DcmHandleElemList;
    item->object = list;
    return DcmSuccess;
}

int DcmFindElem(DcmHandle* listHandle, uint32_t tag, DcmHandle* elemHandle) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    DcmElemList* list = ListOf(listHandle);
    if (list == nullptr) return DcmElemListTypeError;
    if (elemHandle == nullptr || elemHandle->object != nullptr) return DcmElemTypeError;
    DcmElem* elem = list->FindElem(static_cast<uint16_t>(tag >> 16), static_cast<uint16_t>(tag & 0xFFFFu));
    // On this path the output handle stays empty and can be used for the next lookup.
    if (elem == nullptr) return DcmElemNotInList;
    elemHandle->type = DcmHandleElem;
    elemHandle->object = elem;
    return DcmSuccess;
}

int DcmGetElemValueByTag(DcmHandle* list, uint32_t tag, char* buffer, uint32_t bufferLength, uint32_t valueIndex) {
    // Starts empty, as DcmFindElem demands. The code of a failed lookup is passed on, so a missing
    // tag gives DcmElemNotInList.
    DcmHandle elem;
    if (int rc = DcmFindElem(list, tag, &elem); rc != DcmSuccess) return rc;
    return DcmGetElemString(&elem, buffer, bufferLength, valueIndex);
}

int DcmPopElem(DcmHandle* listHandle, DcmHandle* elemHandle) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    DcmElemList* list = ListOf(listHandle);
    if (list == nullptr) return DcmElemListTypeError;
    if (elemHandle == nullptr || elemHandle->object != nullptr) return DcmElemTypeError;
    DcmElem* elem = list->Pop();
    // Lets a caller loop until DcmNoElemIn. The handle has to be emptied between rounds, as one
    // that still holds an object is refused above.
    if (elem == nullptr) return DcmNoElemIn;
    elemHandle->type = DcmHandleElem;
    elemHandle->object = elem;
    return DcmSuccess;
}

int DcmReadFileToElemList(const char* path, DcmHandle* listHandle, int32_t* transferSyntaxIndex) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    if (listHandle == nullptr || listHandle->object != nullptr) return DcmElemListTypeError;
    if (path == nullptr || *path == '\0' || transferSyntaxIndex == nullptr) return DcmDataInputError;
    *transferSyntaxIndex = 0;

    int32_t encoding = 0;
    DcmElemList* list = nullptr;
    {
        // The association serves only as the file reader and ends with this block, while the list
        // it returned lives on in the caller's handle.
        DcmAssociationImpl association;
        association.SetRtcDictionary(&DcmGetRtcDictionary(), 0);
        list = association.ReadFileToElemList(path, encoding);
    }
    if (list == nullptr) return DcmNoDicomFile;
    listHandle->type = DcmHandleElemList;
    listHandle->object = list;

    // One byte more than is passed as the buffer length below, so the UID is terminated even at
    // full length.
    char uid[kDcmUidTextSize] = {};
    int32_t index = 0;
    // The Transfer Syntax UID (0002,0010) decides the index. If it is absent or has no index, the
    // encoding found while reading does: 2 for implicit little endian, 4 for explicit big endian,
    // otherwise 3. Neither case fails the call, since the list is already in the handle.
    if (DcmGetElemValueByTag(listHandle, 0x00020010u, uid, sizeof uid - 1, 0) == DcmSuccess &&
        DcmUidToIndex(index, uid) == DcmSuccess) {
        *transferSyntaxIndex = index;
    } else {
        *transferSyntaxIndex = encoding == DcmImplicitVRLittleEndian ? 2 : encoding == DcmExplicitVRBigEndian ? 4 : 3;
    }
    return DcmSuccess;
}

int DcmLoadFileToElemList(const char* path, DcmHandle* list) {
    // The result is not passed on, but DcmReadFileToElemList refuses a null pointer for it.
    int32_t index = 0;
    return DcmReadFileToElemList(path, list, &index);
}
