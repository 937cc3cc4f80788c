/*
 * Turns byte streams into element lists and back, with one shared loop for each direction. The
 * entry points set the buffer's byte order where their name fixes it, pick a Syntax and call
 * ReadElements or WriteElements. Those loops handle one nesting level and go down through
 * ReadNested or WriteNested, which call the virtual entry points that leave the byte order alone,
 * so nested content keeps the order already in force. Encapsulated pixel data has its own pair of
 * methods. Both directions share depth_, which bounds the recursion, and LookupVR, which supplies
 * VRs that the stream or the element does not carry.
 */
#include "core/upperlayer/DcmAssociationDataSet.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/DcmElemNode.h"
#include "core/DcmRtcDictionary.h"
#include "core/DcmUidTable.h"
#include "core/DcmVRSource.h"
#include "core/upperlayer/DcmMemorySourceBuffer.h"

namespace {

constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;
constexpr uint16_t kItemGroup = 0xFFFE;
constexpr uint16_t kItem = 0xE000;
constexpr uint16_t kItemDelimiter = 0xE00D;
constexpr uint16_t kSequenceDelimiter = 0xE0DD;

// DcmVRCode puts the first letter in the high byte, which is why the writer sends vr >> 8 before
// vr & 0xFF.
constexpr uint16_t kVR_SQ = DcmVRCode('S', 'Q');
constexpr uint16_t kVR_OB = DcmVRCode('O', 'B');
constexpr uint16_t kVR_OW = DcmVRCode('O', 'W');
constexpr uint16_t kVR_OX = DcmVRCode('O', 'X');
constexpr uint16_t kVR_UI = DcmVRCode('U', 'I');

constexpr int32_t kImplicitLittle = 100;
constexpr int32_t kExplicitLittle = 101;
constexpr int32_t kExplicitBig = 102;

bool IsPixelData(uint16_t group, uint16_t element) { return group == 0x7FE0 && element == 0x0010; }

// Every value other than 100 and 101 yields big endian, 0 included, so callers must rule out an
// unknown encoding before they ask.
DcmByteOrder OrderOf(int32_t encoding) {
    return encoding == kImplicitLittle || encoding == kExplicitLittle ? DcmLittleEndian : DcmBigEndian;
}

// Corrects a group number that was read just before the byte order changed: 0x0800 becomes 0x0008.
uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }

// An items list that exists but is empty counts as no items, so such an element gets a plain
// length and no delimiters.
bool HasItems(const DcmElem& elem) { return elem.items != nullptr && elem.items->GetCount() > 0; }

// Pad byte of an odd-length value: 0 for the binary and UID VRs, a blank otherwise; none for SQ.
int PadByte(uint16_t vr) {
    // The writer does not reach this case with an odd length, because it leaves SQ out of its
    // padding test.
    if (vr == kVR_SQ) return -1;
    if (vr == kVR_OB || vr == kVR_OW || vr == kVR_OX || vr == kVR_UI) return 0x00;
    return 0x20;
}

// The encoding of the transfer syntax held in a (0002,0010) value: its first 64 bytes up to a
// zero byte, without one trailing blank; 0 when the table does not know it.
int32_t EncodingOfTransferSyntax(const DcmElem& elem) {
    if (elem.value == nullptr || elem.length == 0) return 0;
    const uint32_t length = elem.length < 64 ? elem.length : 64;
    std::string text(reinterpret_cast<const char*>(elem.value), length);
    // UID values are padded to even length with a zero byte: the 17 characters of
    // "1.2.840.10008.1.2" arrive as 18 bytes and must be cut back to 17 to equal the table's text.
    if (const size_t zero = text.find('\0'); zero != std::string::npos) text.resize(zero);
    if (!text.empty() && text.back() == ' ') text.pop_back();
    for (const DcmTransferSyntaxRow* row = DcmTransferSyntaxTable; row->uid != nullptr; ++row) {
        if (text == row->uid) return row->encoding;
    }
    return 0;
}

// Reads count bytes the source already holds into a new owned block; null when the source
// holds fewer or memory ran out.
std::unique_ptr<uint8_t[]> TakeBytes(DcmBuffer* source, uint32_t count) {
    // Checking against the held bytes before allocating keeps a corrupt length, which can be close
    // to 4 GB, from causing a huge allocation.
    if (count > source->GetAvailable()) return nullptr;
    // A zero count still gets a one-byte block, so that null means failure and nothing else.
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[count == 0 ? 1 : count]);
    if (!bytes) return nullptr;
    if (count != 0 && source->Read(bytes.get(), count) == 0) return nullptr;
    return bytes;
}

}  // namespace

