// The request parameter block of an association requester and the accepted-context entries
// it hands to callers. The requester's operations are members of DcmAssociation.
#pragma once

#include <cstdint>

struct DcmContextProposal {
    static constexpr uint32_t kMaxTransferSyntaxes = 10;

    // Written back by DcmAssociation::BuildRequest: the ID the context was given.
    uint8_t presentationContextId = 0;
    // Codes of the UID index table.
    uint32_t abstractSyntax = 0;
    uint32_t transferSyntaxes[kMaxTransferSyntaxes] = {};
    uint32_t transferSyntaxCount = 0;
};

struct DcmRoleProposal {
    char sopClassUid[65] = {};
    uint8_t scuRole = 0;
    uint8_t scpRole = 0;
};

struct DcmExtNegotiationProposal {
    char sopClassUid[65] = {};
    uint8_t applicationInformation[100] = {};
    uint16_t applicationInformationLength = 0;
};

struct DcmCommonExtProposal {
    static constexpr uint32_t kMaxRelated = 100;

    char sopClassUid[65] = {};
    char serviceClassUid[65] = {};
    char relatedGeneralSopClassUids[kMaxRelated][65] = {};
    uint32_t relatedCount = 0;
};

struct DcmAssociationParams {
    uint16_t reserved = 1;
    char callingAETitle[17] = {};
    char calledAETitle[17] = {};
    DcmContextProposal* contextProposals = nullptr;
    uint32_t contextProposalCount = 0;
    char applicationContextName[65] = {};     // empty: "1.2.840.10008.3.1.1.1"
    char implementationClassUid[65] = {};     // empty: ImplementationClassUID
    char implementationVersionName[17] = {};  // empty: "DUDOVU_V01.00"
    uint32_t maximumPduLength = 0;            // 0: 16384
    uint16_t asyncOperationsInvoked = 0xFFFF;    // 0xFFFF: no window
    uint16_t asyncOperationsPerformed = 0xFFFF;  // 0xFFFF: no window
    DcmRoleProposal* roleProposals = nullptr;
    uint32_t roleProposalCount = 0;
    DcmExtNegotiationProposal* extNegotiationProposals = nullptr;
    uint32_t extNegotiationCount = 0;
    DcmCommonExtProposal* commonExtNegotiationProposals = nullptr;
    uint32_t commonExtNegotiationCount = 0;
    uint32_t receiveTimeout = 0;  // seconds each read from the peer may wait
};

struct DcmAcceptedContext {
    uint8_t presentationContextId = 0;
    uint8_t result = 0;           // always 0: refused contexts are not listed
    uint8_t reserved1[2] = {};
    uint32_t abstractSyntax = 0;  // code of the proposed context with that ID, 0 when unknown
    uint32_t transferSyntax = 0;  // code of the accepted transfer syntax, 2 when unknown
    uint32_t reserved2 = 0;
};

// Defaults of the request.
inline constexpr char kDcmDefaultApplicationContext[] = "1.2.840.10008.3.1.1.1";
inline constexpr char kDcmRequesterVersionName[] = "DUDOVU_V01.00";
inline constexpr uint32_t kDcmDefaultMaximumPduLength = 0x4000;

// Receive status of DcmAssociation::ReceiveDataSet (0 none).
enum DcmReceiveStatus : int32_t {
    DcmReceiveOk = 0,
    DcmReceivedAssociateRQ = 1000,
    DcmReceivedAssociateAC = 1001,
    DcmReceivedAssociateRJ = 1002,
    DcmReceivedReleaseRQ = 1003,
    DcmReceivedReleaseRP = 1004,
    DcmReceivedAbort = 1005,
    DcmReceivedUnrecognized = 1006,
    DcmReceivedNothing = 1007,
};
