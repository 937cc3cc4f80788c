// The requester side of DcmAssociation: building the A-ASSOCIATE-RQ, negotiating, sending
// command and data sets as P-DATA-TF and receiving the peer's answers.
#include "core/upperlayer/DcmAssociationRequester.h"

#include <cstring>
#include <new>
#include <string_view>

#include "core/DcmError.h"
#include "core/DcmUidTable.h"
#include "core/upperlayer/DcmAssociation.h"
#include "core/upperlayer/DcmImplementation.h"

namespace {

// The text of a fixed field of capacity characters (it may lack its terminator).
std::string_view FieldText(const char* field, size_t capacity) {
    // A field filled to its capacity has no terminator within reach, so the scan stops there: 64
    // characters for a UID, 16 for an AE title.
    return std::string_view(field, ::strnlen(field, capacity));
}

// Returns null for a code without a UID, so callers test the result before making a DcmUID from
// it. Codes above the int32_t range are turned away first because the cast would make them
// negative.
const char* UidOfCode(uint32_t code) {
    if (code > 0x7FFFFFFFu) return nullptr;
    return DcmUidTextOf(static_cast<int32_t>(code));
}

DcmUID MakeUid(std::string_view text) {
    DcmUID uid;
    uid.Set(text);
    return uid;
}

// The code of an A-ASSOCIATE-RJ's result, source and reason.
int RejectCode(uint8_t result, uint8_t source, uint8_t reason) {
    struct Row {
        uint8_t result, source, reason;
        int code;
    };
    // Results 1 and 2 list the same source and reason pairs, once with permanent codes and once
    // with transient ones. Source 1, reason 7 is the called AE title under both.
    static constexpr Row rows[] = {
        {1, 1, 1, DcmRejectedPermanentNoReason},        {1, 1, 2, DcmRejectedPermanentAppContext},
        {1, 1, 3, DcmRejectedPermanentCallingAE},       {1, 1, 7, DcmRejectedPermanentCalledAE},
        {1, 2, 1, DcmRejectedPermanentNoReason},        {1, 2, 2, DcmRejectedPermanentProtocolVersion},
        {1, 3, 1, DcmRejectedPermanentCongestion},      {1, 3, 2, DcmRejectedPermanentLocalLimit},
        {2, 1, 1, DcmRejectedTransientNoReason},        {2, 1, 2, DcmRejectedTransientAppContext},
        {2, 1, 3, DcmRejectedTransientCallingAE},       {2, 1, 7, DcmRejectedTransientCalledAE},
        {2, 2, 1, DcmRejectedTransientNoReason},        {2, 2, 2, DcmRejectedTransientProtocolVersion},
        {2, 3, 1, DcmRejectedTransientCongestion},      {2, 3, 2, DcmRejectedTransientLocalLimit},
    };
    for (const Row& row : rows) {
        if (row.result == result && row.source == source && row.reason == reason) return row.code;
    }
    // Values outside the table count as a damaged answer. That includes 0, 0, 0, which is what a
    // reject cut short yields.
    return DcmPduConnectionCorrupt;
}

}  // namespace

