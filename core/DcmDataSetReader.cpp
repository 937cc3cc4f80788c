#include "core/DcmDataSetReader.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/DcmBytes.h"
#include "core/DcmDeferredValue.h"
#include "core/DcmElem.h"
#include "core/DcmHandle.h"
#include "core/DcmRtcDictionary.h"
#include "core/TextFormat.h"
#include "core/DcmUidTable.h"
#include "core/DcmVRSource.h"
#include "core/upperlayer/DcmMemorySourceBuffer.h"

namespace {

// The process's default read options and their generation, which every change moves on; each
// thread keeps a copy with the generation it was taken at. Its KEY: a copy is taken under the
// mutex together with the generation of that moment, and a change moves the generation on under
// the same mutex after the options are set, so a copy whose generation is still the current one
// holds the options as they are (or as they were just before a change in progress). A read then
// only loads the generation, which changes with the defaults and nothing else: the readers of many
// threads (one per file) write nothing shared, and no line that other threads read is kept moving
// between the cores by a lock taken for every file.
std::mutex g_defaultOptionsMutex;
DcmReadOptions g_defaultOptions;
std::atomic<uint64_t> g_defaultOptionsGeneration{1};
struct DefaultOptionsCopy {
    uint64_t generation = 0;  // 0: none taken yet
    DcmReadOptions options;
};
thread_local DefaultOptionsCopy tDefaultOptions;

constexpr uint16_t kVRSequence = DcmVRCode('S', 'Q');
constexpr uint16_t kVRUnknown = DcmVRCode('U', 'N');
constexpr const char* kFieldLength = "DispLength";
constexpr const char* kFieldValue = "Value";
constexpr const char* kFieldVR = "VR";

// Which reader a list belongs to: its messages differ a little.
enum class Reader { Implicit, Explicit, DataSet };
enum class Mode { Implicit, Explicit };

Mode OtherMode(Mode mode) { return mode == Mode::Implicit ? Mode::Explicit : Mode::Implicit; }

DcmByteOrder ByteOrderOf(int32_t encoding) {
    return (encoding == DcmImplicitVRLittleEndian || encoding == DcmExplicitVRLittleEndian) ? DcmLittleEndian
                                                                                              : DcmBigEndian;
}

// Where each node read starts, looked up only when a defect of a node is reported (rarely):
// every node is noted in a list, and the list is put into a map only when a lookup comes.
// Key: a node's offset is the one last noted for its address before the lookup, as a map written
// at every note would give; the notes are put into the map in the order they were made.
class NodeOffsets {
public:
    void Note(const DcmElemNode* node, uint64_t offset) {
        if (notes_.empty()) notes_.reserve(64);
        notes_.emplace_back(node, offset);
    }
    // The offset last noted for node, or null.
    const uint64_t* Find(const DcmElemNode* node) {
        for (; mapped_ < notes_.size(); ++mapped_) map_[notes_[mapped_].first] = notes_[mapped_].second;
        const auto at = map_.find(node);
        return at != map_.end() ? &at->second : nullptr;
    }

private:
    std::vector<std::pair<const DcmElemNode*, uint64_t>> notes_;
    size_t mapped_ = 0;  // notes put into map_ so far
    std::unordered_map<const DcmElemNode*, uint64_t> map_;
};

// Everything one top-level call shares with its nested lists.
struct ReadContext {
    DcmDiagText* diagnostics = nullptr;
    DcmQuestionCallback question = nullptr;  // passed along, never asked
    DcmReadOptions options;
    uint32_t depth = 0;
    uint64_t work = 0;
    uint64_t budget = 0;
    // Where defects were met, when the caller asked (null otherwise).
    DcmReadReport* report = nullptr;
    NodeOffsets nodeOffsets;  // start of each node read
    uint64_t lastOffset = 0;  // start of the element being read
    uint16_t lastGroup = 0xFFFF;
    uint16_t lastElement = 0xFFFF;
    // The file deferred values are left in (made at the first one), and whether it could be.
    std::shared_ptr<const DcmValueSource> deferSource;
    bool deferSourceTried = false;
};

void NoteDefect(ReadContext& ctx, uint64_t offset, uint16_t group, uint16_t element, const std::string& message) {
    if (ctx.report == nullptr) return;
    DcmReadReport::Defect defect;
    defect.offset = ctx.report->origin + offset;
    defect.group = group;
    defect.element = element;
    defect.message = message;
    ctx.report->defects.push_back(std::move(defect));
}

void Report(ReadContext& ctx, DcmElemNode* node, const char* field, const std::string& message) {
    DcmAppendDiag(ctx.diagnostics, message);
    if (node != nullptr && field != nullptr) DcmAddErrorRecord(node->errors, field, message.c_str());
    if (ctx.report == nullptr) return;
    if (node == nullptr) {
        NoteDefect(ctx, ctx.lastOffset, ctx.lastGroup, ctx.lastElement, message);
        return;
    }
    const uint64_t* at = ctx.nodeOffsets.Find(node);
    NoteDefect(ctx, at != nullptr ? *at : ctx.lastOffset, node->group, node->element, message);
}

// The last defect noted was read all the same.
void MarkRemark(ReadContext& ctx) {
    if (ctx.report != nullptr && !ctx.report->defects.empty()) ctx.report->defects.back().remark = true;
}

// A message that belongs to no node: the element being read is named.
void Remark(ReadContext& ctx, const std::string& message) { Report(ctx, nullptr, nullptr, message); }

// How far the diagnostics text and the defects had come: a failed attempt is cut back to it.
struct DiagMark {
    size_t text = 0;
    size_t defects = 0;
};

DiagMark DiagLength(const ReadContext& ctx) {
    return {ctx.diagnostics ? ctx.diagnostics->size() : 0, ctx.report ? ctx.report->defects.size() : 0};
}

void CutDiag(ReadContext& ctx, DiagMark mark) {
    if (ctx.report != nullptr && ctx.report->defects.size() > mark.defects) ctx.report->defects.resize(mark.defects);
    if (ctx.diagnostics == nullptr || ctx.diagnostics->size() <= mark.text) return;
    std::string kept = ctx.diagnostics->str().substr(0, mark.text);
    ctx.diagnostics->clear();
    ctx.diagnostics->Append(kept);
}

void InitBudget(ReadContext& ctx, const DcmBuffer& buffer) {
    ctx.budget = ctx.options.workBudget != 0
                     ? ctx.options.workBudget
                     : 16u * static_cast<uint64_t>(buffer.GetAvailable()) + 65536u;
}

// The VR of a tag for implicit reading: the registered callback, else the run-time table.
uint16_t LookupVR(uint16_t group, uint16_t element) {
    uint16_t vr = 0;
    if (DcmVRCallback callback = DcmGetVRCallback()) {
        callback(group, element, &vr, nullptr, 0);
    } else {
        DcmGetRtcDictionary().LookupVR(group, element, vr);
    }
    return vr;
}

// Whether values of the VR are plain bytes to a reader (shown by their first bytes).
bool BinaryVR(uint16_t vr) {
    switch (vr) {
    case DcmVRCode('O', 'B'):
    case DcmVRCode('O', 'W'):
    case DcmVRCode('O', 'F'):
    case DcmVRCode('O', 'D'):
    case DcmVRCode('O', 'L'):
    case DcmVRCode('O', 'V'):
    case DcmVRCode('U', 'N'): return true;
    default: return false;
    }
}

// What a nested read means for the list around it.
struct Outcome {
    bool endList = false;  // the enclosing list returns status now
    int status = 0;        // the status to return, or 4 to accumulate
};

class ListReader {
public:
    // sequenceValue: the list is the value of a sequence, so its items are no levels of their own.
    // origin: the offset, within the data handed to the top call, of the buffer's first byte.
    // top: the list is the top-level list (its nodes' offsets are noted in the report).
    ListReader(ReadContext& ctx, DcmBuffer& buffer, bool sequenceValue = false, uint64_t origin = 0, bool top = false)
        : ctx_(ctx), buffer_(buffer), sequenceValue_(sequenceValue), origin_(origin), top_(top) {}

