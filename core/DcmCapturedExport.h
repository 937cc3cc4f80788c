// Files made from captured or parsed data besides Part 10 files written from trees: raw
// data-set files (a fixed 107-byte header and a data set), the P-DATA-TF cutting of an encoded
// command or data set, and the meta group of a captured message saved as a file. Every file is
// written beside its target under a temporary name and renamed over it once all of it was
// written, synced and closed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/DcmElemNode.h"
#include "core/upperlayer/DcmBuffer.h"
#include "core/upperlayer/DcmLinkedBuffer.h"

// A buffer whose sink collects every byte flushed into it.
class DcmVectorSink : public DcmBuffer {
public:
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::vector<uint8_t>& bytes() { return bytes_; }

protected:
    int32_t ReadBlock(uint8_t*, uint32_t) override { return -1; }
    int32_t WriteBlock(const uint8_t* source, uint32_t n) override {
        bytes_.insert(bytes_.end(), source, source + n);
        return 1;
    }

private:
    std::vector<uint8_t> bytes_;
};

// Writes the bytes as the file at path (temporary file in the same folder, renamed). 0; 1116
// when the disk is full; 1117 when the file cannot be created, written or put in place; 2
// without a path.
int DcmWriteWholeFile(const char* path, const std::vector<uint8_t>& bytes);

// The same for a file made of several pieces written one after the other.
struct DcmBytePiece {
    const uint8_t* data;
    size_t size;
};
int DcmWriteWholeFile(const char* path, const std::vector<DcmBytePiece>& pieces);

// The header of a raw data-set file: 107 bytes, numbers little endian.
struct DcmRawFileHeader {
    static constexpr uint32_t kSize = 107;
    static constexpr uint32_t kUidField = 65;

    char transferSyntax[kUidField] = {};  // zero-filled text; a longer UID fills all 65 bytes
    uint32_t dataSetLength = 0;          // sum over top-level elements of (value length + 8)

    // Copies the UID text (null gives an empty text) and sums the top-level elements.
    void Fill(const char* uid, const DcmElemNode* nodes);
    // Appends the 107 bytes field by field.
    void Write(std::vector<uint8_t>& out) const;
};

// Writes a raw data-set file: the header when withHeader is set, then the nodes as they stand
// (no length pass) in the encoding of the UID (implicit VR little endian for 1.2.840.10008.1.2,
// explicit VR big endian for 1.2.840.10008.1.2.2, explicit VR little endian for any other).
// 0; 2 without a UID (no file is made); 1116 or 1117 as DcmWriteWholeFile; a writer's status
// when the nodes cannot be encoded (no file is made).
int DcmWriteRawDataSetFile(const char* path, const DcmElemNode* nodes, const char* transferSyntaxUid,
                           int32_t withHeader);

// Cuts the bytes queued in source into P-DATA-TF PDUs of one PDV with at most 4096 value bytes
// each (bit 0 of the control header = command, bit 1 on the last fragment) and flushes each
// PDU to output's sink, big endian. Nothing is written when nothing is queued.
void DcmWritePDataPdus(DcmLinkedBuffer& source, DcmBuffer& output, int32_t command, uint8_t contextId);

// Builds the file meta group of a captured data set into *meta (new nodes, group length
// first): version, the SOP class and instance UIDs from (0008,0016) and (0008,0018) of the
// data set's top level when they have a value, the transfer syntax (the table's UID of a
// non-negative index, else transferSyntaxFallback), the implementation class UID
// (ImplementationClassUID when null or empty), the implementation version name and the
// source AE title when given. 1 when built; 0 when no transfer syntax UID is known or memory
// ran out (nothing is left in *meta).
int DcmBuildCapturedMeta(const DcmElemNode* dataSet, int32_t transferSyntaxIndex, const char* sourceAeTitle,
                         DcmElemNode** meta, const char* transferSyntaxFallback,
                         const char* implementationClassUid, const char* implementationVersionName);
