// DICOM files: a preamble of 128 bytes and "DICM" (or none), the file meta group, then the data
// set. Reading keeps what the writer needs to give the file back the way it came (preamble,
// encodings) in a DcmFileHeader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/DcmDataSetReader.h"
#include "core/DcmDiagnostics.h"
#include "core/DcmElemNode.h"
#include "core/DcmHandle.h"

// Where a file read met its defects, for callers that judge how much of it was read
// (DcmReadFileJudged). Offsets count from the start of the file; for a deflated data set, those
// past the meta group are the meta group's end plus the offset in the inflated bytes.
struct DcmFileReadReport {
    DcmReadReport reader;
    uint64_t fileSize = 0;
    uint32_t dataStart = 0;       // 132 after a preamble and "DICM", else 0
    uint64_t inflatedFrom = 0;    // a deflated data set: where its deflated bytes start; else 0
    std::string deflatedSyntax;   // the deflated transfer syntax's UID, when the meta group names one
    // What does not agree in the meta group, or between it and the data set (a group length, an
    // unknown transfer syntax, a data set in another encoding than the declared one, which is
    // then read in the encoding in which its elements hold together): where, and what.
    struct MetaRemark {
        uint64_t offset = 0;
        std::string text;
    };
    std::vector<MetaRemark> metaRemarks;
};

// Reads a file into a new tree. The diagnostics text is emptied first and receives the
// reader's messages. 0, 2, 3 or 4 as the data-set reader returns; 1 when the file cannot be
// opened or its start cannot be read; 2 when an argument is missing; 1106 without a VR source.
// Whatever the status, the nodes read so far are the caller's (free with DcmFreeElemNodes) and
// the header's preamble the caller's (free with DcmFreeFileHeader).
// The encoding of a file without a meta group is the one in which its first elements hold
// together (explicit VR big endian included); a data set in a deflated transfer syntax is
// inflated and read as explicit VR little endian. With a report, where the defects were met.
[[nodiscard]] int DcmReadFile(const char* path, DcmElemNode** head, DcmFileHeader* header, DcmDiagText* diagnostics,
                DcmQuestionCallback question, DcmFileReadReport* report = nullptr);

class DcmOpenedFile;
// The same for a file opened already (DcmOpenedFile.h): a regular file is read from its
// descriptor and the bytes read at its start, which are not read again; anything else is read
// through the path as DcmReadFile reads it.
[[nodiscard]] int DcmReadOpenedFile(const DcmOpenedFile& file, const char* path, DcmElemNode** head,
                                    DcmFileHeader* header, DcmDiagText* diagnostics, DcmQuestionCallback question,
                                    DcmFileReadReport* report = nullptr);

// Writes a tree as a file with the header's preamble, the meta group (the leading nodes of
// groups up to 0002) in the header's meta encoding and the rest in its data-set encoding, after
// recomputing group and sequence lengths. The file is written beside the target under a
// temporary name and renamed over it only when everything was written and closed, so a failed
// save leaves any earlier file as it was; an existing file is replaced only after the new one
// was synced to the disk (a new file is not synced). 0; 2 when the path is missing or empty or there is no
// header; 1106 without a VR source; 2800 when the meta group names a deflated transfer syntax
// (this writer does not deflate, so nothing is written); 1116 when the disk is full;
// 1117 when the file cannot be created, written or put in place; a writer's status otherwise
// (nothing is written then); DcmSourceChanged when a value the reader left in its source file
// (DcmDeferredValue.h) cannot be had as it was read (nothing is written then either: such
// values are copied by the kernel from the source when the file's encoding keeps their bytes
// as they lie, and loaded otherwise). With osError given, the system's error number behind a 1116 or
// 1117 is stored there (0 otherwise), so that a caller can say why.
[[nodiscard]] int DcmWriteFile(const char* path, DcmElemNode* list, const DcmFileHeader* header, int* osError = nullptr);
// DcmWriteFile into the folder open as the descriptor folder, name a file name in it (no '/'):
// the temporary file is made, renamed and removed through the descriptor, never through a path.
// targetAbsent says the caller has just found no entry of that name in the folder (an lstat), or
// knows that any entry there is one of its own writes, so none is looked for: one that stands is
// replaced as DcmWriteFile replaces any, after a sync, without taking its permissions. 2 for a folder below 0 or a name with '/'.
[[nodiscard]] int DcmWriteFileAt(int folder, const char* name, DcmElemNode* list, const DcmFileHeader* header,
                                 int* osError, bool targetAbsent);

// The length pass DcmWriteFile runs before it writes: group and sequence lengths recomputed, and
// every node's lengthField set to the byte position at which DcmWriteFile would write it (counting
// from the preamble's end: the meta group in the meta encoding, the rest in the data-set
// encoding). Returns the file's size in bytes. Callers that need positions (DICOMDIR offsets) use
// this so that they cannot drift from the writer.
uint64_t DcmComputeFileLengths(DcmElemNode* list, const DcmFileHeader& header);

// Frees the preamble bytes when the preamble length is not 0 and clears the pointer; the length
// stays. 0.
int DcmFreeFileHeader(DcmFileHeader* header);

// Builds a new element list from a tree through the handle calls: group lengths, items and
// delimiters are skipped, encapsulated pixel data gets one item list per fragment (holding the
// fragment as its (FFFE,E000) element, bytes unchanged), sequences get one item list per item. Values are set with the transfer-syntax index and byte-order flag as
// DcmSetElemValue takes them. 0, or the first failing call's status (the new list is freed).
[[nodiscard]] int DcmNodesToElemList(const DcmElemNode* list, DcmHandle* listHandle, int32_t transferSyntaxIndex,
                       int32_t dataIsBigEndian);