    // One list of elements. encoding is used (and updated) by the data-set reader only.
    int ReadList(DcmElemNode*& head, int32_t* consumed, Reader reader, DcmEncoding* encoding);
    int ReadPixelItems(DcmElemNode*& head, int32_t* consumed);

private:
    Outcome ReadChildren(DcmBuffer& source, uint64_t sourceOrigin, DcmElemNode* node, Mode firstMode, Reader reader,
                         bool definedLength, bool isItem);
    Outcome ReadDefinedChildren(DcmElemNode* node, uint32_t length, Mode firstMode, Reader reader, bool isItem);
    uint64_t Position() const { return origin_ + buffer_.GetConsumedBytes(); }
    // Memory for a value of which only the first filled bytes are read.
    uint8_t* SparseValue(uint32_t taken, uint32_t filled) const {
        return ctx_.options.reuseSparseValues != 0 ? DcmAllocReusableSparseNodeValue(taken, filled)
                                                   : DcmAllocSparseNodeValue(taken);
    }
    // How many of a plain value's taken bytes are read (the rest is skipped, see
    // DcmReadOptions::binaryValuePrefix).
    uint32_t FilledBytes(uint32_t taken, bool binary) const {
        const uint32_t prefix = ctx_.options.binaryValuePrefix;
        if (prefix == 0 || !binary || taken <= kDcmSparseValueFloor) return taken;
        return std::min(prefix, taken);
    }

