// Records of the Upper Layer items that carry names and presentation contexts, with their
// tolerant readers and their writers: application context (10H), presentation context
// (20H), presentation context accept (21H), abstract syntax (30H) and transfer syntax (40H).
//
// Readers start after the item type byte (ReadWithType reads it first). With check set they
// test the bytes available before each field and never pull from the source. A defect is
// appended to diag and filed under its field name in Diagnostics, only when diag is given.
// Writers write in the buffer's output byte order and flush after each item.
#pragma once

#include <cstdint>
#include <vector>

#include "core/DcmDiagnostics.h"
#include "core/DcmList.h"
#include "core/upperlayer/DcmUID.h"

class DcmBuffer;

// The next default ID of a new accepted-context record: 1, 2, ..., 254, 0, 1, ... (the
// process-wide counter modulo 255). Safe to call from several threads.
uint8_t DcmPresentationContextIdCounter();

// Numbering of the contexts one request proposes: the odd numbers 1, 3, 5, ... each taken
// modulo 255. Each association keeps its own.
class DcmContextIdNumbering {
public:
    void Restart() { next_ = 1; }
    uint8_t Next() {
        const uint8_t id = static_cast<uint8_t>(next_ % 255u);
        next_ += 2;
        return id;
    }

private:
    uint32_t next_ = 1;
};

// Type, reserved byte and 16-bit length shared by every item.
class PduItem {
public:
    explicit PduItem(uint8_t itemType, uint16_t length = 0) : ItemType(itemType), Length(length) {}

    uint8_t GetItemType() const { return ItemType; }
    uint8_t GetReserved1() const { return Reserved1; }
    uint16_t GetLength() const { return Length; }

    uint8_t ItemType;
    uint8_t Reserved1 = 0;
    uint16_t Length;
    DcmErrorRecordList Diagnostics;
};

class ApplicationContext : public PduItem {
public:
    ApplicationContext() : PduItem(0x10) {}
    ApplicationContext(ApplicationContext&& source) noexcept : PduItem(0x10) { CopyFrom(source); }
    ApplicationContext& operator=(ApplicationContext&& source) noexcept { CopyFrom(source); return *this; }

    [[nodiscard]] bool Read(DcmBuffer& buffer, bool check, DcmDiagText* diag);
    // name = uid, Length = its length, present.
    void SetUID(const DcmUID& uid);
    // Copies every field; the diagnostics move.
    void CopyFrom(ApplicationContext& source);
    // Item header and the name's bytes; flushes.
    bool Write(DcmBuffer& out) const;

    DcmUID Name;
    int32_t Present = 0;
};

class AbstractSyntax : public PduItem {
public:
    AbstractSyntax() : PduItem(0x30) {}
    AbstractSyntax(AbstractSyntax&& source) noexcept : PduItem(0x30) { CopyFrom(source); }
    AbstractSyntax& operator=(AbstractSyntax&& source) noexcept { CopyFrom(source); return *this; }

    [[nodiscard]] bool Read(DcmBuffer& buffer, bool check, DcmDiagText* diag);
    [[nodiscard]] bool ReadWithType(DcmBuffer& buffer, bool check, DcmDiagText* diag);
    void SetUID(const DcmUID& uid);
    void CopyFrom(AbstractSyntax& source);
    bool Write(DcmBuffer& out) const;

    DcmUID Name;
};

class TransferSyntax : public PduItem {
public:
    TransferSyntax() : PduItem(0x40) {}
    TransferSyntax(TransferSyntax&& source) noexcept : PduItem(0x40) { CopyFrom(source); }
    TransferSyntax& operator=(TransferSyntax&& source) noexcept { CopyFrom(source); return *this; }

    [[nodiscard]] bool Read(DcmBuffer& buffer, bool check, DcmDiagText* diag);
    [[nodiscard]] bool ReadWithType(DcmBuffer& buffer, bool check, DcmDiagText* diag);
    void SetUID(const DcmUID& uid);
    void CopyFrom(TransferSyntax& source);
    bool Write(DcmBuffer& out) const;

    int32_t Present = 0;
    DcmUID Name;
    // Set by the association when it accepts this transfer syntax.
    int32_t Accepted = 0;
};

// A proposed presentation context (A-ASSOCIATE-RQ).
class PresentationContext : public PduItem {
public:
    PresentationContext() : PduItem(0x20, 4) {}
    PresentationContext(PresentationContext&& source) noexcept : PduItem(0x20, 4) { CopyFrom(source); }
    PresentationContext& operator=(PresentationContext&& source) noexcept { CopyFrom(source); return *this; }

    [[nodiscard]] bool Read(DcmBuffer& buffer, bool check, DcmDiagText* diag);
    // Appends a copy (CopyFrom: what ts owns moves), then recomputes Length.
    void AddTransferSyntax(TransferSyntax& ts);
    // Copies the abstract syntax in and recomputes Length.
    void SetAbstractSyntax(AbstractSyntax& as);
    // The next ID of numbering, no transfer syntaxes, Length from the abstract syntax alone.
    void Reset(DcmContextIdNumbering& numbering);
    // Length = 4 + (4 + abstract syntax Length) + (4 + Length) of every named transfer syntax.
    void RecomputeLength();
    // Copies every field and the transfer syntaxes (deep); everything owned moves.
    void CopyFrom(PresentationContext& source);
    // The item with its sub-items; false when it holds no transfer syntax (it is written all
    // the same).
    bool Write(DcmBuffer& out) const;

    uint8_t GetPresentationContextID() const { return PresentationContextID; }
    uint8_t GetReserved3() const { return Reserved3; }
    uint8_t GetReserved4() const { return Reserved4; }

    uint8_t PresentationContextID = 1;
    uint8_t Reserved2 = 0;
    uint8_t Reserved3 = 0;
    uint8_t Reserved4 = 0;
    AbstractSyntax AbstractSyntaxItem;
    DcmList<TransferSyntax> TransferSyntaxes;
};

// An accepted (or refused) presentation context (A-ASSOCIATE-AC).
class PresentationContextAccept : public PduItem {
public:
    static constexpr uint32_t kMaxBaggage = 1024;

    PresentationContextAccept();
    PresentationContextAccept(PresentationContextAccept&& source) noexcept : PresentationContextAccept() { CopyFrom(source); }
    PresentationContextAccept& operator=(PresentationContextAccept&& source) noexcept { CopyFrom(source); return *this; }

    [[nodiscard]] bool Read(DcmBuffer& buffer, bool check, DcmDiagText* diag);
    void CopyFrom(PresentationContextAccept& source);
    // The item, its transfer syntax sub-item when present, then the extra bytes held.
    bool Write(DcmBuffer& out) const;

    uint8_t GetPresentationContextID() const { return PresentationContextID; }
    uint8_t GetResult() const { return Result; }
    uint8_t GetReserved4() const { return Reserved4; }

    uint8_t PresentationContextID;
    uint8_t Reserved2 = 0;
    uint8_t Result = 2;
    uint8_t Reserved4 = 0;
    TransferSyntax TransferSyntaxItem;
    // Bytes the item carried beyond its transfer syntax (at most 1024 kept).
    std::vector<uint8_t> BaggageContent;
    uint32_t BaggageCount = 0;
};