// Passing null frees the dictionary if it is owned and leaves a borrowed one alone.
DcmAssociationDataSet::~DcmAssociationDataSet() { SetRtcDictionary(nullptr, 0); }

int DcmAssociationDataSet::SetRtcDictionary(DcmRtcDictionary* dictionary, int32_t owns) {
    // Setting the same dictionary again must not delete it; only the ownership flag changes then.
    // A null dictionary always clears that flag, so there is never ownership without an object.
    if (ownsDictionary_ != 0 && rtcDictionary_ != dictionary) delete rtcDictionary_;
    rtcDictionary_ = dictionary;
    ownsDictionary_ = dictionary != nullptr ? owns : 0;
    return 1;
}

uint16_t DcmAssociationDataSet::LookupVR(uint16_t group, uint16_t element) const {
    uint16_t vr = 0;
    // A registered callback decides alone: when it reports failure by a nonzero result, the VR is
    // unknown and the run-time dictionary is not asked.
    if (DcmVRCallback callback = DcmGetVRCallback(); callback != nullptr) {
        if (callback(group, element, &vr, nullptr, 0) != 0) vr = 0;
        return vr;
    }
    if (rtcDictionary_ != nullptr) rtcDictionary_->LookupVR(group, element, vr);
    return vr;
}

// ---- readers ----

int DcmAssociationDataSet::ReadImplicitVR(DcmBuffer* source, DcmElemList* list) {
    // Uses whatever input byte order the source already has. Nested reads depend on this, since
    // they come through here in the middle of a stream.
    return ReadElements(source, list, Syntax::Implicit, nullptr);
}

int DcmAssociationDataSet::ReadImplicitLittleEndian(DcmBuffer* source, DcmElemList* list) {
    if (source == nullptr) return 0;
    source->SetInputByteOrder(DcmLittleEndian);
    return ReadImplicitVR(source, list);
}

int DcmAssociationDataSet::ReadExplicitVR(DcmBuffer* source, DcmElemList* list) {
    return ReadElements(source, list, Syntax::Explicit, nullptr);
}

int DcmAssociationDataSet::ReadExplicitLittleEndian(DcmBuffer* source, DcmElemList* list) {
    if (source == nullptr) return 0;
    source->SetInputByteOrder(DcmLittleEndian);
    return ReadExplicitVR(source, list);
}

int DcmAssociationDataSet::ReadExplicitBigEndian(DcmBuffer* source, DcmElemList* list) {
    if (source == nullptr) return 0;
    source->SetInputByteOrder(DcmBigEndian);
    return ReadExplicitVR(source, list);
}

int DcmAssociationDataSet::ReadDataSetSwitchingTransferSyntax(DcmBuffer* source, DcmElemList* list,
                                                              int32_t& encoding) {
    // An empty source is a failure here, while the other readers accept it as an empty data set
    // and return 1.
    if (list == nullptr || source == nullptr || source->GetAvailable() == 0) return 0;
    if (encoding != kImplicitLittle && encoding != kExplicitLittle && encoding != kExplicitBig) return 0;
    source->SetInputByteOrder(OrderOf(encoding));
    return ReadElements(source, list, Syntax::Switching, &encoding);
}

// A nested level is read as plain implicit or explicit, never as switching, so a (0002,0010)
// inside an item cannot change the encoding of the stream.
int DcmAssociationDataSet::ReadNested(DcmBuffer* source, DcmElemList* list, Syntax syntax, int32_t encoding) {
    if (syntax == Syntax::Implicit || (syntax == Syntax::Switching && encoding == kImplicitLittle)) {
        return ReadImplicitVR(source, list);
    }
    return ReadExplicitVR(source, list);
}

