// The data-set codec of an association: reads a data set from a byte stream into an element
// list and writes an element list into a byte stream, in implicit VR little endian (100),
// explicit VR little endian (101) and explicit VR big endian (102), plus a stream whose meta
// group names the encoding of the rest. Every step is virtual, and nested sequences and
// items go through the virtual steps again, so a kind of association can replace any of them.
//
// Element-list values travel as they stand: a reader keeps the bytes in the stream's order and
// a writer writes them unchanged (DcmSetElemValue already stores them in the transfer syntax's
// order); only group lengths, which the list computes, are written as numbers.
#pragma once

#include <cstdint>

#include "core/DcmElemList.h"
#include "core/upperlayer/DcmBuffer.h"

class DcmRtcDictionary;

class DcmAssociationDataSet {
public:
    // Deepest nesting of sequences and items a reader follows (and a writer writes).
    static constexpr uint32_t kMaxNestingDepth = 64;

    DcmAssociationDataSet() = default;
    virtual ~DcmAssociationDataSet();
    DcmAssociationDataSet(const DcmAssociationDataSet&) = delete;
    DcmAssociationDataSet& operator=(const DcmAssociationDataSet&) = delete;

    // Readers: read while the source holds bytes (they never pull from the source's own
    // source, so a length beyond what is held is a defect, not a wait). 1 when the data set
    // was read to its end or to a sequence or item delimiter; 0 on a defect. What was pushed
    // before a defect stays in the list; the caller frees it.
    [[nodiscard]] virtual int ReadImplicitVR(DcmBuffer* source, DcmElemList* list);
    [[nodiscard]] virtual int ReadImplicitLittleEndian(DcmBuffer* source, DcmElemList* list);
    [[nodiscard]] virtual int ReadExplicitVR(DcmBuffer* source, DcmElemList* list);
    [[nodiscard]] virtual int ReadExplicitLittleEndian(DcmBuffer* source, DcmElemList* list);
    [[nodiscard]] virtual int ReadExplicitBigEndian(DcmBuffer* source, DcmElemList* list);
    // Reads the meta group in the given encoding and the rest in the encoding its (0002,0010)
    // names; encoding ends as the data set's. 0 also for a transfer syntax not in the table.
    // The switch happens at the first element whose group is not 0002, or, with
    // switchAboveMetaGroupOnly set (the report browser's reading), at the first whose group is
    // above 0002.
    [[nodiscard]] virtual int ReadDataSetSwitchingTransferSyntax(DcmBuffer* source, DcmElemList* list, int32_t& encoding);
    // Fragments of encapsulated pixel data up to the sequence delimiter, each as an item
    // list holding one (FFFE,E000) element; 0 when the source ends first.
    [[nodiscard]] virtual int ReadEncapsulatedPixelData(DcmBuffer* source, DcmElemList* list);

    // Writers: pop every element, write it and free it. 1, or 0 when the list is null, a value
    // does not fit its length field (more than 65535 bytes in a short-length VR), the nesting
    // is too deep or the target refuses bytes; the rest of the list then stays for the caller.
    // An element whose VR is unknown is written as UN with the long header.
    [[nodiscard]] virtual int WriteImplicitVR(DcmElemList* list, DcmBuffer* target);
    [[nodiscard]] virtual int WriteImplicitLittleEndian(DcmElemList* list, DcmBuffer* target);
    [[nodiscard]] virtual int WriteExplicitVR(DcmElemList* list, DcmBuffer* target);
    [[nodiscard]] virtual int WriteExplicitLittleEndian(DcmElemList* list, DcmBuffer* target);
    [[nodiscard]] virtual int WriteExplicitBigEndian(DcmElemList* list, DcmBuffer* target);
    // Writes the meta group in the given encoding and the rest in the encoding its (0002,0010)
    // names; 0 for a transfer syntax not in the table.
    [[nodiscard]] virtual int WriteDataSetSwitchingTransferSyntax(DcmElemList* list, DcmBuffer* target, int32_t encoding);
    // Writes the (FFFE,E000) fragment of each item list and the sequence delimiter.
    [[nodiscard]] virtual int WriteEncapsulatedPixelData(DcmList<DcmElemList*>* items, DcmBuffer* target);

    // The run-time VR dictionary asked for implicit-VR tags when no VR callback is registered.
    // A dictionary that was owned is freed first. 1.
    int SetRtcDictionary(DcmRtcDictionary* dictionary, int32_t owns);
    DcmRtcDictionary* GetRtcDictionary() const { return rtcDictionary_; }

    // The VR of a tag from the registered callback, else the run-time dictionary; 0 unknown.
    uint16_t LookupVR(uint16_t group, uint16_t element) const;

    bool switchAboveMetaGroupOnly = false;

protected:
    enum class Syntax { Implicit, Explicit, Switching };
    [[nodiscard]] int ReadElements(DcmBuffer* source, DcmElemList* list, Syntax syntax, int32_t* encoding);
    [[nodiscard]] int WriteElements(DcmElemList* list, DcmBuffer* target, Syntax syntax, int32_t* encoding);
    // Reads nested content by the syntax in force (the switching reader nests by encoding).
    [[nodiscard]] int ReadNested(DcmBuffer* source, DcmElemList* list, Syntax syntax, int32_t encoding);
    [[nodiscard]] int WriteNested(DcmElemList* list, DcmBuffer* target, Syntax syntax, int32_t encoding);
    [[nodiscard]] int WriteItems(DcmElem& elem, DcmBuffer* target, Syntax syntax, int32_t encoding);

    // Counts nesting while a reader or writer runs.
    class DepthGuard {
    public:
        explicit DepthGuard(uint32_t& depth) : depth_(depth) { ++depth_; }
        ~DepthGuard() { --depth_; }
        bool TooDeep() const { return depth_ > kMaxNestingDepth; }
        DepthGuard(const DepthGuard&) = delete;
        DepthGuard& operator=(const DepthGuard&) = delete;

    private:
        uint32_t& depth_;
    };
    uint32_t depth_ = 0;

private:
    DcmRtcDictionary* rtcDictionary_ = nullptr;
    int32_t ownsDictionary_ = 0;
};
