/*
 * Serialises a tree of element nodes into a buffer in one of three encodings, and works out
 * beforehand the lengths and offsets that such an output needs. Writing walks the tree recursively
 * and emits the lengths as the nodes hold them, so after a change to the tree DcmComputeLengths
 * has to run first, with the same encoding. Both passes share the padding rule, the VR lookup and
 * the depth limit, which keeps computed sizes equal to written ones. With a direct sink, large
 * values bypass the buffer, which is flushed before each of them to keep the bytes in order.
 */
#include "core/DcmDataSetWriter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/DcmElem.h"
#include "core/DcmError.h"
#include "core/DcmHandle.h"
#include "core/DcmRtcDictionary.h"
#include "core/DcmVRSource.h"

namespace {

// Deeper trees than any reader produces are refused rather than recursed into.
constexpr uint32_t kMaxWriteDepth = 1024;
constexpr uint32_t kShortLengthMax = 0xFFFF;
// With a direct sink: values from this size on bypass the buffer, and the buffer is flushed
// whenever it holds this much.
// (A value of some tens of KiB, the pixels of a small image, costs two copies through the
// buffer and the stage for one system call saved.)
constexpr uint32_t kDirectValueSize = 32u * 1024;
constexpr uint32_t kFlushSize = 1024u * 1024;
// Values written in the other byte order are converted this many bytes at a time.
constexpr uint32_t kSwapPiece = 1024u * 1024;

// Nodes of this group have no VR field in either encoding: their header is 8 bytes, tag and 32-bit
// length.
bool IsItemOrDelimiter(const DcmElemNode& node) { return node.group == kDcmItemGroup; }

bool PadsWithZero(uint16_t vr) {
    return vr == DcmVRCode('O', 'B') || vr == DcmVRCode('O', 'W') || vr == DcmVRCode('O', 'X') ||
           vr == DcmVRCode('U', 'I');
}

// Rounds an odd length up to even: 19 becomes 20. The undefined length is itself an odd number and
// has to pass unchanged, or it would wrap to 0.
uint32_t WrittenLength(const DcmElemNode& node) {
    if (node.valueLength == kDcmUndefinedLength) return node.valueLength;
    return node.valueLength + (node.valueLength & 1u);
}

// One writing pass. The byte order is read from the buffer once, on construction, so it must be
// set on the buffer before that.
class Writer {
public:
    Writer(DcmBuffer& buffer, bool explicitVR, DcmDirectSink* direct)
        : buffer_(buffer), explicit_(explicitVR), direct_(direct) {
        bigEndian_ = buffer.GetOutputByteOrder() == DcmBigEndian;
    }

    // Each list of children is one level, so a nested sequence costs two: its items, then the
    // contents of an item. The reader's default limit of 128 nested sequences therefore reaches
    // depth 256 here.
    int WriteList(const DcmElemNode* list, uint32_t depth) {
        if (depth > kMaxWriteDepth) return DcmDataInputError;
        for (const DcmElemNode* node = list; node != nullptr; node = node->next) {
            if (int rc = WriteNode(*node, depth); rc != DcmSuccess) return rc;
            if (direct_ != nullptr && buffer_.GetQueuedSize() >= kFlushSize) buffer_.Flush();
        }
        return DcmSuccess;
    }

private:
    // Header first, then content. A failure leaves the bytes already written for this node in the
    // buffer, so output after an error status is incomplete.
    int WriteNode(const DcmElemNode& node, uint32_t depth) {
        const uint32_t length = WrittenLength(node);
        buffer_.WriteUInt16(node.group).WriteUInt16(node.element);
        if (IsItemOrDelimiter(node)) {
            buffer_.WriteUInt32(length);
            if (node.element != kDcmItemElement) return DcmSuccess;  // delimiters carry nothing
            return WriteContent(node, length, 0, depth);
        }
        const uint16_t vr = DcmEffectiveVR(node);
        if (explicit_) {
            // The letters go out as single bytes, high byte first, so that the buffer's byte order
            // cannot exchange them.
            const uint8_t letters[2] = {static_cast<uint8_t>(vr >> 8), static_cast<uint8_t>(vr & 0xFF)};
            if (buffer_.Write(letters, 2) == 0) return DcmOutOfMemory;
            if (DcmIsLongFormVR(vr)) {
                buffer_.WriteUInt16(0).WriteUInt32(length);
            } else {
                // A 16-bit length cannot say more; writing its low bits would corrupt the stream.
                if (length > kShortLengthMax) return DcmDataInputError;
                // The limit applies to the padded length: a value of 65535 bytes becomes 65536 and
                // is refused, so 65534 is the longest that fits.
                buffer_.WriteUInt16(static_cast<uint16_t>(length));
            }
        } else {
            buffer_.WriteUInt32(length);
        }
        return WriteContent(node, length, vr, depth);
    }