    // A value of taken bytes (its whole length) left in the file when the options ask for it:
    // the memory for it with its record, or null (the value is read as any other). swapUnit: the
    // units the reader turns into machine order.
    uint8_t* DeferredValue(uint32_t taken, uint32_t length, bool binary, uint32_t swapUnit) const {
        const uint32_t above = std::max(ctx_.options.deferValuesAbove, kDcmSparseValueFloor);
        if (ctx_.options.deferValuesAbove == 0 || !binary || taken != length || taken <= above) return nullptr;
        int fd = -1;
        uint64_t offset = 0;
        if (!buffer_.SourceFilePosition(fd, offset)) return nullptr;
        if (!ctx_.deferSourceTried) {
            ctx_.deferSourceTried = true;
            ctx_.deferSource = DcmValueSource::Open(fd);
        }
        // Never trust a length from the file: the value must lie within the file as it was seen.
        if (!ctx_.deferSource || offset > ctx_.deferSource->Size() || taken > ctx_.deferSource->Size() - offset) {
            return nullptr;
        }
        DcmDeferredValue record;
        record.source = ctx_.deferSource;
        record.offset = offset;
        record.length = taken;
        record.prefix = std::min(kDcmDeferredPrefix, taken);
        record.swapUnit = swapUnit;
        return DcmAllocDeferredNodeValue(record);
    }

    ReadContext& ctx_;
    DcmBuffer& buffer_;
    bool sequenceValue_;
    uint64_t origin_;
    bool top_;
};

// Reads the children of node from source (the list's own buffer for undefined lengths, a
// buffer over the value's bytes for defined lengths): first in firstMode, then, when that
// fails, once more in the other VR encoding.
Outcome ListReader::ReadChildren(DcmBuffer& source, uint64_t sourceOrigin, DcmElemNode* node, Mode firstMode,
                                 Reader reader, bool definedLength, bool isItem) {
    auto readerOf = [](Mode mode) { return mode == Mode::Implicit ? Reader::Implicit : Reader::Explicit; };
    const DcmBufferMark start = source.GetMark();
    source.HoldMark();
    const DiagMark diagAtStart = DiagLength(ctx_);

    // Depth counts sequences. An item inside a sequence adds no level; an item standing
    // directly in an item or in the top list does, so items alone cannot nest without bound.
    const uint32_t level = isItem && sequenceValue_ ? 0 : 1;
    ListReader nested(ctx_, source, !isItem, sourceOrigin);
    ctx_.depth += level;
    // An element of undefined length under a VR that is no sequence (OB, UT ...) says nothing of
    // its items' encoding: when the first encoding reads them only with defects, the other is
    // tried, whatever the options say, and taken when it reads them without any.
    const bool hiddenSequence = !definedLength && !isItem && node->vr != kVRSequence && node->vr != kVRUnknown &&
                                node->vr != kDcmNoVR;
    auto readCleanly = [this](const DiagMark& since) {
        const DiagMark now = DiagLength(ctx_);
        return now.text == since.text && now.defects == since.defects;
    };
    const int first = nested.ReadList(node->children, &node->parsedLength, readerOf(firstMode), nullptr);
    if (first == 0 && (!hiddenSequence || readCleanly(diagAtStart))) {
        ctx_.depth -= level;
        static_cast<void>(source.ReleaseMark(source.GetMark(), 0));
        return {};
    }

    const DcmBufferMark afterFirst = source.GetMark();
    const int32_t parsedByFirst = node->parsedLength;
    if ((ctx_.options.secondAttempt != 0 || hiddenSequence) && ctx_.work < ctx_.budget) {
        DcmElemNode* firstList = node->children;
        node->children = nullptr;
        // start is held above, so the rewind always finds it.
        static_cast<void>(source.RewindToMark(start));
        const DiagMark diagBeforeSecond = DiagLength(ctx_);
        const int second =
            nested.ReadList(node->children, &node->parsedLength, readerOf(OtherMode(firstMode)), nullptr);
        if (second == 0 && (first != 0 || readCleanly(diagBeforeSecond))) {
            ctx_.depth -= level;
            CutDiag(ctx_, diagAtStart);
            DcmReleaseElemNodes(firstList);
            const char* text =
                definedLength
                    ? (firstMode == Mode::Implicit
                           ? "parsed explicit length of the sequence of the element <Group %4X, Element %4X> with "
                             "explicit VR, should be implicit VR."
                           : "parsed explicit length of the sequence of the element <Group %4X, Element %4X> with "
                             "implicit VR, should be explicit VR.")
                    : (firstMode == Mode::Implicit
                           ? "parsed implicit length of the sequence of the element <Group %4X, Element %4X> with "
                             "explicit VR, should be implicit VR."
                           : "parsed implicit length of the sequence of the element <Group %4X, Element %4X> with "
                             "implicit VR, should be explicit VR.");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
            Report(ctx_, node, kFieldValue, FormatText(text, node->group, node->element));
#pragma GCC diagnostic pop
            MarkRemark(ctx_);
            static_cast<void>(source.ReleaseMark(source.GetMark(), 0));
            return {};
        }
        // Both failed: keep the first attempt, its messages and its position.
        CutDiag(ctx_, diagBeforeSecond);
        DcmReleaseElemNodes(node->children);
        node->children = firstList;
        node->parsedLength = parsedByFirst;
        static_cast<void>(source.ReleaseMark(afterFirst, 1));
    } else {
        if (ctx_.options.secondAttempt != 0) {
            Report(ctx_, node, kFieldValue,
                   FormatText("The element <Group %4X, Element %4X> was not parsed again in the other VR encoding: "
                          "the work limit for this data set is used up.\r\n",
                          node->group, node->element));
        }
        static_cast<void>(source.ReleaseMark(afterFirst, 0));
    }
    ctx_.depth -= level;

    if (first == 0) return {};  // a hidden sequence read with defects in both encodings: the first stays
    if (first == 4) return {false, 4};

    std::string message;
    if (definedLength) {
        message = FormatText("Can not parse the sequence element <Group %4X, Element %4X>.\r\n", node->group, node->element);
    } else {
        const bool valueText = isItem ? reader != Reader::Explicit : reader == Reader::Explicit;
        message = FormatText(valueText ? "Can not parse implicit length of the value of the element <Group %4X, Element %4X>."
                                   : "Can not parse implicit length of the sequence of the element <Group %4X, Element "
                                     "%4X>.",
                         node->group, node->element);
    }
    const bool record = !(isItem && reader == Reader::DataSet);
    Report(ctx_, record ? node : nullptr, kFieldValue, message);
    return {true, ctx_.options.secondAttempt != 0 ? first : 2};
}

// Takes the bytes of a defined-length sequence or item and reads its children from them.
Outcome ListReader::ReadDefinedChildren(DcmElemNode* node, uint32_t length, Mode firstMode, Reader reader,
                                        bool isItem) {
    const uint32_t available = buffer_.GetAvailable();
    if (available == 0) {
        Report(ctx_, node, kFieldValue,
               FormatText("No data to read, can not extract the SQ value of element <Group %4X, Element %4X>.\r\n",
                      node->group, node->element));
        return {true, 3};
    }
    const uint32_t taken = std::min(length, available);
    const uint64_t valueStart = Position();
    bool warned = false;
    if (taken < length) {
        Report(ctx_, node, kFieldValue,
               FormatText("Not enough SQ data to read (only have %u bytes) for element <Group %4X, Element %4X>, check "
                      "the element length: %u bytes please.\r\n",
                      available, node->group, node->element, length));
        warned = ctx_.options.warningsStatus != 0;
    }
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[taken]);
    if (!bytes) {
        Report(ctx_, node, kFieldValue,
               FormatText("Out of Memory, Can not extract the element <Group %4X, Element %4X>.\r\n", node->group,
                      node->element));
        return {true, 3};
    }
    if (buffer_.Read(bytes.get(), taken) == 0) {
        Report(ctx_, node, kFieldValue,
               FormatText("Can not read/extract the sequence element <Group %4X, Element %4X>.\r\n", node->group,
                      node->element));
        return {true, 2};
    }
    if (taken < length) static_cast<void>(buffer_.Skip(length - taken));
    node->valueLength = taken;
    ctx_.work += taken;