// Fills associateRQ from the parameters and must succeed before RequestAssociation sends it. The
// AE titles are checked last, so an error return can leave a partly filled request; the next call
// clears the contexts and starts over.
int DcmAssociation::BuildRequest(DcmAssociationParams& params) {
    contextNumbering_.Restart();
    associateRQ.ClearPresentationContexts();
    ClearAbstractSyntaxes();
    // ReceiveDataSet takes a length above zero as the rest of a PDU still to be read, so a
    // remainder from an earlier association must not survive into this one.
    pdata.Length = 0;

    std::string_view applicationContext = FieldText(params.applicationContextName, 64);
    if (applicationContext.empty()) applicationContext = kDcmDefaultApplicationContext;
    associateRQ.SetApplicationContext(MakeUid(applicationContext));

    uint32_t added = 0;
    const uint32_t proposalCount = params.contextProposals != nullptr ? params.contextProposalCount : 0;
    for (uint32_t i = 0; i < proposalCount; ++i) {
        DcmContextProposal& proposal = params.contextProposals[i];
        const char* abstractUid = UidOfCode(proposal.abstractSyntax);
        // An unknown code is passed over without an error and uses up no context ID. The
        // proposal's presentationContextId then keeps its old value.
        if (abstractUid == nullptr) continue;
        const DcmUID abstractName = MakeUid(abstractUid);
        bool proposed = false;
        // The first usable proposal for an abstract syntax wins and later ones are skipped. A
        // proposal dropped for want of transfer syntaxes was not registered, so a later one with
        // the same abstract syntax can still go out.
        for (auto* node = acceptableAbstractSyntaxes.Head(); node != nullptr && !proposed; node = node->next) {
            proposed = node->value.Name == abstractName;
        }
        if (proposed) continue;

        PresentationContext context;
        context.Reset(contextNumbering_);
        // The ID is written back before the transfer syntaxes are examined, so having one does not
        // prove that the context was put in the request.
        proposal.presentationContextId = context.PresentationContextID;
        // Entries beyond the array's ten are ignored, which also keeps a wrong count from reading
        // past the array.
        const uint32_t tsCount = proposal.transferSyntaxCount < DcmContextProposal::kMaxTransferSyntaxes
                                     ? proposal.transferSyntaxCount
                                     : DcmContextProposal::kMaxTransferSyntaxes;
        for (uint32_t j = 0; j < tsCount; ++j) {
            const char* tsUid = UidOfCode(proposal.transferSyntaxes[j]);
            if (tsUid == nullptr) continue;
            const DcmUID tsName = MakeUid(tsUid);
            // Two codes can lead to the same UID, so the comparison is made on names, and each
            // transfer syntax is listed once per context.
            bool held = false;
            for (auto* ts = context.TransferSyntaxes.Head(); ts != nullptr && !held; ts = ts->next) {
                held = ts->value.Name == tsName;
            }
            if (held) continue;
            TransferSyntax transferSyntax;
            transferSyntax.SetUID(tsName);
            context.AddTransferSyntax(transferSyntax);
        }
        // A context without transfer syntax is dropped; its ID stays used.
        if (context.TransferSyntaxes.GetCount() == 0) continue;

        AddAbstractSyntax(abstractName);
        AbstractSyntax abstractSyntax;
        abstractSyntax.SetUID(abstractName);
        context.SetAbstractSyntax(abstractSyntax);
        associateRQ.AddPresentationContext(context);
        ++added;
    }
    // Reached when all proposals were unknown, repeated or without a usable transfer syntax, and
    // also when the caller passed none.
    if (added == 0) return DcmNoAbstractSyntaxAdded;

    UserInformation information;
    MaximumSubLength maximumLength;
    maximumLength.SetMaximumLength(params.maximumPduLength != 0 ? params.maximumPduLength : kDcmDefaultMaximumPduLength);
    information.SetMaximumLength(maximumLength);
    ImplementationClass implementationClass;
    const std::string_view classUid = FieldText(params.implementationClassUid, 64);
    implementationClass.SetUID(classUid.empty() ? std::string_view(ImplementationClassUID) : classUid);
    information.SetImplementationClass(implementationClass);
    ImplementationVersion implementationVersion;
    const std::string_view versionName = FieldText(params.implementationVersionName, 16);
    implementationVersion.SetName(versionName.empty() ? std::string_view(kDcmRequesterVersionName) : versionName);
    information.SetImplementationVersion(implementationVersion);
    // The window is sent only when both numbers are given; one of them left at 0xFFFF drops the
    // whole item.
    if (params.asyncOperationsInvoked != 0xFFFF && params.asyncOperationsPerformed != 0xFFFF) {
        AsynOperWindow window;
        window.MaxNumOperInvoked = params.asyncOperationsInvoked;
        window.MaxNumOperPerformed = params.asyncOperationsPerformed;
        window.Present = 1;
        information.SetAsynOperWindow(window);
    }
    const uint32_t roleCount = params.roleProposals != nullptr ? params.roleProposalCount : 0;
    for (uint32_t i = 0; i < roleCount; ++i) {
        const DcmRoleProposal& proposal = params.roleProposals[i];
        SCPSCURoleSelect role(FieldText(proposal.sopClassUid, 64));
        role.SCURole = proposal.scuRole;
        role.SCPRole = proposal.scpRole;
        information.AddRoleSelection(role);
    }
    const uint32_t extCount = params.extNegotiationProposals != nullptr ? params.extNegotiationCount : 0;
    for (uint32_t i = 0; i < extCount; ++i) {
        const DcmExtNegotiationProposal& proposal = params.extNegotiationProposals[i];
        // The length is capped at the size of the array it describes: a stated length of 150 sends
        // the 100 bytes that exist.
        const uint32_t infoLength = proposal.applicationInformationLength < sizeof proposal.applicationInformation
                                        ? proposal.applicationInformationLength
                                        : static_cast<uint32_t>(sizeof proposal.applicationInformation);
        SOPClsExtNegotiation negotiation(FieldText(proposal.sopClassUid, 64), proposal.applicationInformation, infoLength);
        information.AddExtNegotiation(negotiation);
    }
    const uint32_t commonCount =
        params.commonExtNegotiationProposals != nullptr ? params.commonExtNegotiationCount : 0;
    for (uint32_t i = 0; i < commonCount; ++i) {
        const DcmCommonExtProposal& proposal = params.commonExtNegotiationProposals[i];
        SOPClsComExtNegotiation negotiation;
        negotiation.SetUIDs(FieldText(proposal.sopClassUid, 64), FieldText(proposal.serviceClassUid, 64));
        // Same rule as for the transfer syntaxes: the count never reaches past the fixed array.
        const uint32_t related =
            proposal.relatedCount < DcmCommonExtProposal::kMaxRelated ? proposal.relatedCount : DcmCommonExtProposal::kMaxRelated;
        for (uint32_t k = 0; k < related; ++k) {
            RelaGenSOPClsIdt relatedClass(FieldText(proposal.relatedGeneralSopClassUids[k], 64));
            negotiation.AddRelatedClass(relatedClass);
        }
        information.AddCommonExtNegotiation(negotiation);
    }
    information.Present = 1;
    associateRQ.SetUserInformation(information);

    const std::string_view called = FieldText(params.calledAETitle, 16);
    if (called.empty()) return DcmNoCalledAETitle;
    associateRQ.SetCalledApTitle(called);
    const std::string_view calling = FieldText(params.callingAETitle, 16);
    if (calling.empty()) return DcmNoCallingAETitle;
    associateRQ.SetCallingApTitle(calling);

    socket_.SetReceiveTimeout(params.receiveTimeout);
    return DcmSuccess;
}