    int WriteContent(const DcmElemNode& node, uint32_t length, uint16_t vr, uint32_t depth) {
        // The length in the header is not compared with what the children write. No delimiter is
        // added either: a list of undefined length must hold its delimiter as a node.
        if (node.hasChildren != 0) return WriteList(node.children, depth + 1);
        if (length == 0 || length == kDcmUndefinedLength) return DcmSuccess;
        const uint32_t held = node.valueLength;
        if (node.value == nullptr) {
            // A length without bytes: keep the stream consistent with its header.
            return WriteZeros(length);
        }
        const uint32_t unit = bigEndian_ ? DcmSwapUnitOfVR(vr) : 0;
        int rc = DcmSuccess;
        // The value's bytes may still lie in the file. They can be copied from there only if the
        // sink exists, the swap unit matches and the deferred length is the node's whole length.
        if (DcmDeferredValue deferred; DcmIsDeferredNodeValue(node.value, &deferred)) {
            // Bytes left in the file go as they lie there when the stream wants them so: the same
            // units turned (or none) on the way in as on the way out.
            if (direct_ != nullptr && unit == deferred.swapUnit && deferred.length == held) {
                // The header is still in the buffer and must leave it before the sink writes the
                // value.
                buffer_.Flush();
                rc = direct_->CopyDeferred(deferred);
                // -1 means the sink did not take the value, and the code falls through to loading
                // it; any other status is final.
                if (rc != -1) {
                    if (rc != DcmSuccess) return rc;
                    return WritePad(length, held, vr);
                }
            }
            // From here on the value is read through its pointer like any other, so it has to be
            // loaded first.
            if (rc = DcmLoadDeferredValue(node.value); rc != DcmSuccess) return rc;
        }
        rc = unit != 0 ? WriteSwapped(node.value, held, unit) : WriteBytes(node.value, held);
        if (rc != DcmSuccess) return rc;
        return WritePad(length, held, vr);
    }

    // The pad byte of an odd value.
    int WritePad(uint32_t length, uint32_t held, uint16_t vr) {
        if (length != held) {
            const uint8_t pad = PadsWithZero(vr) ? 0 : ' ';
            if (buffer_.Write(&pad, 1) == 0) return DcmOutOfMemory;
        }
        return DcmSuccess;
    }

    int WriteBytes(const uint8_t* bytes, uint32_t n) {
        if (direct_ != nullptr && n >= kDirectValueSize) {
            // Bytes queued earlier precede this value in the stream, so they go out first.
            buffer_.Flush();
            return direct_->WriteDirect(bytes, n) ? DcmSuccess : DcmCannotOpenFile;
        }
        return buffer_.Write(bytes, n) != 0 ? DcmSuccess : DcmOutOfMemory;
    }