    DcmMemorySourceBuffer source(std::move(bytes), taken, buffer_.GetInputByteOrder());
    Outcome outcome = ReadChildren(source, valueStart - source.GetConsumedBytes(), node, firstMode, reader, true, isItem);
    if (!outcome.endList && warned) outcome.status = 4;
    return outcome;
}

int ListReader::ReadList(DcmElemNode*& head, int32_t* consumed, Reader reader, DcmEncoding* encoding) {
    head = nullptr;
    const uint64_t consumedAtStart = buffer_.GetConsumedBytes();
    // The top list notes where each of its nodes ended: when the next one begins, or the list ends.
    auto closeTopNode = [&] {
        if (top_ && ctx_.report != nullptr && ctx_.report->topEnds.size() < ctx_.report->topOffsets.size()) {
            ctx_.report->topEnds.push_back(ctx_.report->origin + Position());
        }
    };
    auto finish = [&](int status) {
        if (consumed != nullptr) *consumed = static_cast<int32_t>(buffer_.GetConsumedBytes() - consumedAtStart);
        closeTopNode();
        return status;
    };

    if (ctx_.depth > ctx_.options.maxDepth) {
        Remark(ctx_, FormatText("Nested sequences deeper than %u levels are not parsed.\r\n", ctx_.options.maxDepth));
        return finish(2);
    }

    DcmElemNode* tail = nullptr;
    auto link = [&](DcmElemNode* node) {
        if (tail == nullptr) {
            head = node;
        } else {
            tail->next = node;
        }
        tail = node;
    };

    int32_t tsIndex = 0;
    int status = 0;
    for (;;) {
        if (buffer_.GetAvailable() == 0) return finish(status);
        closeTopNode();

        const uint64_t elementStart = Position();
        ctx_.lastOffset = elementStart;
        ctx_.lastGroup = 0xFFFF;
        ctx_.lastElement = 0xFFFF;
        if (buffer_.GetAvailable() < 2) {
            Remark(ctx_, "No data to read, can not extract group.\r\n");
            return finish(2);
        }
        uint16_t group = 0;
        buffer_.ReadUInt16(group);

        if (reader == Reader::DataSet && group != 0x0002 && tsIndex != 0) {
            const DcmEncoding next = tsIndex == DcmUidIndexImplicitVRLittleEndian ? DcmImplicitVRLittleEndian
                                     : tsIndex == DcmUidIndexExplicitVRBigEndian  ? DcmExplicitVRBigEndian
                                                                                  : DcmExplicitVRLittleEndian;
            if (ByteOrderOf(next) != ByteOrderOf(*encoding)) {
                group = DcmSwap16(group);
                buffer_.SetInputByteOrder(ByteOrderOf(next));
            }
            *encoding = next;
        }

        // A tag cut short names no element: its offset says where it was.
        if (buffer_.GetAvailable() < 2) {
            Remark(ctx_, FormatText("No data to read, can not extract element of Group %4X.\r\n", group));
            return finish(2);
        }
        uint16_t element = 0;
        buffer_.ReadUInt16(element);
        ctx_.lastGroup = group;
        ctx_.lastElement = element;

        DcmElemNode* node = DcmNewElemNode();
        if (node == nullptr) {
            Remark(ctx_, FormatText("Out of Memory, Can not extract the element <Group %4X, Element %4X>.\r\n", group,
                                    element));
            return finish(3);
        }
        node->group = group;
        node->element = element;
        link(node);
        if (ctx_.report != nullptr) {
            ctx_.nodeOffsets.Note(node, elementStart);
            if (top_) ctx_.report->topOffsets.push_back(ctx_.report->origin + elementStart);
        }
        ctx_.work += 8;

        const Mode mode = reader == Reader::Implicit ? Mode::Implicit
                          : reader == Reader::Explicit ? Mode::Explicit
                          : *encoding == DcmImplicitVRLittleEndian ? Mode::Implicit
                                                                   : Mode::Explicit;

        if (group == kDcmItemGroup) {
            if (buffer_.GetAvailable() < 4) {
                Report(ctx_, node, kFieldLength,
                       FormatText("No data to read, can not extract the length of element <Group %4X, Element %4X>.\r\n",
                              group, element));
                return finish(2);
            }
            uint32_t length = 0;
            buffer_.ReadUInt32(length);
            node->lengthField = length;
            if (element == kDcmSequenceDelimiter || element == kDcmItemDelimiter) return finish(0);
            if (length == kDcmUndefinedLength) {
                node->valueLength = kDcmUndefinedLength;
                node->hasChildren = 1;
                const Outcome outcome = ReadChildren(buffer_, origin_, node, mode, reader, false, true);
                if (outcome.endList) return finish(outcome.status);
                if (outcome.status == 4) status = 4;
                continue;
            }
            if (element != kDcmItemElement) {
                Report(ctx_, node, kFieldValue,
                       FormatText("Can not extract the element <Group %4X, Element %4X>.\r\n", group, element));
                return finish(2);
            }
            node->hasChildren = 1;
            if (length == 0) continue;
            const Outcome outcome = ReadDefinedChildren(node, length, mode, reader, true);
            if (outcome.endList) return finish(outcome.status);
            if (outcome.status == 4) status = 4;
            continue;
        }

        uint32_t length = 0;
        uint16_t lookedUpVR = 0;
        if (mode == Mode::Implicit) {
            if (buffer_.GetAvailable() < 4) {
                Report(ctx_, node, kFieldLength,
                       FormatText("Can not extract 4 bytes length for the element <Group %4X, Element %4X>.\r\n", group,
                              element));
                return finish(2);
            }
            buffer_.ReadUInt32(length);
            lookedUpVR = LookupVR(group, element);
        } else {
            uint8_t first = 0;
            uint8_t second = 0;
            if (buffer_.GetAvailable() < 1) {
                Report(ctx_, node, kFieldVR,
                       FormatText("Can not extract 1st byte of VR for the element <Group %4X, Element %4X>.\r\n", group,
                              element));
                return finish(2);
            }
            buffer_.ReadByte(first);
            if (buffer_.GetAvailable() < 1) {
                Report(ctx_, node, kFieldVR,
                       FormatText("Can not extract 2nd byte of VR for the element <Group %4X, Element %4X>.\r\n", group,
                              element));
                return finish(2);
            }
            buffer_.ReadByte(second);
            node->vr = DcmVRCode(static_cast<char>(first), static_cast<char>(second));
            const bool standardVR = DcmIsStandardVR(node->vr);
            const bool standardLong = standardVR && DcmIsLongFormVR(node->vr);
            if (buffer_.GetAvailable() < 2) {
                if (standardLong) {
                    Report(ctx_, node, kFieldVR,
                           FormatText("Can not extract 2 bytes after VR for the element <Group %4X, Element %4X>.\r\n",
                                  group, element));
                } else {
                    Report(ctx_, node, kFieldLength,
                           FormatText("Can not extract 2 bytes length for the element <Group %4X, Element %4X>.\r\n",
                                  group, element));
                }
                return finish(2);
            }
            uint16_t afterVR = 0;
            buffer_.ReadUInt16(afterVR);
            // A VR of a later edition of the standard has the long header, whose two bytes after
            // the VR are zero; a damaged VR of a short element ("PO" for "PN") has its 16-bit
            // length there, which is kept rather than taking the next element's bytes as a length.
            const bool longForm = standardVR ? standardLong : afterVR == 0;
            if (!standardVR) {
                Report(ctx_, node, kFieldVR,
                       FormatText("Unknown VR %02X %02X of the element <Group %4X, Element %4X>, read with a %d-byte "
                                  "length.\r\n",
                                  first, second, group, element, longForm ? 4 : 2));
                MarkRemark(ctx_);
            }
            if (longForm) {
                if (buffer_.GetAvailable() < 4) {
                    Report(ctx_, node, kFieldLength,
                           FormatText("Can not extract 4 bytes length for the element <Group %4X, Element %4X>.\r\n",
                                  group, element));
                    return finish(2);
                }
                buffer_.ReadUInt32(length);
            } else {
                length = afterVR;
            }
        }
        node->lengthField = length;

        if (length == kDcmUndefinedLength) {
            node->valueLength = kDcmUndefinedLength;
            node->hasChildren = 1;
            if (group == 0x7FE0 && element == 0x0010) {
                if (ReadPixelItems(node->children, &node->parsedLength) != 1) {
                    Report(ctx_, node, kFieldValue,
                           FormatText("Can not parse the encapsulated image pixel element <Group %4X, Element %4X>.\r\n",
                                  group, element));
                    return finish(2);
                }
                continue;
            }
            // UN of undefined length holds a sequence coded in implicit VR little endian,
            // whatever the encoding around it.
            const bool unknownSequence = mode == Mode::Explicit && node->vr == kVRUnknown;
            const DcmByteOrder order = buffer_.GetInputByteOrder();
            if (unknownSequence) buffer_.SetInputByteOrder(DcmLittleEndian);
            const Outcome outcome =
                ReadChildren(buffer_, origin_, node, unknownSequence ? Mode::Implicit : mode, reader, false, false);
            if (unknownSequence) buffer_.SetInputByteOrder(order);
            if (outcome.endList) return finish(outcome.status);
            if (outcome.status == 4) status = 4;
            continue;
        }

        const bool isSequence = mode == Mode::Implicit ? lookedUpVR == kVRSequence : node->vr == kVRSequence;
        if (isSequence) {
            node->hasChildren = 1;
            if (length == 0) continue;
            const Outcome outcome = ReadDefinedChildren(node, length, mode, reader, false);
            if (outcome.endList) return finish(outcome.status);
            if (outcome.status == 4) status = 4;
            continue;
        }
        if (length == 0) continue;

        // A plain value.
        const uint32_t available = buffer_.GetAvailable();
        if (available == 0) {
            Report(ctx_, node, kFieldValue,
                   FormatText("No data to read, can not extract the value of element <Group %4X, Element %4X>.\r\n",
                          group, element));
            return finish(3);
        }
        const uint32_t taken = std::min(length, available);
        if (taken < length) {
            Report(ctx_, node, kFieldValue,
                   FormatText("No enough data to read value for element <Group %4X, Element %4X>, lacking %u bytes.\r\n",
                          group, element, length - available));
            if (ctx_.options.warningsStatus != 0) status = 4;
        }
        const uint16_t valueVR = mode == Mode::Implicit ? lookedUpVR : node->vr;
        const bool bigEndianExplicit = mode == Mode::Explicit && buffer_.GetInputByteOrder() != DcmLittleEndian;
        uint32_t filled = FilledBytes(taken, BinaryVR(valueVR));
        // The dictionary's OX (pixel data in implicit VR) is bytes too.
        const bool bulk = BinaryVR(valueVR) || valueVR == DcmVRCode('O', 'X');
        uint8_t* value = DeferredValue(taken, length, bulk, bigEndianExplicit ? DcmSwapUnitOfVR(node->vr) : 0);
        if (value != nullptr) {
            filled = std::min(kDcmDeferredPrefix, taken);
        } else {
            value = filled < taken ? SparseValue(taken, filled) : DcmAllocNodeValue(taken);
        }
        if (value == nullptr) {
            Report(ctx_, node, kFieldValue,
                   FormatText("Out of Memory, Can not extract the element <Group %4X, Element %4X>.\r\n", group,
                          element));
            return finish(3);
        }
        if (buffer_.Read(value, filled) == 0 || (filled < taken && buffer_.Discard(taken - filled) == 0)) {
            DcmFreeNodeValue(value);
            Report(ctx_, node, kFieldValue,
                   FormatText(reader == Reader::Implicit
                              ? "Can not read/extract the element <Group %4X, Element %4X>.\r\n"
                              : "Can not read/extract the value of the element <Group %4X, Element %4X>.\r\n",
                          group, element));
            return finish(2);
        }
        node->value = value;
        node->valueLength = taken;
        ctx_.work += taken;
        if (taken < length) static_cast<void>(buffer_.Skip(length - taken));

        if (mode == Mode::Explicit && buffer_.GetInputByteOrder() != DcmLittleEndian) {
            const uint32_t unit = DcmSwapUnitOfVR(node->vr);
            if (unit != 0) DcmSwapBytes(unit, filled, value);  // the rest, if skipped, is zero
        }

        if (reader == Reader::DataSet && group == 0x0002 && element == 0x0010) {
            char uid[128] = {};
            std::copy_n(value, std::min<uint32_t>(taken, 63), uid);
            const size_t uidLength = std::char_traits<char>::length(uid);
            if (uidLength > 0 && uid[uidLength - 1] == ' ') uid[uidLength - 1] = '\0';
            if (DcmUidToIndex(tsIndex, uid) != 0) tsIndex = DcmUidIndexExplicitVRLittleEndian;
        }
    }
}