// Sends the request built by BuildRequest and lets the type byte of the answer decide the result.
// Once connected, each path that fails closes the socket, so only DcmSuccess leaves a connection
// open for the send and receive methods.
int DcmAssociation::RequestAssociation(const char* host, const char* port) {
    if (socket_.Connect(host, port) == 0) return DcmSocketLinkError;
    associateRQ.Write(*this);
    // The request has to leave the queue before the read below, or both sides would wait for each
    // other.
    Flush();

    uint8_t type = 0;
    // A failed read becomes type 0, which falls to the default branch together with PDU types that
    // do not answer a request.
    if (Read(&type, 1) == 0) type = 0;
    switch (type) {
        case 0x02: {
            // Contexts from an earlier accept must go first, or the loop below could take them for
            // part of this answer.
            associateAC.PresentationContexts.RemoveAll();
            if (!associateAC.Read(*this, nullptr, false, nullptr)) {
                // An accept cut short could list only some of the contexts: not an association.
                socket_.Close();
                return DcmPduConnectionCorrupt;
            }
            // Our P-DATA PDUs must fit the length the acceptor announced.
            {
                const MaximumSubLength& maximum = associateAC.UserInformationItem.MaximumLengthItem;
                // Zero is stored when the acceptor announced no maximum length.
                pdata.PeerMaximumLength = maximum.Present != 0 ? maximum.GetMaximumLength() : 0;
            }
            acceptedContexts.RemoveAll();
            for (auto* node = associateAC.PresentationContexts.Head(); node != nullptr; node = node->next) {
                // Result 0 means acceptance. Refused contexts are left out here, so
                // acceptedContexts holds only those that may carry messages.
                if (node->value.Result != 0) continue;
                PresentationContextAccept copy;
                copy.CopyFrom(node->value);
                acceptedContexts.Add(std::move(copy));
            }
            // An accept that refuses every context is well formed but useless, since no message
            // could be sent on it, so it is reported as a failure.
            if (acceptedContexts.GetCount() == 0) {
                socket_.Close();
                return DcmNoAssociateACReceived;
            }
            return DcmSuccess;
        }
        case 0x03: {
            // A reject cut short still ends the request; its fields read as zero.
            static_cast<void>(associateRJ.Read(*this, nullptr, false, nullptr));
            socket_.Close();
            return RejectCode(associateRJ.Result, associateRJ.Source, associateRJ.Reason);
        }
        default:
            socket_.Close();
            return DcmPduConnectionCorrupt;
    }
}