// Reads one nesting level: the top level of a data set, the items of a sequence or the elements of
// an item. It returns 1 when the source runs out exactly between two elements or a delimiter
// closes the level.
int DcmAssociationDataSet::ReadElements(DcmBuffer* source, DcmElemList* list, Syntax syntax, int32_t* encoding) {
    if (list == nullptr || source == nullptr) return 0;
    // The top level counts as 1, and a sequence and its item take one level each here. With a
    // limit of 64, 31 nested sequences with items can be read (1 + 2 * 31 = 63), while an item in
    // the 32nd would be level 65.
    DepthGuard guard(depth_);
    if (guard.TooDeep()) return 0;

    int32_t current = encoding != nullptr ? *encoding : 0;
    bool heldTransferSyntax = false;
    int32_t heldEncoding = 0;

    while (source->GetAvailable() != 0) {
        if (source->GetAvailable() < 4) return 0;
        uint16_t group = 0;
        uint16_t element = 0;
        source->ReadUInt16(group);

        // The group is examined before the element number is read, because the first tag after the
        // meta group is already in the new encoding and the switch has to happen in the middle of
        // it.
        const bool pastMetaGroup = switchAboveMetaGroupOnly ? group > 0x0002 : group != 0x0002;
        if (syntax == Syntax::Switching && heldTransferSyntax && pastMetaGroup) {
            heldTransferSyntax = false;
            if (heldEncoding == 0) return 0;
            if (heldEncoding != current) {
                if (OrderOf(heldEncoding) != OrderOf(current)) {
                    // This group was read in the old order and needs swapping; the element number
                    // is read after the change and does not. For a big endian data set after a
                    // little endian meta group, bytes 00 08 first give 0x0800 and then 0x0008.
                    group = Swap16(group);
                    source->SetInputByteOrder(OrderOf(heldEncoding));
                }
                current = heldEncoding;
                *encoding = current;
            }
        }
        source->ReadUInt16(element);
        const bool explicitVR =
            syntax == Syntax::Explicit || (syntax == Syntax::Switching && current != kImplicitLittle);

        // Item and delimiter tags carry no VR even in explicit encodings, just a 4-byte length, so
        // they must be handled before the VR is parsed.
        if (group == kItemGroup) {
            if (source->GetAvailable() < 4) return 0;
            uint32_t length = 0;
            source->ReadUInt32(length);
            // Either delimiter ends the current level, and its length field is read but not used.
            if (element == kSequenceDelimiter || element == kItemDelimiter) return 1;
            if (element != kItem) return 0;
            auto item = std::unique_ptr<DcmElemList>(new (std::nothrow) DcmTempElemList());
            if (!item) return 0;
            // An item of undefined length is read from the same source, and its item delimiter
            // makes the nested call return with the source at the next item.
            if (length == kUndefinedLength) {
                if (ReadNested(source, item.get(), syntax, current) == 0) return 0;
            } else {
                // An item of known length has no delimiter, so its bytes are copied into a buffer
                // of their own; the nested reader then stops at the end of the item instead of
                // running on into what follows. The copy takes over the byte order of the source.
                std::unique_ptr<uint8_t[]> bytes = TakeBytes(source, length);
                if (!bytes) return 0;
                DcmMemorySourceBuffer itemSource(std::move(bytes), length, source->GetInputByteOrder());
                if (ReadNested(&itemSource, item.get(), syntax, current) == 0) return 0;
            }
            if (list->AddSequenceItem(item.get()) == 0) return 0;
            // Ownership passes to the list only once it has accepted the item; on the failure path
            // above, the unique_ptr still frees it.
            item.release();
            continue;
        }

        uint16_t vr = 0;
        uint32_t length = 0;
        if (explicitVR) {
            // Covers the two VR letters and the 2-byte length of the short form. The long form
            // needs 6 bytes after the letters: 2 reserved and 4 of length, which makes its whole
            // header 12 bytes instead of 8.
            if (source->GetAvailable() < 4) return 0;
            uint8_t letters[2] = {};
            static_cast<void>(source->Read(letters, 2));
            vr = DcmVRCode(static_cast<char>(letters[0]), static_cast<char>(letters[1]));
            if (DcmIsLongFormVR(vr)) {
                if (source->GetAvailable() < 6) return 0;
                static_cast<void>(source->Skip(2));
                source->ReadUInt32(length);
            } else {
                uint16_t shortLength = 0;
                source->ReadUInt16(shortLength);
                length = shortLength;
            }
        } else {
            if (source->GetAvailable() < 4) return 0;
            source->ReadUInt32(length);
            // A tag unknown to the lookup keeps VR 0. If it has a defined length, its bytes are
            // then stored as a plain value, even if they hold items.
            vr = LookupVR(group, element);
        }

        auto elem = std::unique_ptr<DcmElem>(new (std::nothrow) DcmElem(group, element, 0, false));
        if (!elem) return 0;
        elem->vr = vr;

        if (length == kUndefinedLength) {
            // The element goes in first; its items or fragments then attach to it as the
            // element pushed last.
            if (list->Push(elem.get()) == 0) return 0;
            elem.release();
            // Apart from pixel data, undefined length alone makes the content a sequence, whatever
            // the VR says.
            const int nested = IsPixelData(group, element) ? ReadEncapsulatedPixelData(source, list)
                                                            : ReadNested(source, list, syntax, current);
            if (nested == 0) return 0;
        } else if (vr != kVR_SQ) {
            std::unique_ptr<uint8_t[]> bytes = TakeBytes(source, length);
            if (!bytes) return 0;
            // A zero-length element keeps a null value and length 0, and the one-byte block is
            // freed.
            if (length != 0) {
                elem->value = bytes.release();
                elem->length = length;
            }
            // The encoding is only noted here, because the rest of group 0002 still uses the meta
            // group's encoding. It must be taken before Push, after which the element belongs to
            // the list.
            if (syntax == Syntax::Switching && group == 0x0002 && element == 0x0010) {
                heldTransferSyntax = true;
                heldEncoding = EncodingOfTransferSyntax(*elem);
            }
            if (list->Push(elem.get()) == 0) return 0;
            elem.release();
        } else {
            // For a sequence of known length, the nested reader gets the same list, so the items
            // it finds attach to the element just pushed. With length 0 it finds an empty source
            // and returns 1, leaving a sequence without items.
            std::unique_ptr<uint8_t[]> bytes = TakeBytes(source, length);
            if (!bytes) return 0;
            if (list->Push(elem.get()) == 0) return 0;
            elem.release();
            DcmMemorySourceBuffer sequence(std::move(bytes), length, source->GetInputByteOrder());
            if (ReadNested(&sequence, list, syntax, current) == 0) return 0;
        }
    }
    return 1;
}

