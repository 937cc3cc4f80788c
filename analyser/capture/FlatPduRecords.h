// Flat records of captured Upper Layer PDUs: plain fields and singly linked chains that live
// as long as the captured association, built from the core's PDU reader objects right after
// each PDU was read. Every record owns its diagnostics (moved over from the reader object)
// and the chains whose heads it holds; chains are freed front to back without recursion.
//
// Writers give the PDU back in wire format exactly as it was read (lengths as stored), in the
// buffer's output byte order, which the caller sets to big endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/DcmDiagnostics.h"

class DcmBuffer;
class AAssociateRQ;
class AAssociateAC;
class AAssociateRJ;
class AReleaseRQ;
class AReleaseRP;
class AAbortRQ;
class UserInformation;

inline constexpr uint32_t kFlatUidChars = 64;       // names and UIDs
inline constexpr uint32_t kFlatVersionChars = 16;   // implementation version name
inline constexpr uint32_t kFlatAppInfoBytes = 100;  // extended negotiation information
inline constexpr uint32_t kFlatUnknownBytes = 1024; // unrecognised user information sub-item

// Frees a chain linked through `next`, one record at a time, and sets the head to null.
template <typename T>
void FreeRecordChain(T*& head) {
    while (head != nullptr) {
        T* following = head->next;
        head->next = nullptr;
        delete head;
        head = following;
    }
}

// Appends a record at the end of a chain.
template <typename T>
void AppendRecord(T*& head, T* record) {
    T** slot = &head;
    while (*slot != nullptr) slot = &(*slot)->next;
    *slot = record;
}

// ---- Items ----

struct FlatItemHeader {
    uint8_t itemType = 0;
    uint8_t reserved1 = 0;
    uint16_t length = 0;
};

struct ApplicationContextRecord : FlatItemHeader {
    char name[kFlatUidChars + 1] = {};
    int32_t present = 0;
    DcmErrorRecordList diagnostics;
};

struct AbstractSyntaxRecord : FlatItemHeader {
    char name[kFlatUidChars + 1] = {};
    DcmErrorRecordList diagnostics;
};

struct TransferSyntaxRecord : FlatItemHeader {
    char name[kFlatUidChars + 1] = {};
    int32_t present = 0;
    TransferSyntaxRecord* next = nullptr;
    DcmErrorRecordList diagnostics;
};

struct PresentationContextRecord : FlatItemHeader {
    PresentationContextRecord() = default;
    ~PresentationContextRecord() { FreeRecordChain(transferSyntaxes); }
    PresentationContextRecord(const PresentationContextRecord&) = delete;
    PresentationContextRecord& operator=(const PresentationContextRecord&) = delete;

    uint8_t contextId = 0;
    uint8_t reserved2 = 0;
    uint8_t reserved3 = 0;
    uint8_t reserved4 = 0;
    AbstractSyntaxRecord abstractSyntax;
    TransferSyntaxRecord* transferSyntaxes = nullptr;  // owned chain
    PresentationContextRecord* next = nullptr;
    DcmErrorRecordList diagnostics;
};

struct PresentationContextAcceptRecord : FlatItemHeader {
    uint8_t contextId = 0;
    uint8_t reserved2 = 0;
    uint8_t result = 0;
    uint8_t reserved4 = 0;
    TransferSyntaxRecord transferSyntax;  // its next always null
    std::vector<uint8_t> extraBytes;      // bytes after the transfer syntax (at most 1024 kept)
    uint32_t extraCount = 0;              // as the reader counted them
    PresentationContextAcceptRecord* next = nullptr;
    DcmErrorRecordList diagnostics;
};

struct MaximumSubLengthRecord : FlatItemHeader {
    uint32_t maximumLength = 0;
    int32_t present = 0;
    int32_t order = 0;
    DcmErrorRecordList diagnostics;
};