// Lists the accepted contexts in an array made with new[], which the caller then owns and frees
// with delete[]. With no accepted contexts the result is still DcmSuccess, with a count of 0 and
// the pointer left null.
int DcmAssociation::GetAcceptedContexts(DcmAcceptedContext** contexts, uint32_t* count) const {
    if (contexts == nullptr || count == nullptr) return DcmDataInputError;
    // The pointer must come in null, so that an array from an earlier call is not overwritten and
    // lost.
    if (*contexts != nullptr) return DcmDataInputError;
    *count = 0;
    const uint32_t n = acceptedContexts.GetCount();
    if (n == 0) return DcmSuccess;
    auto* array = new (std::nothrow) DcmAcceptedContext[n];
    if (array == nullptr) return DcmObjectNotCreated;
    uint32_t i = 0;
    for (auto* node = acceptedContexts.Head(); node != nullptr; node = node->next, ++i) {
        DcmAcceptedContext& entry = array[i];
        entry.presentationContextId = node->value.PresentationContextID;
        entry.result = 0;
        int32_t index = 0;
        // DcmUidToIndex returns 0 when it found the UID, and only then is index used.
        entry.transferSyntax =
            DcmUidToIndex(index, node->value.TransferSyntaxItem.Name.text) == 0 ? static_cast<uint32_t>(index) : 2u;
        entry.abstractSyntax = 0;
        // An accept names its contexts by ID and transfer syntax only, so the abstract syntax is
        // looked up in our own request under the same ID.
        for (auto* proposed = associateRQ.PresentationContexts.Head(); proposed != nullptr; proposed = proposed->next) {
            if (proposed->value.PresentationContextID != entry.presentationContextId) continue;
            if (DcmUidToIndex(index, proposed->value.AbstractSyntaxItem.Name.text) == 0) {
                entry.abstractSyntax = static_cast<uint32_t>(index);
            }
            break;
        }
    }
    *contexts = array;
    *count = n;
    return DcmSuccess;
}

// The transfer syntax given here only helps to select the context; the command itself is encoded
// as implicit little endian. Pass the same pair of codes as for the data set that follows, so that
// both travel on the same context.
int DcmAssociation::SendCommandSet(DcmElemList* list, uint32_t abstractSyntax, uint32_t transferSyntax) {
    return SendElemList(list, abstractSyntax, transferSyntax, true);
}

int DcmAssociation::SendDataSet(DcmElemList* list, uint32_t abstractSyntax, uint32_t transferSyntax) {
    return SendElemList(list, abstractSyntax, transferSyntax, false);
}

// Finds the accepted context for the two codes, encodes the whole list into pdata.Buffer, then
// sends it as P-DATA. Since encoding finishes before sending begins, a list that cannot be encoded
// puts nothing on the wire.
int DcmAssociation::SendElemList(DcmElemList* list, uint32_t abstractSyntax, uint32_t transferSyntax, bool command) {
    const char* abstractUid = UidOfCode(abstractSyntax);
    const char* transferUid = UidOfCode(transferSyntax);
    if (abstractUid == nullptr || transferUid == nullptr) return DcmUidError;
    const DcmUID transferName = MakeUid(transferUid);
    const uint8_t id = FindAcceptedContext(MakeUid(abstractUid), transferName);
    // The peer accepts one transfer syntax per context: encode only in that one.
    DcmUID accepted;
    // An ID of 0 means no context was found. The transfer syntax is compared again with the one
    // the peer chose, because data in another encoding would be unreadable to it.
    if (id == 0 || !GetAcceptedTransferSyntax(id, accepted) || !(accepted == transferName)) return DcmSopError;

    PDataBuffer& out = pdata.Buffer;
    int encoded = 0;
    // DICOM fixes command sets to implicit little endian whatever was negotiated, so the command
    // flag is tested before the transfer syntax.
    if (command || transferSyntax == DcmUidIndexImplicitVRLittleEndian) {
        encoded = WriteImplicitLittleEndian(list, &out);
    } else if (transferSyntax == DcmUidIndexExplicitVRBigEndian) {
        encoded = WriteExplicitBigEndian(list, &out);
    } else {
        encoded = WriteExplicitLittleEndian(list, &out);
    }
    if (encoded == 0) {
        // Elements encoded before the failure are still queued and would otherwise go out at the
        // front of the next message.
        out.Reset();
        return DcmElemListToRawError;
    }
    pdata.PresentationContextID = id;
    // Bit 0 of the message control header tells the peer whether a fragment belongs to a command
    // or to a data set.
    pdata.MessageControlHeader = command ? 0x01 : 0x00;
    // The flag is the only sign of a failed send that is looked at here, so one left from an
    // earlier message has to be cleared before writing.
    sendFailed_ = false;
    pdata.Write(*this);
    out.Reset();
    return sendFailed_ ? DcmCannotWriteDataSet : DcmSuccess;
}

