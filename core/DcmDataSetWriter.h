// Writers that turn an element tree back into bytes in one of the three encodings, and the
// length pass that makes group lengths and defined sequence/item lengths agree with the tree
// before a file is written.
//
// Every node, item and delimiter nodes included, becomes exactly one element header, so a data
// set written back keeps its structure. Each node is written with one effective VR: its own,
// else the VR source's (registered callback, else the run-time VR dictionary), else "UN". That
// VR chooses the header form, the length pass, the pad byte and the byte-order conversion.
#pragma once

#include <cstdint>

#include "core/DcmDeferredValue.h"
#include "core/DcmElemNode.h"
#include "core/upperlayer/DcmBuffer.h"

// 1 (little endian) for 100 and 101, 2 (big endian) for anything else.
DcmByteOrder DcmEncodingByteOrder(int32_t encoding);

// Sets the buffer's output byte order from the encoding and writes the list with
// DcmWriteImplicit (100) or DcmWriteExplicit (101, 102). 2 for any other encoding or a
// missing buffer (nothing written).
[[nodiscard]] int DcmWriteDataSet(const DcmElemNode* list, DcmBuffer* buffer, int32_t encoding);

// A destination that takes large values straight from the tree, after the bytes the buffer has
// queued so far, instead of through the buffer's blocks (the file writer streams this way).
class DcmDirectSink {
public:
    virtual ~DcmDirectSink() = default;
    // False when the bytes could not be written.
    [[nodiscard]] virtual bool WriteDirect(const uint8_t* bytes, uint32_t n) = 0;
    // Copies a value left in its source file (DcmDeferredValue.h) as it lies there: 0,
    // DcmSourceChanged, or another status when the bytes could not be written. By default the
    // sink cannot (-1), and the writer loads the value and writes it as any other.
    [[nodiscard]] virtual int CopyDeferred(const DcmDeferredValue& /*record*/) { return -1; }
};

// DcmWriteDataSet that flushes the buffer as it goes and hands large values to the sink.
// 1117 when the sink refuses bytes. A value left in its source file goes through the sink's
// CopyDeferred when the bytes in the file are those the stream needs (the same byte order);
// every writer loads any other deferred value first: DcmSourceChanged when that fails.
[[nodiscard]] int DcmWriteDataSetDirect(const DcmElemNode* list, DcmBuffer* buffer, int32_t encoding, DcmDirectSink* direct);

// Write the list in the buffer's output byte order. 0; 1106 without a VR source; 2 when a value
// does not fit its header (more than 65535 bytes, or an undefined length, under a VR with a
// 16-bit length) or the tree nests too deep; 3 when the buffer cannot take the bytes. Values
// are converted for big-endian output and back, so the tree is unchanged afterwards.
[[nodiscard]] int DcmWriteImplicit(const DcmElemNode* list, DcmBuffer* buffer);
[[nodiscard]] int DcmWriteExplicit(const DcmElemNode* list, DcmBuffer* buffer);

// The bytes the list occupies in that encoding. Stores every node's stream offset (starting at
// offset, which is advanced) in its lengthField and, unless keepLengths is set, rewrites the
// group-length values and the defined lengths of nodes with children.
uint32_t DcmComputeLengths(DcmElemNode* list, int32_t encoding, uint32_t& offset, int32_t keepLengths);

// The VR a writer uses for a node: its own, else the VR source's, else "UN". The dictionary's
// "OX" (OB or OW) becomes OW, or OB for encapsulated data, and "XS" (US or SS) becomes US.
uint16_t DcmEffectiveVR(const DcmElemNode& node);
