// Element trees as the data-set reader builds them: one node per element, item or
// delimiter, in stream order, with sequences, items and encapsulated pixel data holding
// child lists. Also the data-set encodings, the record a file reader keeps about a file's
// header, and the question callback that the readers pass along.
#pragma once

#include <cstdint>

#include "core/DcmDiagnostics.h"

// Data-set encodings.
enum DcmEncoding : int32_t {
    DcmImplicitVRLittleEndian = 100,
    DcmExplicitVRLittleEndian = 101,
    DcmExplicitVRBigEndian = 102,
};

// Tag and VR constants the readers and the tree operations share.
inline constexpr uint16_t kDcmItemGroup = 0xFFFE;
inline constexpr uint16_t kDcmItemElement = 0xE000;
inline constexpr uint16_t kDcmItemDelimiter = 0xE00D;
inline constexpr uint16_t kDcmSequenceDelimiter = 0xE0DD;
inline constexpr uint32_t kDcmUndefinedLength = 0xFFFFFFFFu;
inline constexpr uint16_t kDcmNoVR = 0xFFFF;

// Two VR letters as a 16-bit code, first letter in the high byte ("UL" is 0x554C).
constexpr uint16_t DcmVRCode(char first, char second) {
    return static_cast<uint16_t>((static_cast<uint8_t>(first) << 8) | static_cast<uint8_t>(second));
}

// One element, item or delimiter of a parsed data set.
//
// Ownership: a node owns its value (hasChildren 0) or its child list (hasChildren 1) and its
// diagnostics records. A list is owned by whoever holds its head and is released with
// DcmFreeElemNodes. Nodes come from DcmNewElemNode and value bytes from DcmAllocNodeValue,
// so that whoever replaces a value frees and allocates with the same allocator.
struct DcmElemNode {
    uint16_t group = 0xFFFF;
    uint16_t element = 0xFFFF;
    // Value bytes held (fewer than lengthField when the data ended early), or 0xFFFFFFFF for
    // an undefined length.
    uint32_t valueLength = 0;
    // The length as read from the stream (a 16-bit length widened); shown as "DispLength".
    // The length pass of the writers stores the element's stream offset here.
    uint32_t lengthField = 0;
    // For a node with children: stream bytes the child list consumed (for an undefined length
    // including the closing delimiter); 0 otherwise.
    int32_t parsedLength = 0;
    // VR read from the stream, or 0xFFFF when the stream carried none (implicit VR, items,
    // delimiters).
    uint16_t vr = kDcmNoVR;
    // 1 for sequences, items, elements of undefined length and encapsulated pixel data. (Beside
    // the VR, where it fills what would be padding: a data set holds a node per element, and
    // at 56 bytes a node takes the allocator's 64-byte block instead of an 80-byte one.)
    int32_t hasChildren = 0;
    // Value bytes (exactly valueLength bytes, no terminator) when hasChildren is 0, else null.
    uint8_t* value = nullptr;
    // Head of the child list when hasChildren is 1, else null.
    DcmElemNode* children = nullptr;
    // What the reader found wrong with this node, in order of detection; null when sound.
    DcmErrorRecord* errors = nullptr;
    // Following node of the same list.
    DcmElemNode* next = nullptr;
};
static_assert(sizeof(DcmElemNode) <= 56, "a node fits the allocator's 64-byte block");

// What a Part 10 file reader records about a file so that the writer can reproduce it.
struct DcmFileHeader {
    // 132 when the file starts with a 128-byte preamble and "DICM", else 0.
    uint32_t preambleLength = 0;
    // The preamble and "DICM" (preambleLength bytes, owned), or null.
    uint8_t* preamble = nullptr;
    // Encoding guessed for the start of the data (100 or 101).
    DcmEncoding metaEncoding = DcmExplicitVRLittleEndian;
    // Encoding in force after the transfer-syntax switch.
    DcmEncoding dataSetEncoding = DcmExplicitVRLittleEndian;
};

// A yes/no question to the user: 1 for yes, 0 for no. The readers pass it along to every
// nested call and never call it themselves.
using DcmQuestionCallback = int (*)(const char* question);

// A new node with every field at its default (tag and VR 0xFFFF, lengths 0), or null when it
// cannot be allocated.
DcmElemNode* DcmNewElemNode();

// Value bytes for a node, or null when size is 0 or the allocation fails.
uint8_t* DcmAllocNodeValue(uint32_t size);
// Value bytes of which a reader fills only the start: size bytes of zeroed pages of their own,
// which take memory only where they are written (or null). For a value shown only by its first
// bytes, so that a value of many megabytes costs neither a copy nor resident memory.
uint8_t* DcmAllocSparseNodeValue(uint32_t size);
// The same for an owner that writes at most the first `written` bytes of the value, never more
// (a reader that looks only at its start): when released, the mapping is kept for the thread's
// next sparse value (those bytes zeroed again) instead of being unmapped.
uint8_t* DcmAllocReusableSparseNodeValue(uint32_t size, uint32_t written);
// Whether value came from DcmAllocSparseNodeValue (and is not released).
bool DcmIsSparseNodeValue(const uint8_t* value);
// Gives back the pages of a sparse value written beyond its first page (they read as zeros
// again); nothing for any other value.
void DcmDropSparseNodeValuePages(uint8_t* value);
// Releases bytes from DcmAllocNodeValue or DcmAllocSparseNodeValue (null is fine).
void DcmFreeNodeValue(uint8_t* value);

// Frees every node of the list with its value or children and its diagnostics, and sets the
// head to null; 0. Like every plain function of the core it first requires a VR source:
// without one it frees nothing and returns 1106.
int DcmFreeElemNodes(DcmElemNode*& head);

// Frees a list without asking for a VR source (for code that owns a list outright, such as
// DcmElemNodeList and the readers' discarded attempts). Sets head to null.
void DcmReleaseElemNodes(DcmElemNode*& head);

// Owns a node list for code that wants RAII around the classic head pointer.
class DcmElemNodeList {
public:
    DcmElemNodeList() = default;
    explicit DcmElemNodeList(DcmElemNode* head) : head_(head) {}
    ~DcmElemNodeList() { DcmReleaseElemNodes(head_); }
    DcmElemNodeList(const DcmElemNodeList&) = delete;
    DcmElemNodeList& operator=(const DcmElemNodeList&) = delete;
    DcmElemNodeList(DcmElemNodeList&& o) noexcept : head_(o.head_) { o.head_ = nullptr; }
    DcmElemNodeList& operator=(DcmElemNodeList&& o) noexcept {
        if (this != &o) {
            DcmReleaseElemNodes(head_);
            head_ = o.head_;
            o.head_ = nullptr;
        }
        return *this;
    }
    DcmElemNode*& head() { return head_; }
    const DcmElemNode* head() const { return head_; }
    DcmElemNode* Release() {
        DcmElemNode* h = head_;
        head_ = nullptr;
        return h;
    }

private:
    DcmElemNode* head_ = nullptr;
};
