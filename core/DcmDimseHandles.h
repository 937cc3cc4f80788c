// Plain-function calls that drive an association and exchange DIMSE messages on it through
// (type, pointer) handles. Every call returns 0 for success or a DcmError code, and first
// requires a VR source (1106 otherwise), except DcmFreeAcceptedContexts.
//
// Handles: an association handle has type 1 and a DcmAssociationImpl; a DIMSE message handle
// has the message kind as its type and a DcmDimseMessage; an element list handle has type 2.
// A handle and everything reached through it are used by one thread at a time.
#pragma once

#include <cstdint>

#include "core/DcmHandle.h"
#include "core/upperlayer/DcmAssociationRequester.h"

class DcmAssociation;

// Message kinds (the type of a DIMSE message handle).
enum DcmDimseKind : int32_t {
    DcmDimseReceive = 0,  // ready to receive
    DcmCEchoRQ = 4,
    DcmCEchoRSP = 5,
    DcmCFindRQ = 6,
    DcmCFindRSP = 7,
    DcmCCancelRQ = 8,
    DcmCGetRQ = 9,
    DcmCGetRSP = 10,
    DcmCMoveRQ = 11,
    DcmCMoveRSP = 12,
    DcmCStoreRQ = 13,
    DcmCStoreRSP = 14,
    DcmNActionRQ = 15,
    DcmNActionRSP = 16,
    DcmNCreateRQ = 17,
    DcmNCreateRSP = 18,
    DcmNDeleteRQ = 19,
    DcmNDeleteRSP = 20,
    DcmNEventReportRQ = 21,
    DcmNEventReportRSP = 22,
    DcmNGetRQ = 23,
    DcmNGetRSP = 24,
    DcmNSetRQ = 25,
    DcmNSetRSP = 26,
};

// The object of a DIMSE message handle: the association it works on (not owned) and its kind.
struct DcmDimseMessage {
    DcmAssociation* association = nullptr;
    int32_t kind = DcmDimseReceive;
};

// The request block of DcmSendDimse.
struct DcmDimseRequest {
    uint32_t affectedSopClass = 0;            // UID code; 0: the data set's (0008,0016)
    char affectedSopInstanceUid[65] = {};     // empty: the data set's (0008,0018)
    uint32_t requestedSopClass = 0;           // UID code
    char requestedSopInstanceUid[65] = {};
    char moveOriginatorAETitle[17] = {};      // may be empty
    char moveDestination[17] = {};
    uint32_t attributeIdentifierTags[1000] = {};  // not sent: N-GET asks for all attributes
    uint32_t attributeListWord = 0;           // nonzero refuses an N-GET-RQ with 2006
    uint32_t reserved = 0;
    uint16_t messageId = 0;
    uint16_t moveOriginatorMessageId = 0;
    uint16_t messageIdBeingRespondedTo = 0;   // C-CANCEL-RQ
    uint16_t eventTypeId = 0;
    uint16_t actionTypeId = 0;
    uint32_t priority = 0;                    // 1 low, 3 high, any other medium
};

// The response block of DcmReceiveDimse: only what the received kind carries is filled.
struct DcmDimseResponse {
    uint32_t reserved = 0;
    uint32_t affectedSopClass = 0;     // UID code of (0000,0002) when present and known
    uint32_t dataSetPresent = 0;       // 1 unless (0000,0800) is 0x0101
    char affectedSopInstanceUid[65] = {};
    uint16_t status = 0;
    uint16_t remainingSubOperations = 0;
    uint16_t completedSubOperations = 0;
    uint16_t failedSubOperations = 0;
    uint16_t warningSubOperations = 0;
    uint16_t messageIdBeingRespondedTo = 0;
    uint16_t eventTypeId = 0;
    uint16_t actionTypeId = 0;
};

// Creates the association (handle type 1) with the process-wide run-time dictionary (not
// owned) and builds its request. 1000 when the handle is not empty, 1053 when the object
// cannot be made, 2 without parameters, or the build's 2600-2602 (the handle then still holds
// the association, which the caller closes).
[[nodiscard]] int DcmCreateAssociation(DcmHandle* association, DcmAssociationParams* params);
// Connects to the address and port and negotiates. 1000 for a handle that is not an
// association, 2 for a missing address or a port outside 1 to 65535, else the requester's
// 0 or 3000-3016.
[[nodiscard]] int DcmConnect(DcmHandle* association, const char* address, int32_t port);
// The system error (errno) of the association's last failed connect, send or receive: why a
// DcmConnect ended with the socket link error. 0 when there was none or the handle is not an
// association.
int32_t DcmGetSocketError(const DcmHandle* association);
// Whether the association's last DcmReleaseAssociation got the peer's reply (it returns 0
// either way). False for a handle that is not an association.
bool DcmReleaseWasAnswered(const DcmHandle* association);
// One deadline for everything the association still does: every wait of its connect, sends,
// receives and release ends at most milliseconds from now, however many reads or writes there
// are (the receive time-out still bounds each one). 1000 for a handle that is not an
// association, else 0.
int DcmSetAssociationDeadline(DcmHandle* association, uint32_t milliseconds);
// A new array of the accepted contexts (free with DcmFreeAcceptedContexts). 1000; 2 when
// *contexts is not null on entry (nothing allocated).
[[nodiscard]] int DcmGetAcceptedContexts(DcmHandle* association, DcmAcceptedContext** contexts, uint32_t* count);
// Frees the array and sets the pointer to null; 0.
int DcmFreeAcceptedContexts(DcmAcceptedContext** contexts);
// Releases the association; 1000 for a handle that is not an association, else 0.
int DcmReleaseAssociation(DcmHandle* association);
// Deletes the association (a connected one is released first, waiting at most 1 second for
// the reply) and empties the handle. 1000 when the handle is not of type 1, else 0.
int DcmCloseAssociation(DcmHandle* association);

// Creates a message of the kind on the association. 1001 for a kind other than 0 and 4-26
// (tested first), 1000 for an association handle that is not of type 1 or is empty, 1053.
int DcmCreateDimse(DcmHandle* message, DcmHandle* association, int32_t kind);
// Deletes the message object and empties the handle; 0.
int DcmFreeDimse(DcmHandle* message);
// Builds the command set of the handle's kind from the request block and sends it on the
// accepted context, then the data set where the kind sends one. 1001 for a kind that is not
// sent, 1002 for a list handle that is not an element list, 2 without the accepted-context
// entry or the request, 1052 for a kind that needs a data set without one, 1100, 2000-2006,
// 1050, 1051 for a command set that could not be sent, else the data set send's code.
[[nodiscard]] int DcmSendDimse(DcmHandle* message, DcmHandle* dataSet, const DcmDimseRequest* request,
                 const DcmAcceptedContext* context);
// Receives the next command set and decodes a response into the block; the handle's type
// becomes the received kind. 1001 when the handle type is not 0 or the Command Field is not a
// response; 2900-2907 from the receive; 0.
[[nodiscard]] int DcmReceiveDimse(DcmHandle* message, DcmDimseResponse* response);