int DcmAssociationDataSet::ReadEncapsulatedPixelData(DcmBuffer* source, DcmElemList* list) {
    if (list == nullptr || source == nullptr) return 0;
    DepthGuard guard(depth_);
    if (guard.TooDeep()) return 0;
    while (source->GetAvailable() != 0) {
        // Item tag and length take 8 bytes in every encoding, as no VR is written for them.
        if (source->GetAvailable() < 8) return 0;
        uint16_t group = 0;
        uint16_t element = 0;
        uint32_t length = 0;
        source->ReadUInt16(group).ReadUInt16(element).ReadUInt32(length);
        if (group == kItemGroup && element == kSequenceDelimiter) return 1;
        // A fragment longer than what is left cannot be read to its end.
        if (length > source->GetAvailable()) return 0;
        if (group == kItemGroup && element == kItem) {
            // A fragment of length 0, such as an empty offset table, still becomes an item, so the
            // positions of the later fragments do not shift.
            auto fragment = std::unique_ptr<DcmElem>(new (std::nothrow) DcmElem(group, element, 0, false));
            auto item = std::unique_ptr<DcmElemList>(new (std::nothrow) DcmTempElemList());
            if (!fragment || !item) return 0;
            std::unique_ptr<uint8_t[]> bytes = TakeBytes(source, length);
            if (bytes && length != 0) {
                fragment->value = bytes.release();
                fragment->length = length;
            } else if (!bytes) {
                // The length was checked above, so a null block means that memory ran out or the
                // read failed. Skipping the bytes lets the loop go on at the next fragment.
                static_cast<void>(source->Discard(length));  // the fragment stays empty
            }
            if (item->Push(fragment.get()) == 0) return 0;
            fragment.release();
            if (list->AddSequenceItem(item.get()) == 0) return 0;
            item.release();
        } else {
            static_cast<void>(source->Discard(length));
        }
    }
    // Fragments must end with a sequence delimiter, so running out of bytes is a failure here,
    // unlike in ReadElements.
    return 0;
}

// ---- writers ----

int DcmAssociationDataSet::WriteImplicitVR(DcmElemList* list, DcmBuffer* target) {
    return WriteElements(list, target, Syntax::Implicit, nullptr);
}

