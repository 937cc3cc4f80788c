// The user information item (50H) of an A-ASSOCIATE-RQ or -AC with its sub-items.
#pragma once

#include <cstdint>

#include "core/upperlayer/UserIdentity.h"
#include "core/upperlayer/UserInformationItems.h"

class UserInformation : public PduItem {
public:
    static constexpr uint32_t kUnknownCapacity = 1024;

    UserInformation() : PduItem(0x50) {}
    UserInformation(const UserInformation&) = delete;
    UserInformation& operator=(const UserInformation&) = delete;

    // Reads the sub-items up to the end of Length, numbering them in order of arrival. An
    // unrecognised sub-item is kept (its first 1024 bytes) and ends the item.
    [[nodiscard]] bool Read(DcmBuffer& buffer, bool check, DcmDiagText* diag);

    // Setters: each copies the given sub-item (or appends a copy to its list), marks it
    // present and recomputes Length from scratch.
    void SetMaximumLength(MaximumSubLength& item);
    void SetImplementationClass(ImplementationClass& item);
    void SetImplementationVersion(ImplementationVersion& item);
    void SetAsynOperWindow(AsynOperWindow& item);
    void AddRoleSelection(SCPSCURoleSelect& item);
    void AddExtNegotiation(SOPClsExtNegotiation& item);
    void AddCommonExtNegotiation(SOPClsComExtNegotiation& item);
    void AddUserIdentityRQ(UserIdentityRQ& item);
    void AddUserIdentityAC(UserIdentityAC& item);
    // Length = 8 (maximum length) + 4 + UID length (implementation class, when present) +
    // 4 + name length (version, when present) + 8 (window, when present) + 4 + Length of
    // every list entry.
    void RecomputeLength();

    // Copies every field, the sub-items, the lists and the unrecognised bytes; everything
    // owned moves.
    void Assign(UserInformation& source);

    // Item header, maximum length (always), implementation class, version and window (when
    // present), then role selections, extended, common extended negotiations and user
    // identities in list order.
    bool Write(DcmBuffer& out) const;
    // The same item with the sub-items in their order of arrival (Order 1, 2, ...; stops at
    // the first number no sub-item carries), as read from the wire.
    bool WriteAsReceived(DcmBuffer& out) const;
    // Whether any sub-item carries an order number (the item was read from the wire).
    [[nodiscard]] bool WasReceived() const;

    // Bytes of an unrecognised sub-item actually held: min(UnknownCount, 1024).
    uint32_t GetUnknownBytesHeld() const { return UnknownCount < kUnknownCapacity ? UnknownCount : kUnknownCapacity; }

    int32_t Present = 0;
    // Declared size of an unrecognised sub-item (from its type byte to the item's end); may
    // exceed the 1024 bytes kept.
    uint32_t UnknownCount = 0;
    MaximumSubLength MaximumLengthItem;
    ImplementationClass ImplementationClassItem;
    ImplementationVersion ImplementationVersionItem;
    AsynOperWindow AsynOperWindowItem;
    DcmList<SOPClsComExtNegotiation> CommonExtNegotiations;
    DcmList<SCPSCURoleSelect> RoleSelections;
    DcmList<SOPClsExtNegotiation> ExtNegotiations;
    DcmList<UserIdentityRQ> UserIdentityRequests;
    DcmList<UserIdentityAC> UserIdentityResponses;
    uint8_t UnknownBytes[kUnknownCapacity] = {};
};