// Tells the peer before hanging up, if there is still a connection. The flush must come before the
// close, or the abort would remain in the queue.
void DcmAssociation::AbortAndClose() {
    if (socket_.IsConnected()) {
        abortRQ.Write(*this);
        Flush();
    }
    socket_.Close();
}

// Gathers P-DATA fragments in pdata.Buffer until one is marked last, then decodes them into the
// list. When another PDU arrives or the data is damaged, it returns false and leaves the reason in
// receiveStatus_ for TakeReceiveStatus or GetReceiveError. A null list or a missing connection
// returns false without setting a status.
bool DcmAssociation::ReceiveDataSet(DcmElemList* list) {
    if (!socket_.IsConnected() || list == nullptr) return false;

    // Common exit for damaged input: the fragments gathered so far are dropped so they cannot lead
    // the next message, and the peer gets an abort. It returns false so that callers can return
    // its result directly.
    const auto corrupt = [this]() {
        pdata.Buffer.Reset();
        AbortAndClose();
        receiveStatus_ = DcmReceivedUnrecognized;
        return false;
    };

    // The previous message left this flag set, and the loop would not run at all if it stayed so.
    pdata.LastFragment = 0;
    // One PDU can hold the end of a command and the start of its data set. What remains of it is
    // read first, because the next byte on the connection is then not yet a PDU type.
    if (pdata.Length > 0 && pdata.Read(*this) != 0) return corrupt();
    while (pdata.LastFragment == 0) {
        uint8_t type = 0;
        if (Read(&type, 1) == 0) type = 0;
        switch (type) {
            // Nothing could be read. Unlike the damaged and unexpected cases, this one leaves the
            // connection open.
            case 0x00:
                receiveStatus_ = DcmReceivedNothing;
                return false;
            case 0x01: {
                AAssociateRQ unexpected;
                // Read only to consume it: the association is aborted either way.
                static_cast<void>(unexpected.Read(*this, nullptr, false, nullptr));
                AbortAndClose();
                receiveStatus_ = DcmReceivedAssociateRQ;
                return false;
            }
            case 0x02: {
                AAssociateAC unexpected;
                static_cast<void>(unexpected.Read(*this, nullptr, false, nullptr));
                AbortAndClose();
                receiveStatus_ = DcmReceivedAssociateAC;
                return false;
            }
            case 0x03:
                AbortAndClose();
                receiveStatus_ = DcmReceivedAssociateRJ;
                return false;
            case 0x04:
                if (pdata.Read(*this) != 0) return corrupt();
                break;
            case 0x05: {
                AReleaseRQ request;
                // The request carries nothing we use; it is answered either way.
                static_cast<void>(request.Read(*this, nullptr, false, nullptr));
                AReleaseRP reply;
                reply.Write(*this);
                receiveStatus_ = DcmReceivedReleaseRQ;
                return false;
            }
            // A release reply or an abort means the peer is done with the association, so the
            // socket is closed without sending an abort.
            case 0x06:
                socket_.Close();
                receiveStatus_ = DcmReceivedReleaseRP;
                return false;
            case 0x07:
                socket_.Close();
                receiveStatus_ = DcmReceivedAbort;
                return false;
            default:
                AbortAndClose();
                receiveStatus_ = DcmReceivedUnrecognized;
                return false;
        }
    }
    if (ReadImplicitLittleEndian(&pdata.Buffer, list) == 0) return corrupt();
    // Only the decoded bytes are dropped. pdata.Length stays as it is, so the next call can go on
    // with the rest of the same PDU.
    pdata.Buffer.Reset();
    return true;
}

// Reading the status clears it, so a second call in a row returns 0 and an old reason is not
// reported again.
int32_t DcmAssociation::TakeReceiveStatus() {
    const int32_t status = receiveStatus_;
    receiveStatus_ = 0;
    return status;
}

// Turns the pending status into an error code by its distance from the first one: 1003 becomes
// DcmUnexpectedAssociateRQ + 3. The error codes must therefore keep the order of DcmReceiveStatus.
// The status is used up by the call, and DcmSuccess only says that none was pending.
int DcmAssociation::GetReceiveError() {
    const int32_t status = TakeReceiveStatus();
    if (status >= DcmReceivedAssociateRQ && status <= DcmReceivedNothing) {
        return DcmUnexpectedAssociateRQ + (status - DcmReceivedAssociateRQ);
    }
    return DcmSuccess;
}