struct ImplementationClassRecord : FlatItemHeader {
    char uid[kFlatUidChars + 1] = {};
    int32_t present = 0;
    int32_t order = 0;
    DcmErrorRecordList diagnostics;
};

struct AsynOperWindowRecord : FlatItemHeader {
    uint16_t maxInvoked = 0;
    uint16_t maxPerformed = 0;
    int32_t present = 0;
    int32_t order = 0;
    DcmErrorRecordList diagnostics;
};

struct ImplementationVersionRecord : FlatItemHeader {
    char name[kFlatVersionChars + 1] = {};
    int32_t present = 0;
    int32_t order = 0;
    DcmErrorRecordList diagnostics;
};

struct SCPSCURoleSelectRecord : FlatItemHeader {
    uint16_t uidLen = 0;
    char uid[kFlatUidChars + 1] = {};
    uint8_t scuRole = 0;
    uint8_t scpRole = 0;
    int32_t order = 0;
    SCPSCURoleSelectRecord* next = nullptr;
    DcmErrorRecordList diagnostics;
};

struct SOPClsExtNegotiationRecord : FlatItemHeader {
    uint16_t uidLen = 0;
    char uid[kFlatUidChars + 1] = {};
    uint8_t appInfo[kFlatAppInfoBytes] = {};
    uint32_t appInfoLen = 0;
    int32_t order = 0;
    SOPClsExtNegotiationRecord* next = nullptr;
    DcmErrorRecordList diagnostics;
};

struct RelaGenSOPClsIdtRecord {
    uint16_t uidLen = 0;
    char uid[kFlatUidChars + 1] = {};
    RelaGenSOPClsIdtRecord* next = nullptr;
    DcmErrorRecordList diagnostics;
};

// The sub-item version travels where other items have their reserved byte.
struct SOPClsComExtNegotiationRecord {
    SOPClsComExtNegotiationRecord() = default;
    ~SOPClsComExtNegotiationRecord() { FreeRecordChain(related); }
    SOPClsComExtNegotiationRecord(const SOPClsComExtNegotiationRecord&) = delete;
    SOPClsComExtNegotiationRecord& operator=(const SOPClsComExtNegotiationRecord&) = delete;

    uint8_t itemType = 0;
    uint8_t subItemVersion = 0;
    uint16_t length = 0;
    uint16_t sopClassUidLen = 0;
    char sopClassUid[kFlatUidChars + 1] = {};
    uint16_t serviceClassUidLen = 0;
    char serviceClassUid[kFlatUidChars + 1] = {};
    uint16_t relatedLen = 0;
    RelaGenSOPClsIdtRecord* related = nullptr;  // owned chain
    SOPClsComExtNegotiationRecord* next = nullptr;
    int32_t order = 0;
    DcmErrorRecordList diagnostics;
};

struct UserIdentityRQRecord : FlatItemHeader {
    uint8_t identityType = 0;
    uint8_t positiveResponseRequested = 0;
    uint16_t primaryLen = 0;
    std::vector<uint8_t> primary;
    uint16_t secondaryLen = 0;
    std::vector<uint8_t> secondary;
    int32_t order = 0;
    UserIdentityRQRecord* next = nullptr;
    DcmErrorRecordList diagnostics;
};

struct UserIdentityACRecord : FlatItemHeader {
    uint16_t responseLen = 0;
    std::vector<uint8_t> response;
    int32_t order = 0;
    UserIdentityACRecord* next = nullptr;
    DcmErrorRecordList diagnostics;
};

struct UserInformationRecord : FlatItemHeader {
    UserInformationRecord() { itemType = 0x50; }
    ~UserInformationRecord() { Clear(); }
    UserInformationRecord(const UserInformationRecord&) = delete;
    UserInformationRecord& operator=(const UserInformationRecord&) = delete;
    // Frees the five chains.
    void Clear();