    // A value in the other byte order: converted a piece of whole units at a time in a copy,
    // so that the tree stays unchanged and a large value is never copied whole.
    int WriteSwapped(const uint8_t* bytes, uint32_t n, uint32_t unit) {
        // Rounded down to a multiple of the unit, so that no unit is split between two pieces.
        const uint32_t piece = kSwapPiece / unit * unit;
        for (uint32_t done = 0; done < n;) {
            const uint32_t step = std::min(piece, n - done);
            // The scratch copy is overwritten by the next piece, so whoever receives it must be
            // done with the bytes when WriteBytes returns.
            scratch_.assign(bytes + done, bytes + done + step);
            DcmSwapBytes(unit, step, scratch_.data());
            if (int rc = WriteBytes(scratch_.data(), step); rc != DcmSuccess) return rc;
            done += step;
        }
        return DcmSuccess;
    }

    int WriteZeros(uint32_t length) {
        static const uint8_t zeros[4096] = {};
        while (length > 0) {
            const uint32_t step = length < sizeof zeros ? length : static_cast<uint32_t>(sizeof zeros);
            if (buffer_.Write(zeros, step) == 0) return DcmOutOfMemory;
            length -= step;
        }
        return DcmSuccess;
    }

    DcmBuffer& buffer_;
    bool explicit_;
    DcmDirectSink* direct_;
    bool bigEndian_ = false;
    std::vector<uint8_t> scratch_;  // byte-swapped piece of a value, so the tree is never modified
};

// Common end of all the write functions. The dictionary check comes before any output, because VR
// lookups may depend on it. With a sink, the buffer is flushed even after a failure, so the bytes
// preceding the error are passed on too.
int WriteWith(const DcmElemNode* list, DcmBuffer* buffer, bool explicitVR, DcmDirectSink* direct) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    if (buffer == nullptr) return DcmDataInputError;
    Writer writer(*buffer, explicitVR, direct);
    const int rc = writer.WriteList(list, 0);
    if (direct != nullptr) buffer->Flush();
    return rc;
}

// Computes sizes the way Writer emits them; a change to the header or padding rules there must be
// made here as well. With keep set, only the offsets are stored and the lengths in the tree stay
// as they are.
struct LengthPass {
    bool explicitVR;
    bool keep;

    // Returns the bytes the list will occupy and advances the shared offset by as much. A list
    // beyond the depth limit counts as 0 without an error; Writer refuses the same tree.
    uint32_t Run(DcmElemNode* list, uint32_t& offset, uint32_t depth) {
        uint32_t size = 0;
        if (depth > kMaxWriteDepth) return size;
        DcmElemNode* groupLength = nullptr;
        uint32_t groupLengthValue = 0;
        // Stores the sum in the open group length element, in the machine's own byte order, and
        // resets it for the next group. Without an open element it only resets.
        auto closeGroup = [&]() {
            if (groupLength != nullptr) std::memcpy(groupLength->value, &groupLengthValue, 4);
            groupLength = nullptr;
            groupLengthValue = 0;
        };
        for (DcmElemNode* node = list; node != nullptr; node = node->next) {
            const bool isGroupLength = node->element == 0 && !IsItemOrDelimiter(*node);
            if (!keep && isGroupLength && node->hasChildren == 0 && node->valueLength >= 4 &&
                node->value != nullptr) {
                // A second group length element ends the count of the first, even within the same
                // group.
                closeGroup();
                groupLength = node;
            } else if (groupLength != nullptr && groupLength->group != node->group) {
                closeGroup();
            }
            // Receives the position where the node's header starts, counted from the caller's
            // initial offset.
            node->lengthField = offset;

            // Tag and length take 8 bytes, with or without a short-form VR; the long form adds two
            // reserved bytes and two more of length, 12 in all. An explicit UI value of 19 bytes
            // counts 8 + 20 = 28.
            uint32_t bytes = 8;
            if (explicitVR && !IsItemOrDelimiter(*node) && DcmIsLongFormVR(DcmEffectiveVR(*node))) bytes += 4;
            offset += bytes;
            size += bytes;
            uint32_t counted = bytes;

            if (node->hasChildren == 0) {
                if (node->valueLength != kDcmUndefinedLength) {
                    const uint32_t valueBytes = WrittenLength(*node);
                    offset += valueBytes;
                    size += valueBytes;
                    counted += valueBytes;
                }
            } else {
                // The children advance the offset themselves, so only the sizes are added here.
                // Group lengths inside them are tracked by the nested call and do not disturb the
                // one open here.
                const uint32_t childBytes = Run(node->children, offset, depth + 1);
                size += childBytes;
                counted += childBytes;
                // An undefined length stays undefined, while the bytes of its children still count
                // in the enclosing sizes.
                if (!keep && node->valueLength != kDcmUndefinedLength) node->valueLength = childBytes;
            }
            // A group length covers what follows it in its group, not its own element.
            if (groupLength != nullptr && !isGroupLength) groupLengthValue += counted;
        }
        closeGroup();
        return size;
    }
};

}  // namespace