int ListReader::ReadPixelItems(DcmElemNode*& head, int32_t* consumed) {
    head = nullptr;
    const uint64_t consumedAtStart = buffer_.GetConsumedBytes();
    auto finish = [&](int result) {
        if (consumed != nullptr) *consumed = static_cast<int32_t>(buffer_.GetConsumedBytes() - consumedAtStart);
        return result;
    };
    DcmElemNode* tail = nullptr;
    for (;;) {
        ctx_.lastOffset = Position();
        ctx_.lastGroup = 0xFFFF;
        ctx_.lastElement = 0xFFFF;
        if (buffer_.GetAvailable() == 0) {
            Remark(ctx_, "No element <fffe,e000> in the encaptured pixel data.\r\n");
            return finish(0);
        }
        if (buffer_.GetAvailable() < 2) {
            Remark(ctx_, "No data to read, can not extract group for image pixel data.\r\n");
            return finish(0);
        }
        uint16_t group = 0;
        buffer_.ReadUInt16(group);
        if (buffer_.GetAvailable() < 2) {
            Remark(ctx_,
                          FormatText("No data to read, can not extract element of Group %4X for image pixel data.\r\n",
                                 group));
            return finish(0);
        }
        uint16_t element = 0;
        buffer_.ReadUInt16(element);
        ctx_.lastGroup = group;
        ctx_.lastElement = element;

        DcmElemNode* node = DcmNewElemNode();
        if (node == nullptr) {
            Remark(ctx_,
                          FormatText("Out of Memory, Can not extract the element <Group %4X, Element %4X> for image pixel "
                                 "data.\r\n",
                                 group, element));
            return finish(0);
        }
        node->group = group;
        node->element = element;
        if (ctx_.report != nullptr) ctx_.nodeOffsets.Note(node, ctx_.lastOffset);
        if (tail == nullptr) {
            head = node;
        } else {
            tail->next = node;
        }
        tail = node;
        ctx_.work += 8;

        if (buffer_.GetAvailable() < 4) {
            Report(ctx_, node, kFieldLength,
                   FormatText("Can not extract 4 bytes length for the element <Group %4X, Element %4X> for image pixel "
                          "data.\r\n",
                          group, element));
            return finish(0);
        }
        uint32_t length = 0;
        buffer_.ReadUInt32(length);
        node->lengthField = length;
        if (group == kDcmItemGroup && element == kDcmSequenceDelimiter) return finish(1);
        if (length == 0) continue;

        const uint32_t available = buffer_.GetAvailable();
        if (available == 0) {
            Report(ctx_, node, kFieldValue,
                   FormatText("No data to read, can not extract the value of element <Group %4X, Element %4X> for image "
                          "pixel data.\r\n",
                          group, element));
            return finish(0);
        }
        const uint32_t taken = std::min(length, available);
        if (taken < length) {
            Report(ctx_, node, kFieldValue,
                   FormatText("No enough data to read value for element <Group %4X, Element %4X> for image pixel data, "
                          "lacking %u bytes.\r\n",
                          group, element, length - available));
        }
        uint32_t filled = FilledBytes(taken, true);
        uint8_t* value = DeferredValue(taken, length, true, 0);
        if (value != nullptr) {
            filled = std::min(kDcmDeferredPrefix, taken);
        } else {
            value = filled < taken ? SparseValue(taken, filled) : DcmAllocNodeValue(taken);
        }
        if (value == nullptr) {
            Report(ctx_, node, kFieldValue,
                   FormatText("Out of Memory, Can not extract the element <Group %4X, Element %4X> for image pixel "
                          "data.\r\n",
                          group, element));
            static_cast<void>(buffer_.Skip(taken));
            continue;
        }
        if (buffer_.Read(value, filled) == 0 || (filled < taken && buffer_.Discard(taken - filled) == 0)) {
            DcmFreeNodeValue(value);
            Report(ctx_, node, kFieldValue,
                   FormatText("Can not read/extract the value of the element <Group %4X, Element %4X>.\r\n", group,
                          element));
            return finish(0);
        }
        node->value = value;
        node->valueLength = taken;
        ctx_.work += taken;
        if (taken < length) static_cast<void>(buffer_.Skip(length - taken));
    }
}

