// Sub-items of the user information item: maximum length (51H), implementation class UID
// (52H), asynchronous operations window (53H), SCP/SCU role selection (54H), implementation
// version name (55H), SOP class extended negotiation (56H) and SOP class common extended
// negotiation (57H) with its related general SOP classes. The user identity sub-items are in
// UserIdentity.h. Reader and writer conventions as in UpperLayerItems.h; every sub-item keeps
// its 1-based position of arrival in Order.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/upperlayer/UpperLayerItems.h"

class MaximumSubLength : public PduItem {
public:
    MaximumSubLength() : PduItem(0x51, 4) {}

    [[nodiscard]] bool Read(DcmBuffer& buffer, bool check, DcmDiagText* diag);
    // MaximumLength = value, Length 4, present.
    void SetMaximumLength(uint32_t value);
    uint32_t GetMaximumLength() const { return MaximumLength; }
    // Copies every field; the diagnostics move.
    void Assign(MaximumSubLength& source);
    bool Write(DcmBuffer& out) const;

    uint32_t MaximumLength = 0;
    int32_t Present = 0;
    int32_t Order = 0;
};

class ImplementationClass : public PduItem {
public:
    ImplementationClass() : PduItem(0x52) {}

    [[nodiscard]] bool Read(DcmBuffer& buffer, bool check, DcmDiagText* diag);
    // UID = text (at most 64 characters kept), Length = its length, present.
    void SetUID(std::string_view text);
    void Assign(ImplementationClass& source);
    bool Write(DcmBuffer& out) const;

    DcmUID UID;
    int32_t Present = 0;
    int32_t Order = 0;
};

class AsynOperWindow : public PduItem {
public:
    AsynOperWindow() : PduItem(0x53, 4) {}

    [[nodiscard]] bool Read(DcmBuffer& buffer, bool check, DcmDiagText* diag);
    void Assign(AsynOperWindow& source);
    bool Write(DcmBuffer& out) const;

    int32_t Order = 0;
    uint16_t MaxNumOperInvoked = 0;
    uint16_t MaxNumOperPerformed = 0;
    int32_t Present = 0;
};

class ImplementationVersion : public PduItem {
public:
    ImplementationVersion() : PduItem(0x55) {}

    [[nodiscard]] bool Read(DcmBuffer& buffer, bool check, DcmDiagText* diag);
    // Name = text (at most 64 characters kept), Length = its length, present.
    void SetName(std::string_view text);
    void Assign(ImplementationVersion& source);
    bool Write(DcmBuffer& out) const;

    int32_t Present = 0;
    int32_t Order = 0;
    DcmUID Name;
};

class SCPSCURoleSelect : public PduItem {
public:
    SCPSCURoleSelect() : PduItem(0x54) {}
    // The SOP class UID (at most 64 characters), UIDLength, Length = UIDLength + 4; the
    // caller sets the role bytes.
    explicit SCPSCURoleSelect(std::string_view uid);
    SCPSCURoleSelect(SCPSCURoleSelect&& source) noexcept : PduItem(0x54) { CopyFrom(source); }
    SCPSCURoleSelect& operator=(SCPSCURoleSelect&& source) noexcept { CopyFrom(source); return *this; }

    [[nodiscard]] bool Read(DcmBuffer& buffer, bool check, DcmDiagText* diag);
    void CopyFrom(SCPSCURoleSelect& source);
    bool Write(DcmBuffer& out) const;

    int32_t Order = 0;
    DcmUID UID;
    uint16_t UIDLength = 0;
    uint8_t SCURole = 0;
    uint8_t SCPRole = 0;
};

class SOPClsExtNegotiation : public PduItem {
public:
    static constexpr uint32_t kAppInfoCapacity = 100;

    SOPClsExtNegotiation() : PduItem(0x56) {}
    // The SOP class UID (at most 64 characters) and the application information (at most
    // 100 bytes kept); Length = UID length + information length + 2.
    SOPClsExtNegotiation(std::string_view uid, const uint8_t* info, uint32_t infoLength);
    SOPClsExtNegotiation(SOPClsExtNegotiation&& source) noexcept : PduItem(0x56) { CopyFrom(source); }
    SOPClsExtNegotiation& operator=(SOPClsExtNegotiation&& source) noexcept { CopyFrom(source); return *this; }

    [[nodiscard]] bool Read(DcmBuffer& buffer, bool check, DcmDiagText* diag);
    void CopyFrom(SOPClsExtNegotiation& source);
    bool Write(DcmBuffer& out) const;

    int32_t Order = 0;
    uint16_t SOPClsUIDlength = 0;
    DcmUID SOPClsUID;
    uint8_t ServClsAppInfo[kAppInfoCapacity] = {};
    // Bytes of ServClsAppInfo in use (at most 100).
    uint32_t ServClsAppInfoLength = 0;
};

class RelaGenSOPClsIdt {
public:
    RelaGenSOPClsIdt() = default;
    explicit RelaGenSOPClsIdt(std::string_view uid);
    RelaGenSOPClsIdt(RelaGenSOPClsIdt&& source) noexcept { CopyFrom(source); }
    RelaGenSOPClsIdt& operator=(RelaGenSOPClsIdt&& source) noexcept { CopyFrom(source); return *this; }

    // Starts at SOPClsUIDlength.
    [[nodiscard]] bool Read(DcmBuffer& buffer, bool check, DcmDiagText* diag);
    void CopyFrom(RelaGenSOPClsIdt& source);

    DcmErrorRecordList Diagnostics;
    uint16_t SOPClsUIDlength = 0;
    DcmUID SOPClsUID;
};

class SOPClsComExtNegotiation : public PduItem {
public:
    SOPClsComExtNegotiation() : PduItem(0x57) {}
    SOPClsComExtNegotiation(SOPClsComExtNegotiation&& source) noexcept : PduItem(0x57) { CopyFrom(source); }
    SOPClsComExtNegotiation& operator=(SOPClsComExtNegotiation&& source) noexcept { CopyFrom(source); return *this; }

    [[nodiscard]] bool Read(DcmBuffer& buffer, bool check, DcmDiagText* diag);
    // Sets both UIDs (at most 64 characters each) and recomputes the lengths.
    void SetUIDs(std::string_view sopClassUid, std::string_view serviceClassUid);
    // Appends a copy of the related class and recomputes the lengths.
    void AddRelatedClass(RelaGenSOPClsIdt& related);
    // RelaGenSOPClsIdtLen = sum of (2 + UID length); Length = 2 + SOP class UID length + 2 +
    // service class UID length + 2 + RelaGenSOPClsIdtLen.
    void RecomputeLengths();
    void CopyFrom(SOPClsComExtNegotiation& source);
    bool Write(DcmBuffer& out) const;

    // The sub-item version travels in the place of Reserved1.
    uint8_t GetSubItemVer() const { return Reserved1; }

    int32_t Order = 0;
    uint16_t SOPClsUIDlength = 0;
    DcmUID SOPClsUID;
    uint16_t ServiceClsUIDlength = 0;
    DcmUID ServiceClsUID;
    uint16_t RelaGenSOPClsIdtLen = 0;
    DcmList<RelaGenSOPClsIdt> RelatedClasses;
};