// Any value other than the two little endian encodings yields big endian, unknown ones included.
DcmByteOrder DcmEncodingByteOrder(int32_t encoding) {
    return (encoding == DcmImplicitVRLittleEndian || encoding == DcmExplicitVRLittleEndian) ? DcmLittleEndian
                                                                                            : DcmBigEndian;
}

// The node's own VR wins. Otherwise a registered callback replaces the dictionary entirely: when
// it fails, the VR counts as 0 and the dictionary is not asked. DcmResolveVR then settles the
// result, knowing whether the node has children.
uint16_t DcmEffectiveVR(const DcmElemNode& node) {
    if (node.vr != 0 && node.vr != kDcmNoVR) return node.vr;
    uint16_t vr = 0;
    if (DcmVRCallback callback = DcmGetVRCallback(); callback != nullptr) {
        if (callback(node.group, node.element, &vr, nullptr, 0) != 0) vr = 0;
    } else {
        DcmGetRtcDictionary().LookupVR(node.group, node.element, vr);
    }
    return DcmResolveVR(vr, node.hasChildren != 0);
}

// Sets the buffer's output byte order before the writer is built; the order stays set after the
// call. An unknown encoding is refused before anything is written.
int DcmWriteDataSetDirect(const DcmElemNode* list, DcmBuffer* buffer, int32_t encoding, DcmDirectSink* direct) {
    if (buffer == nullptr) return DcmDataInputError;
    switch (encoding) {
        case DcmImplicitVRLittleEndian:
            buffer->SetOutputByteOrder(DcmLittleEndian);
            return WriteWith(list, buffer, false, direct);
        case DcmExplicitVRLittleEndian:
            buffer->SetOutputByteOrder(DcmLittleEndian);
            return WriteWith(list, buffer, true, direct);
        case DcmExplicitVRBigEndian:
            buffer->SetOutputByteOrder(DcmBigEndian);
            return WriteWith(list, buffer, true, direct);
        default:
            return DcmDataInputError;
    }
}

int DcmWriteDataSet(const DcmElemNode* list, DcmBuffer* buffer, int32_t encoding) {
    return DcmWriteDataSetDirect(list, buffer, encoding, nullptr);
}

// Leaves the byte order to the caller: the buffer's current output order applies, as it does for
// DcmWriteExplicit.
int DcmWriteImplicit(const DcmElemNode* list, DcmBuffer* buffer) { return WriteWith(list, buffer, false, nullptr); }

int DcmWriteExplicit(const DcmElemNode* list, DcmBuffer* buffer) { return WriteWith(list, buffer, true, nullptr); }

// On entry offset is the position of the first header, on return the position after the last byte.
// Any encoding but the two explicit ones is measured as implicit.
uint32_t DcmComputeLengths(DcmElemNode* list, int32_t encoding, uint32_t& offset, int32_t keepLengths) {
    LengthPass pass{encoding == DcmExplicitVRLittleEndian || encoding == DcmExplicitVRBigEndian, keepLengths != 0};
    return pass.Run(list, offset, 0);
}