    MaximumSubLengthRecord maximumLength;
    ImplementationClassRecord implementationClass;
    AsynOperWindowRecord asynOperWindow;
    ImplementationVersionRecord implementationVersion;
    SCPSCURoleSelectRecord* roleSelections = nullptr;
    SOPClsExtNegotiationRecord* extNegotiations = nullptr;
    SOPClsComExtNegotiationRecord* comExtNegotiations = nullptr;
    UserIdentityRQRecord* identityRequests = nullptr;
    UserIdentityACRecord* identityAccepts = nullptr;
    uint32_t unknownCount = 0;
    uint8_t unknownBytes[kFlatUnknownBytes] = {};
    int32_t present = 0;
    DcmErrorRecordList diagnostics;
};

// ---- PDUs ----

// What every flat PDU record starts with. The concrete kind follows from pduType.
struct FlatPduRecord {
    explicit FlatPduRecord(uint8_t type) : pduType(type) {}
    virtual ~FlatPduRecord() = default;
    FlatPduRecord(const FlatPduRecord&) = delete;
    FlatPduRecord& operator=(const FlatPduRecord&) = delete;

    uint8_t pduType;
    uint8_t reserved1 = 0;
    uint32_t length = 0;  // the PDU length as read
    DcmErrorRecordList diagnostics;
};

// An A-ASSOCIATE-RQ (type 1, proposed contexts) or A-ASSOCIATE-AC (type 2, accepted contexts).
struct AssociatePduRecord : FlatPduRecord {
    explicit AssociatePduRecord(uint8_t type) : FlatPduRecord(type) {}
    ~AssociatePduRecord() override {
        FreeRecordChain(presentationContexts);
        FreeRecordChain(acceptedContexts);
    }

    uint16_t protocolVersion = 0;
    uint16_t reserved2 = 0;
    char calledAeTitle[17] = {};   // as received, blank padded
    char callingAeTitle[17] = {};
    uint8_t reserved3[32] = {};
    ApplicationContextRecord applicationContext;
    PresentationContextRecord* presentationContexts = nullptr;    // RQ chain, owned
    PresentationContextAcceptRecord* acceptedContexts = nullptr;  // AC chain, owned
    UserInformationRecord userInformation;
};

// A-ASSOCIATE-RJ (3), A-RELEASE-RQ (5), A-RELEASE-RP (6), A-ABORT (7). The four bytes after
// the length: RJ reserved2, result, source, reason; ABORT reserved2, reserved3, source, reason;
// the release PDUs keep one 32-bit reserved2 in their place.
struct FixedPduRecord : FlatPduRecord {
    explicit FixedPduRecord(uint8_t type) : FlatPduRecord(type) {}

    uint8_t bytes[4] = {};
    uint32_t reserved2 = 0;  // release PDUs only
};

// A stretch of a PDV value that lies in memory the record does not own.
struct PdvValuePiece {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
};

// The stretches of one value, in order: up to two held in place (a value rarely spans more
// captured segments), more in a vector of their own. A long association holds one per PDU.
class PdvPieces {
public:
    PdvPieces() = default;
    PdvPieces(const PdvPieces&) = delete;
    PdvPieces& operator=(const PdvPieces&) = delete;

    void clear() {
        size_ = 0;
        more_.reset();
    }
    void push_back(const PdvValuePiece& piece) {
        if (!more_ && size_ < kInPlace) {
            inPlace_[size_++] = piece;
            return;
        }
        if (!more_) more_ = std::make_unique<std::vector<PdvValuePiece>>(inPlace_, inPlace_ + size_);
        more_->push_back(piece);
        ++size_;
    }
    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    const PdvValuePiece* begin() const { return more_ ? more_->data() : inPlace_; }
    const PdvValuePiece* end() const { return begin() + size_; }
    const PdvValuePiece& front() const { return *begin(); }
    const PdvValuePiece& operator[](size_t i) const { return begin()[i]; }

private:
    static constexpr uint32_t kInPlace = 2;
    PdvValuePiece inPlace_[kInPlace];
    uint32_t size_ = 0;
    std::unique_ptr<std::vector<PdvValuePiece>> more_;
};