int DcmAssociationDataSet::WriteImplicitLittleEndian(DcmElemList* list, DcmBuffer* target) {
    if (target == nullptr) return 0;
    target->SetOutputByteOrder(DcmLittleEndian);
    return WriteImplicitVR(list, target);
}

int DcmAssociationDataSet::WriteExplicitVR(DcmElemList* list, DcmBuffer* target) {
    // The list is used on the next line, before WriteElements would make its own null check.
    if (list == nullptr) return 0;
    // Set before the first element is popped. Explicit nested content also comes through here, so
    // its item lists are marked as well.
    list->explicitGroupLengths = 1;
    return WriteElements(list, target, Syntax::Explicit, nullptr);
}

int DcmAssociationDataSet::WriteExplicitLittleEndian(DcmElemList* list, DcmBuffer* target) {
    if (target == nullptr) return 0;
    target->SetOutputByteOrder(DcmLittleEndian);
    return WriteExplicitVR(list, target);
}

int DcmAssociationDataSet::WriteExplicitBigEndian(DcmElemList* list, DcmBuffer* target) {
    if (target == nullptr) return 0;
    target->SetOutputByteOrder(DcmBigEndian);
    return WriteExplicitVR(list, target);
}

int DcmAssociationDataSet::WriteDataSetSwitchingTransferSyntax(DcmElemList* list, DcmBuffer* target,
                                                               int32_t encoding) {
    if (list == nullptr || target == nullptr) return 0;
    if (encoding != kImplicitLittle && encoding != kExplicitLittle && encoding != kExplicitBig) return 0;
    target->SetOutputByteOrder(OrderOf(encoding));
    // The encoding is this method's own copy, so the caller does not learn which encoding the
    // writing ended in.
    return WriteElements(list, target, Syntax::Switching, &encoding);
}

int DcmAssociationDataSet::WriteNested(DcmElemList* list, DcmBuffer* target, Syntax syntax, int32_t encoding) {
    if (syntax == Syntax::Implicit || (syntax == Syntax::Switching && encoding == kImplicitLittle)) {
        return WriteImplicitVR(list, target);
    }
    return WriteExplicitVR(list, target);
}

int DcmAssociationDataSet::WriteItems(DcmElem& elem, DcmBuffer* target, Syntax syntax, int32_t encoding) {
    if (IsPixelData(elem.group, elem.element)) return WriteEncapsulatedPixelData(elem.items, target);
    // The caller has made sure that elem.items is not null. Items go out with undefined length and
    // a delimiter, so no nested size has to be known in advance; a null item list is written as an
    // empty item.
    for (auto* node = elem.items->Head(); node != nullptr; node = node->next) {
        target->WriteUInt16(kItemGroup).WriteUInt16(kItem).WriteUInt32(kUndefinedLength);
        if (node->value != nullptr && WriteNested(node->value, target, syntax, encoding) == 0) return 0;
        target->WriteUInt16(kItemGroup).WriteUInt16(kItemDelimiter).WriteUInt32(0);
    }
    target->WriteUInt16(kItemGroup).WriteUInt16(kSequenceDelimiter).WriteUInt32(0);
    return 1;
}