ReadContext MakeContext(DcmDiagText* diagnostics, DcmQuestionCallback question, const DcmReadOptions* options,
                        const DcmBuffer& buffer, DcmReadReport* report = nullptr) {
    ReadContext ctx;
    ctx.report = report;
    ctx.diagnostics = diagnostics;
    ctx.question = question;
    ctx.options = options != nullptr ? *options : DcmGetDefaultReadOptions();
    InitBudget(ctx, buffer);
    return ctx;
}

int ParseList(DcmBuffer* buffer, DcmElemNode** head, int32_t& consumed, DcmDiagText* diagnostics,
              DcmQuestionCallback question, const DcmReadOptions* options, Reader reader) {
    if (head == nullptr || buffer == nullptr) return 2;
    ReadContext ctx = MakeContext(diagnostics, question, options, *buffer);
    ListReader lists(ctx, *buffer);
    return lists.ReadList(*head, &consumed, reader, nullptr);
}

}  // namespace

void DcmSetDefaultReadOptions(const DcmReadOptions& options) {
    std::lock_guard<std::mutex> lock(g_defaultOptionsMutex);
    g_defaultOptions = options;
    g_defaultOptionsGeneration.fetch_add(1, std::memory_order_release);
}

namespace {
thread_local const DcmReadOptions* tThreadOptions = nullptr;
}  // namespace