// One presentation data value of a P-DATA-TF.
//
// The value bytes are either an owned copy (`value`) or, for a value read from captured
// segments, the stretches of their payload that hold it, in order (`pieces`, with `value`
// null). Pieces stay valid as long as the connection whose segments they point into; the
// owner of a captured association frees its records before its connection.
struct PdvRecord {
    uint32_t itemLength = 0;   // as read: context ID, control header and value
    uint32_t valueLength = 0;  // value bytes actually held
    uint8_t contextId = 0;
    uint8_t messageHeader = 0; // bit 0: command fragment; bit 1: last fragment
    std::unique_ptr<uint8_t[]> value;
    PdvPieces pieces;
    PdvRecord* next = nullptr;
    DcmErrorRecordList diagnostics;

    bool IsCommand() const { return (messageHeader & 0x01) != 0; }
    bool IsLast() const { return (messageHeader & 0x02) != 0; }
    bool HasValue() const { return valueLength > 0 && (value != nullptr || !pieces.empty()); }
    // Calls f(data, length) for each stretch of the value in order (nothing without a value).
    template <typename F>
    void ForEachValuePiece(F&& f) const {
        if (valueLength == 0) return;
        if (value != nullptr) {
            f(static_cast<const uint8_t*>(value.get()), valueLength);
            return;
        }
        for (const PdvValuePiece& piece : pieces) f(piece.data, piece.length);
    }
    // The first min(valueLength, limit) value bytes in one stretch: where they lie when they
    // are contiguous, else joined in scratch. Null without a value.
    const uint8_t* ValueBytes(std::vector<uint8_t>& scratch, size_t limit = SIZE_MAX) const;
};

struct PDataPduRecord : FlatPduRecord {
    PDataPduRecord() : FlatPduRecord(0x04) {}
    ~PDataPduRecord() override { FreeRecordChain(pdvs); }

    PdvRecord* pdvs = nullptr;  // owned chain
};

// ---- Building ----

void FlattenAssociateRQ(AssociatePduRecord& record, AAssociateRQ& pdu);
void FlattenAssociateAC(AssociatePduRecord& record, AAssociateAC& pdu);
void FlattenAssociateRJ(FixedPduRecord& record, AAssociateRJ& pdu);
void FlattenAbort(FixedPduRecord& record, AAbortRQ& pdu);
void FlattenRelease(FixedPduRecord& record, AReleaseRQ& pdu);
void FlattenRelease(FixedPduRecord& record, AReleaseRP& pdu);
void FlattenUserInformation(UserInformationRecord& record, UserInformation& item);

// ---- Freeing (each sets the pointer to null) ----

void FreeAssociateRQRecord(AssociatePduRecord*& record);
void FreeAssociateACRecord(AssociatePduRecord*& record);
void FreeFixedPduRecord(FixedPduRecord*& record);
void FreePDataRecord(PDataPduRecord*& record);

// ---- Writing ----

void WriteAssociateRQRecord(const AssociatePduRecord& record, DcmBuffer& out);
void WriteAssociateACRecord(const AssociatePduRecord& record, DcmBuffer& out);
void WriteRejectAbortRecord(const FixedPduRecord& record, DcmBuffer& out);
void WriteReleaseRecord(const FixedPduRecord& record, DcmBuffer& out);
void WritePDataRecord(const PDataPduRecord& record, DcmBuffer& out);

// ---- Lookups ----

// The transfer syntax name (65 characters copied) of the first accepted context with that ID:
// 0, or 1113 when the record is null or no context has that ID (output untouched).
[[nodiscard]] int GetAcceptedTransferSyntax(const AssociatePduRecord* ac, uint8_t contextId, char* output);
// The abstract syntax name of the first proposed context with that ID: 0, or 1113.
[[nodiscard]] int GetProposedAbstractSyntax(const AssociatePduRecord* rq, uint8_t contextId, char* output);