int DcmAssociationDataSet::WriteElements(DcmElemList* list, DcmBuffer* target, Syntax syntax, int32_t* encoding) {
    if (list == nullptr || target == nullptr) return 0;
    // A writer uses one level for each sequence, since WriteItems handles the sequence itself
    // without a guard; 63 nested sequences fit below the top level.
    DepthGuard guard(depth_);
    if (guard.TooDeep()) return 0;

    int32_t current = encoding != nullptr ? *encoding : 0;
    std::unique_ptr<DcmElem> heldTransferSyntax;

    while (DcmElem* popped = list->Pop()) {
        // The element is freed at the end of its turn, also on an early return, so after a failure
        // the list holds only the elements behind the failing one.
        std::unique_ptr<DcmElem> elem(popped);
        // The VR that goes on the wire, chosen as the element list counted it: a sequence is SQ
        // whatever was recorded; encapsulated pixel data is OB unless it is OW; an unknown VR is UN.
        const uint16_t lookedUp = elem->vr != 0 ? elem->vr : LookupVR(elem->group, elem->element);
        const uint16_t vr = lookedUp != 0 ? DcmResolveElemVR(*elem, lookedUp) : DcmElemEffectiveVR(*elem);

        // The switch comes before any byte of this element is written, so unlike in the reader no
        // group number has to be swapped.
        if (syntax == Syntax::Switching && heldTransferSyntax && elem->group > 0x0002) {
            const int32_t next = EncodingOfTransferSyntax(*heldTransferSyntax);
            heldTransferSyntax.reset();
            if (next == 0) return 0;
            if (next != current) {
                current = next;
                target->SetOutputByteOrder(OrderOf(current));
            }
        }
        const bool explicitVR =
            syntax == Syntax::Explicit || (syntax == Syntax::Switching && current != kImplicitLittle);
        const bool items = HasItems(*elem);

        // A group length is held as a number in the machine's own order, while other values are
        // already in stream order. It must therefore go through WriteUInt32: 26 becomes 1A 00 00
        // 00 in little endian and 00 00 00 1A in big endian.
        const bool groupLength = elem->element == 0x0000 && elem->length == 4 && elem->value != nullptr;
        // A length without bytes or items behind it is refused before the tag is written.
        if (elem->length != 0 && elem->value == nullptr && !items) return 0;
        const uint32_t length = elem->length;
        const bool odd = (length & 1u) != 0 && vr != kVR_SQ;
        // The length field must count the pad byte: a 5-byte value is announced as 6.
        const uint32_t wireLength = odd ? length + 1 : length;

        target->WriteUInt16(elem->group).WriteUInt16(elem->element);
        if (explicitVR) {
            const uint8_t letters[2] = {static_cast<uint8_t>(vr >> 8), static_cast<uint8_t>(vr & 0xFF)};
            if (target->Write(letters, 2) == 0) return 0;
            if (DcmIsLongFormVR(vr)) {
                target->WriteUInt16(0);
                if (vr == kVR_SQ) {
                    target->WriteUInt32(items ? kUndefinedLength : 0);
                } else {
                    target->WriteUInt32(items ? kUndefinedLength : wireLength);
                }
            } else {
                // The test uses the padded length, so 65534 bytes is the most a short-form VR can
                // carry; 65535 would be padded to 65536. The tag and VR are already in the target
                // when this fails, so the output cannot be used after a 0.
                if (wireLength > 0xFFFF) return 0;
                target->WriteUInt16(static_cast<uint16_t>(wireLength));
            }
        } else {
            target->WriteUInt32(items ? kUndefinedLength : wireLength);
        }

        if (!items && vr != kVR_SQ && length != 0) {
            if (groupLength) {
                uint32_t value = 0;
                std::memcpy(&value, elem->value, 4);
                target->WriteUInt32(value);
            } else if (target->Write(elem->value, length) == 0) {
                return 0;
            }
            if (odd) target->WriteByte(static_cast<uint8_t>(PadByte(vr)));
        }

        if (items && WriteItems(*elem, target, syntax, current) == 0) return 0;

        if (syntax == Syntax::Switching && elem->group == 0x0002 && elem->element == 0x0010) {
            // The element is kept alive past its turn because its value is needed when the first
            // group above 0002 arrives. This has to stay the last use of elem in the loop.
            heldTransferSyntax = std::move(elem);
        }
    }
    // Reached only on success; after a failure the caller's encoding is unchanged.
    if (encoding != nullptr) *encoding = current;
    return 1;
}

int DcmAssociationDataSet::WriteEncapsulatedPixelData(DcmList<DcmElemList*>* items, DcmBuffer* target) {
    if (target == nullptr) return 0;
    if (items != nullptr) {
        for (auto* node = items->Head(); node != nullptr; node = node->next) {
            if (node->value == nullptr) continue;
            while (DcmElem* popped = node->value->Pop()) {
                std::unique_ptr<DcmElem> elem(popped);
                // Elements ahead of the fragment in an item list are popped and freed without
                // being written. The break below ends the search, so one fragment is written for
                // each item list.
                if (elem->group != kItemGroup || elem->element != kItem) continue;
                target->WriteUInt16(elem->group).WriteUInt16(elem->element).WriteUInt32(elem->length);
                if (elem->length != 0 && (elem->value == nullptr || target->Write(elem->value, elem->length) == 0)) {
                    return 0;
                }
                break;
            }
        }
    }
    // Written even when there are no items, because a reader relies on this delimiter to find the
    // end of the pixel data.
    target->WriteUInt16(kItemGroup).WriteUInt16(kSequenceDelimiter).WriteUInt32(0);
    return 1;
}