DcmThreadReadOptions::DcmThreadReadOptions(const DcmReadOptions& options) : options_(options), previous_(tThreadOptions) {
    tThreadOptions = &options_;
}

DcmThreadReadOptions::~DcmThreadReadOptions() { tThreadOptions = previous_; }

DcmReadOptions DcmGetDefaultReadOptions() {
    if (tThreadOptions != nullptr) return *tThreadOptions;
    DefaultOptionsCopy& copy = tDefaultOptions;
    if (copy.generation != g_defaultOptionsGeneration.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> lock(g_defaultOptionsMutex);
        copy.options = g_defaultOptions;
        copy.generation = g_defaultOptionsGeneration.load(std::memory_order_relaxed);
    }
    return copy.options;
}

int DcmParseDataSet(DcmBuffer* buffer, DcmElemNode** head, DcmEncoding& encoding, DcmDiagText* diagnostics,
                    DcmQuestionCallback question, const DcmReadOptions* options, DcmReadReport* report) {
    if (head == nullptr || buffer == nullptr) {
        DcmAppendDiag(diagnostics, "Data Input Error.\r\n");
        return 2;
    }
    *head = nullptr;
    if (encoding != DcmImplicitVRLittleEndian && encoding != DcmExplicitVRLittleEndian &&
        encoding != DcmExplicitVRBigEndian) {
        DcmAppendDiag(diagnostics, "Data Input Error.\r\n");
        return 2;
    }
    if (buffer->GetAvailable() == 0) {
        DcmAppendDiag(diagnostics, "No Input.\r\n");
        return 2;
    }
    buffer->SetInputByteOrder(ByteOrderOf(encoding));
    ReadContext ctx = MakeContext(diagnostics, question, options, *buffer, report);
    // Offsets count from where this call starts reading (unsigned arithmetic wraps back to it).
    ListReader lists(ctx, *buffer, false, uint64_t{0} - buffer->GetConsumedBytes(), true);
    return lists.ReadList(*head, nullptr, Reader::DataSet, &encoding);
}

int DcmParseImplicit(DcmBuffer* buffer, DcmElemNode** head, int32_t& consumed, DcmDiagText* diagnostics,
                     DcmQuestionCallback question, const DcmReadOptions* options) {
    return ParseList(buffer, head, consumed, diagnostics, question, options, Reader::Implicit);
}

int DcmParseExplicit(DcmBuffer* buffer, DcmElemNode** head, int32_t& consumed, DcmDiagText* diagnostics,
                     DcmQuestionCallback question, const DcmReadOptions* options) {
    return ParseList(buffer, head, consumed, diagnostics, question, options, Reader::Explicit);
}

int DcmParsePixelItems(DcmBuffer* buffer, DcmElemNode** head, int32_t& consumed, DcmDiagText* diagnostics,
                       DcmQuestionCallback question, const DcmReadOptions* options) {
    if (head == nullptr || buffer == nullptr) return 0;
    ReadContext ctx = MakeContext(diagnostics, question, options, *buffer);
    ListReader lists(ctx, *buffer);
    return lists.ReadPixelItems(*head, &consumed);
}
