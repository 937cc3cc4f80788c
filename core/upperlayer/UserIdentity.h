// User identity sub-items of the user information item: request (58H) and response (59H).
// Their fields are owned byte arrays of exactly the declared length (at most 65535 bytes).
#pragma once

#include <cstdint>
#include <vector>

#include "core/upperlayer/UpperLayerItems.h"

class UserIdentityRQ : public PduItem {
public:
    UserIdentityRQ() : PduItem(0x58) {}
    UserIdentityRQ(UserIdentityRQ&& source) noexcept : PduItem(0x58) { CopyFrom(source); }
    UserIdentityRQ& operator=(UserIdentityRQ&& source) noexcept { CopyFrom(source); return *this; }

    [[nodiscard]] bool Read(DcmBuffer& buffer, bool check, DcmDiagText* diag);
    // Copies every field; diagnostics and field bytes move.
    void CopyFrom(UserIdentityRQ& source);
    bool Write(DcmBuffer& out) const;

    uint8_t UserIdentityType = 0;
    uint8_t PositiveResponseRequested = 0;
    uint16_t PrimaryFieldLength = 0;
    std::vector<uint8_t> PrimaryField;
    uint16_t SecondaryFieldLength = 0;
    std::vector<uint8_t> SecondaryField;
    int32_t Order = 0;
};

class UserIdentityAC : public PduItem {
public:
    UserIdentityAC() : PduItem(0x59) {}
    UserIdentityAC(UserIdentityAC&& source) noexcept : PduItem(0x59) { CopyFrom(source); }
    UserIdentityAC& operator=(UserIdentityAC&& source) noexcept { CopyFrom(source); return *this; }

    [[nodiscard]] bool Read(DcmBuffer& buffer, bool check, DcmDiagText* diag);
    void CopyFrom(UserIdentityAC& source);
    bool Write(DcmBuffer& out) const;

    uint16_t ServerResponseLength = 0;
    std::vector<uint8_t> ServerResponse;
    int32_t Order = 0;
};
