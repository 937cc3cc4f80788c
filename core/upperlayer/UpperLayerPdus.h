// Records of the Upper Layer PDUs with their tolerant readers and writers: A-ASSOCIATE-RQ
// (1), A-ASSOCIATE-AC (2), A-ASSOCIATE-RJ (3), A-RELEASE-RQ (5), A-RELEASE-RP (6) and
// A-ABORT (7). P-DATA-TF is in PDataTF.h.
//
// Read starts after the PDU type byte. missing (may be null) receives the bytes the PDU's
// Length claims beyond those available right after Length was read. A reader consumes at
// most the PDU's declared extent, so the next PDU of the stream starts where Length ends
// whenever the data is there. Writers write in the buffer's output byte order (big endian
// for PDUs) and flush after the header and after each item.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/upperlayer/UpperLayerItems.h"
#include "core/upperlayer/UserInformation.h"

class Pdu {
public:
    Pdu(uint8_t pduType, uint32_t length) : PduType(pduType), Length(length) {}
    virtual ~Pdu() = default;
    Pdu(const Pdu&) = delete;
    Pdu& operator=(const Pdu&) = delete;

    uint8_t GetPduType() const { return PduType; }
    uint8_t GetReserved1() const { return Reserved1; }
    uint32_t GetLength() const { return Length; }

    uint8_t PduType;
    uint8_t Reserved1 = 0;
    uint32_t Length;
    DcmErrorRecordList Diagnostics;
};

// Fields and reading shared by the A-ASSOCIATE-RQ and -AC.
class AAssociatePdu : public Pdu {
public:
    static constexpr uint32_t kFixedLength = 68;  // ProtocolVersion .. Reserved3

    explicit AAssociatePdu(uint8_t pduType);

    uint16_t GetProtocolVersion() const { return ProtocolVersion; }
    uint16_t GetReserved2() const { return Reserved2; }

    // The title becomes 16 blanks, then the text (at most 16 characters) over its start.
    void SetCalledApTitle(std::string_view title);
    void SetCallingApTitle(std::string_view title);

    uint16_t ProtocolVersion = 1;
    uint16_t Reserved2 = 0;
    char CalledApTitle[17] = {};
    char CallingApTitle[17] = {};
    uint8_t Reserved3[32] = {};
    ApplicationContext ApplicationContextItem;
    UserInformation UserInformationItem;

protected:
    [[nodiscard]] bool ReadAssociate(DcmBuffer& buffer, int32_t* missing, bool check, DcmDiagText* diag, uint8_t contextType);
    // The header and fixed fields; flushes.
    void WriteFixed(DcmBuffer& out) const;
    void WriteUserInformation(DcmBuffer& out) const;
    // Reads one presentation context item (type byte already read) into the list and gives
    // back its declared Length.
    virtual void ReadContextItem(DcmBuffer& body, bool check, DcmDiagText* diag, uint16_t& itemLength) = 0;
};

class AAssociateRQ : public AAssociatePdu {
public:
    AAssociateRQ() : AAssociatePdu(0x01) {}

    [[nodiscard]] bool Read(DcmBuffer& buffer, int32_t* missing, bool check, DcmDiagText* diag);

    // Each setter keeps Length = 68 + (4 + application context Length) + (4 + Length) of
    // every proposed context + (4 + user information Length).
    void SetApplicationContext(const DcmUID& uid);
    void AddPresentationContext(PresentationContext& context);
    void ClearPresentationContexts();
    void SetUserInformation(UserInformation& info);
    void RecomputeLength();

    // The whole PDU: header and fixed fields, application context, every proposed context,
    // user information.
    bool Write(DcmBuffer& out) const;

    DcmList<PresentationContext> PresentationContexts;

protected:
    void ReadContextItem(DcmBuffer& body, bool check, DcmDiagText* diag, uint16_t& itemLength) override;
};

class AAssociateAC : public AAssociatePdu {
public:
    AAssociateAC() : AAssociatePdu(0x02) {}

    [[nodiscard]] bool Read(DcmBuffer& buffer, int32_t* missing, bool check, DcmDiagText* diag);
    // The whole PDU as it stands (lengths as stored): header and fixed fields, application
    // context, every accepted context, user information.
    bool Write(DcmBuffer& out) const;

    DcmList<PresentationContextAccept> PresentationContexts;

protected:
    void ReadContextItem(DcmBuffer& body, bool check, DcmDiagText* diag, uint16_t& itemLength) override;
};

class AAssociateRJ : public Pdu {
public:
    AAssociateRJ() : Pdu(0x03, 4) {}

    [[nodiscard]] bool Read(DcmBuffer& buffer, int32_t* missing, bool check, DcmDiagText* diag);
    bool Write(DcmBuffer& out) const;

    uint8_t GetReserved2() const { return Reserved2; }

    uint8_t Reserved2 = 0;
    uint8_t Result = 1;
    uint8_t Source = 3;
    uint8_t Reason = 1;
};

class AReleaseRQ : public Pdu {
public:
    AReleaseRQ() : Pdu(0x05, 4) {}

    [[nodiscard]] bool Read(DcmBuffer& buffer, int32_t* missing, bool check, DcmDiagText* diag);
    // PduType, Reserved1, Length (32-bit), Reserved2 (32-bit); flushes; 1.
    int Write(DcmBuffer& out) const;

    uint32_t GetReserved2() const { return Reserved2; }

    uint32_t Reserved2 = 0;
};

class AReleaseRP : public Pdu {
public:
    AReleaseRP() : Pdu(0x06, 4) {}

    [[nodiscard]] bool Read(DcmBuffer& buffer, int32_t* missing, bool check, DcmDiagText* diag);
    // Reads the PDU type byte first (stored as read).
    [[nodiscard]] bool ReadWithType(DcmBuffer& buffer, int32_t* missing, bool check, DcmDiagText* diag);
    int Write(DcmBuffer& out) const;

    uint32_t GetReserved2() const { return Reserved2; }

    uint32_t Reserved2 = 0;
};

class AAbortRQ : public Pdu {
public:
    AAbortRQ() : Pdu(0x07, 4) {}

    [[nodiscard]] bool Read(DcmBuffer& buffer, int32_t* missing, bool check, DcmDiagText* diag);
    bool Write(DcmBuffer& out) const;

    uint8_t GetReserved2() const { return Reserved2; }

    uint8_t Reserved2 = 0;
    uint8_t Reserved3 = 0;
    uint8_t Source = 3;
    uint8_t Reason = 1;
};
