/*
 * Offers DICOM associations and messages to callers as plain functions over handles, each a type
 * tag with an untyped object pointer, where the tag decides what the object may be cast to. An
 * association is created, connected, used by messages, released and closed; a message keeps a
 * plain pointer to its association, so the association has to outlive its use. Sending builds a
 * command set in a temporary list, writes it and then writes the data set if the kind carries one.
 * Receiving reads one command set, copies its fields into the response and turns the message's tag
 * into the kind received. A data set that follows is only announced, not read.
 */
#include "core/DcmDimseHandles.h"

#include <chrono>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "core/DcmElemList.h"
#include "core/DcmError.h"
#include "core/DcmRtcDictionary.h"
#include "core/DcmUidTable.h"
#include "core/DcmVRSource.h"
#include "core/upperlayer/DcmAssociation.h"

namespace {

// Gives null for a null handle, another handle type or an empty object alike, so callers need one
// test before they use the association.
DcmAssociation* AssociationOf(const DcmHandle* handle) {
    if (handle == nullptr || handle->type != DcmHandleAssociation || handle->object == nullptr) return nullptr;
    return static_cast<DcmAssociation*>(handle->object);
}

// Only requests can be sent. DcmCreateDimse also accepts response kinds, and DcmSendDimse turns
// those away through this test.
bool IsSendKind(int32_t kind) {
    switch (kind) {
        case DcmCEchoRQ: case DcmCFindRQ: case DcmCCancelRQ: case DcmCGetRQ: case DcmCMoveRQ: case DcmCStoreRQ:
        case DcmNActionRQ: case DcmNCreateRQ: case DcmNDeleteRQ: case DcmNEventReportRQ: case DcmNGetRQ:
        case DcmNSetRQ:
            return true;
        default:
            return false;
    }
}

// The value of command element (0000,0100). A response carries its request's value with the top
// bit set, which is what DcmReceiveDimse matches: 0x0030 is answered by 0x8030.
uint16_t CommandFieldOf(int32_t kind) {
    switch (kind) {
        case DcmCEchoRQ: return 0x0030;
        case DcmCFindRQ: return 0x0020;
        case DcmCCancelRQ: return 0x0FFF;
        case DcmCGetRQ: return 0x0010;
        case DcmCMoveRQ: return 0x0021;
        case DcmCStoreRQ: return 0x0001;
        case DcmNActionRQ: return 0x0130;
        case DcmNCreateRQ: return 0x0140;
        case DcmNDeleteRQ: return 0x0150;
        case DcmNEventReportRQ: return 0x0100;
        case DcmNGetRQ: return 0x0110;
        case DcmNSetRQ: return 0x0120;
        default: return 0;
    }
}

// For these kinds DcmSendDimse refuses a call without a data set, before anything is written.
bool NeedsDataSet(int32_t kind) {
    return kind == DcmCFindRQ || kind == DcmCGetRQ || kind == DcmCMoveRQ || kind == DcmCStoreRQ || kind == DcmNSetRQ;
}

// For these kinds a data set is optional and goes out when the caller gives one. Kinds in neither
// group send none, even if the caller passes a list.
bool MaySendDataSet(int32_t kind) {
    return kind == DcmNActionRQ || kind == DcmNCreateRQ || kind == DcmNEventReportRQ;
}

// The capacity bounds the search for the zero byte, so a field filled to its last character needs
// no terminator: 16 characters in a 16-byte title are all taken.
std::string_view FieldText(const char* field, size_t capacity) {
    return std::string_view(field, ::strnlen(field, capacity));
}

// The value of a data-set element as text: its bytes up to a zero byte.
std::string_view ElemText(DcmElemList* list, uint16_t group, uint16_t element, bool& found) {
    // DICOM pads a UID of odd length with a zero byte, and ending the text at the first zero drops
    // it. The view points into the element, so it holds only as long as the list keeps that
    // element. A value that starts with a zero byte sets found and still gives empty text, so
    // callers test for emptiness too.
    found = false;
    if (list == nullptr) return {};
    DcmElem* elem = list->FindElem(group, element);
    if (elem == nullptr || elem->value == nullptr || elem->length == 0) return {};
    found = true;
    const auto* text = reinterpret_cast<const char*>(elem->value);
    return std::string_view(text, ::strnlen(text, elem->length));
}

// Builds the command set; the status of the first failure.
class CommandBuilder {
public:
    // Keeps a reference only: the list must outlive the builder, and it holds the elements added
    // before a failure.
    explicit CommandBuilder(DcmElemList& list) : list_(list) {}

    int Text(uint16_t element, uint16_t vr, std::string_view text) {
        auto elem = std::unique_ptr<DcmElem>(new (std::nothrow) DcmElem(0x0000, element, static_cast<uint32_t>(text.size()), true));
        // Both allocations can fail without an exception: the element itself, and the value buffer
        // inside it. A null buffer is accepted for length 0, which is how empty elements are made.
        if (!elem || (elem->length != 0 && elem->value == nullptr)) return DcmUnablePushElemList;
        if (!text.empty()) std::memcpy(elem->value, text.data(), text.size());
        elem->vr = vr;
        return Push(std::move(elem));
    }
    int UInt16(uint16_t element, uint16_t value) {
        auto elem = std::unique_ptr<DcmElem>(new (std::nothrow) DcmElem(0x0000, element, 2, true));
        if (!elem || elem->value == nullptr) return DcmUnablePushElemList;
        // Command sets are little endian whatever the transfer syntax, so the low byte goes first:
        // 0x0110 is stored as 10 01.
        elem->value[0] = static_cast<uint8_t>(value);
        elem->value[1] = static_cast<uint8_t>(value >> 8);
        elem->vr = DcmVRCode('U', 'S');
        return Push(std::move(elem));
    }

private:
    int Push(std::unique_ptr<DcmElem> elem) {
        // The list owns the element once Push succeeds. Until then the unique_ptr does and frees
        // it on failure, so release must come after the test.
        if (list_.Push(elem.get()) == 0) return DcmUnablePushElemList;
        elem.release();
        return DcmSuccess;
    }
    DcmElemList& list_;
};

constexpr uint16_t kUI = DcmVRCode('U', 'I');
constexpr uint16_t kAE = DcmVRCode('A', 'E');
constexpr uint16_t kAT = DcmVRCode('A', 'T');

// Each kind is a chain of steps, one per command element, and the first failing step gives the
// status. On failure the command is left partly filled and has to be dropped. The data set may be
// null; it is only read here, as a source of UIDs the request leaves out.
int BuildCommand(int32_t kind, const DcmDimseRequest& request, DcmElemList* dataSet, DcmElemList& command) {
    CommandBuilder add(command);

    const auto affectedClass = [&]() -> int {
        // A class number in the request wins over the data set, and 0 means it was not given.
        // Numbers above 0x7FFFFFFF are caught before the cast, which would make them negative.
        if (request.affectedSopClass != 0) {
            const char* uid = request.affectedSopClass <= 0x7FFFFFFFu
                                  ? DcmUidTextOf(static_cast<int32_t>(request.affectedSopClass))
                                  : nullptr;
            if (uid == nullptr) return DcmUidError;
            return add.Text(0x0002, kUI, uid);
        }
        // Without a number the class comes from SOP Class UID (0008,0016) of the data set. With no
        // data set either, as for an echo without a class number, the request fails.
        bool found = false;
        const std::string_view uid = ElemText(dataSet, 0x0008, 0x0016, found);
        if (!found || uid.empty()) return DcmNoAffectedSopClassUid;
        return add.Text(0x0002, kUI, uid);
    };
    const auto requestedClass = [&]() -> int {
        // Unlike the affected class, the requested class has no fallback to the data set.
        if (request.requestedSopClass == 0) return DcmNoRequestedSopClassUid;
        const char* uid = request.requestedSopClass <= 0x7FFFFFFFu
                              ? DcmUidTextOf(static_cast<int32_t>(request.requestedSopClass))
                              : nullptr;
        if (uid == nullptr) return DcmUidError;
        return add.Text(0x0003, kUI, uid);
    };
    // (0000,1000): the block's text, else the data set's (0008,0018).
    const auto affectedInstance = [&](bool required) -> int {
        // 64 is the longest UID that DICOM allows.
        std::string_view uid = FieldText(request.affectedSopInstanceUid, 64);
        if (uid.empty()) {
            bool found = false;
            uid = ElemText(dataSet, 0x0008, 0x0018, found);
        }
        // When not required, a missing UID leaves the element out and still counts as success.
        // N-CREATE uses this, since there the peer may assign the instance UID.
        if (uid.empty()) return required ? DcmNoAffectedSopInstanceUid : DcmSuccess;
        return add.Text(0x1000, kUI, uid);
    };
    const auto requestedInstance = [&]() -> int {
        const std::string_view uid = FieldText(request.requestedSopInstanceUid, 64);
        if (uid.empty()) return DcmNoRequestedSopInstanceUid;
        return add.Text(0x1001, kUI, uid);
    };
    const auto commandField = [&]() { return add.UInt16(0x0100, CommandFieldOf(kind)); };
    const auto messageId = [&]() { return add.UInt16(0x0110, request.messageId); };
    const auto priority = [&]() {
        // The request counts upwards while DICOM has its own codes: 1 becomes 2 (low), 3 becomes 1
        // (high), and other values, 0 and 2 included, become 0 (medium).
        const uint16_t value = request.priority == 1 ? 0x0002 : request.priority == 3 ? 0x0001 : 0x0000;
        return add.UInt16(0x0700, value);
    };
    const auto dataSetType = [&]() {
        // 0x0101 is the DICOM value for "no data set follows"; any other value announces one. The
        // condition below must stay the same as the one in DcmSendDimse that sends the data set,
        // or the peer would wait for one that never comes or meet one it was not told of.
        uint16_t value = 0x0101;
        if (NeedsDataSet(kind) || (MaySendDataSet(kind) && dataSet != nullptr)) value = 0x0000;
        return add.UInt16(0x0800, value);
    };

    int rc = DcmSuccess;
    // Keeps the first failure in rc. Because the calls are joined with &&, a false result also
    // keeps the arguments of later steps from being evaluated, so no further element is added
    // after a failure. The value of the whole chain is not used; rc carries the outcome.
    const auto step = [&rc](int result) {
        if (rc == DcmSuccess) rc = result;
        return rc == DcmSuccess;
    };
    switch (kind) {
        case DcmCEchoRQ:
            step(affectedClass()) && step(commandField()) && step(messageId()) && step(dataSetType());
            break;
        case DcmCFindRQ:
        case DcmCGetRQ:
            step(affectedClass()) && step(commandField()) && step(messageId()) && step(priority()) &&
                step(dataSetType());
            break;
        case DcmCCancelRQ:
            // A cancel has no message ID of its own: (0000,0120) names the request to be
            // cancelled, so the caller puts that request's ID in messageIdBeingRespondedTo.
            step(commandField()) && step(add.UInt16(0x0120, request.messageIdBeingRespondedTo)) && step(dataSetType());
            break;
        case DcmCMoveRQ: {
            step(affectedClass()) && step(commandField()) && step(messageId()) && step(priority()) &&
                step(dataSetType());
            // The chain above ended as a statement of its own, so its failure has to be tested
            // here to keep the destination from being added after it.
            if (rc != DcmSuccess) break;
            const std::string_view destination = FieldText(request.moveDestination, 16);
            step(destination.empty() ? DcmNoMoveDestination : add.Text(0x0600, kAE, destination));
            break;
        }
        case DcmCStoreRQ:
            // The two move originator elements go into each C-STORE request, also when the caller
            // left them unset: the title then has length 0 and the message ID is 0.
            step(affectedClass()) && step(commandField()) && step(messageId()) && step(priority()) &&
                step(dataSetType()) && step(affectedInstance(true)) &&
                step(add.Text(0x1030, kAE, FieldText(request.moveOriginatorAETitle, 16))) &&
                step(add.UInt16(0x1031, request.moveOriginatorMessageId));
            break;
        case DcmNActionRQ:
            step(requestedClass()) && step(commandField()) && step(messageId()) && step(dataSetType()) &&
                step(requestedInstance()) && step(add.UInt16(0x1008, request.actionTypeId));
            break;
        case DcmNCreateRQ:
            step(affectedClass()) && step(commandField()) && step(messageId()) && step(dataSetType()) &&
                step(affectedInstance(false));
            break;
        case DcmNDeleteRQ:
            step(requestedClass()) && step(commandField()) && step(messageId()) && step(dataSetType()) &&
                step(requestedInstance());
            break;
        case DcmNEventReportRQ:
            step(affectedClass()) && step(commandField()) && step(messageId()) && step(dataSetType()) &&
                step(affectedInstance(true)) && step(add.UInt16(0x1002, request.eventTypeId));
            break;
        case DcmNGetRQ:
            // Only an empty attribute list can be sent, as an element of length 0. A request whose
            // attributeListWord is not 0 is refused instead of having its list silently dropped.
            step(requestedClass()) && step(commandField()) && step(messageId()) && step(dataSetType()) &&
                step(requestedInstance()) &&
                step(request.attributeListWord != 0 ? DcmNoAttributeList : add.Text(0x1005, kAT, {}));
            break;
        case DcmNSetRQ:
            step(requestedClass()) && step(commandField()) && step(messageId()) && step(dataSetType()) &&
                step(requestedInstance());
            break;
        // DcmSendDimse filters kinds with IsSendKind first, so this is met only if a kind is added
        // there and not here.
        default:
            rc = DcmDimseTypeError;
            break;
    }
    return rc;
}

// A 16-bit command element: its value when exactly 2 bytes long, else 0.
uint16_t CommandUInt16(DcmElemList& list, uint16_t element, bool* present = nullptr) {
    DcmElem* elem = list.FindElem(0x0000, element);
    if (present != nullptr) *present = elem != nullptr;
    // An absent element and one of the wrong length both read as 0. The bytes are little endian:
    // 30 80 gives 0x8030.
    if (elem == nullptr || elem->length != 2 || elem->value == nullptr) return 0;
    return static_cast<uint16_t>(elem->value[0] | (elem->value[1] << 8));
}

}  // namespace

int DcmCreateAssociation(DcmHandle* association, DcmAssociationParams* params) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    // The handle must be empty, so that a live association is not overwritten and lost.
    if (association == nullptr || association->type != DcmHandleEmpty || association->object != nullptr) {
        return DcmAssociationTypeError;
    }
    if (params == nullptr) return DcmDataInputError;
    auto* created = new (std::nothrow) DcmAssociationImpl();
    if (created == nullptr) return DcmObjectNotCreated;
    created->SetRtcDictionary(&DcmGetRtcDictionary(), 0);
    // The handle takes ownership before the request is built. If BuildRequest fails, the handle
    // still holds the association, and the caller has to close it despite the error status.
    association->type = DcmHandleAssociation;
    association->object = created;
    return created->BuildRequest(*params);
}

int DcmConnect(DcmHandle* association, const char* address, int32_t port) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    DcmAssociation* target = AssociationOf(association);
    if (target == nullptr) return DcmAssociationTypeError;
    // The port is checked as a number here because the association takes it as text.
    if (address == nullptr || *address == '\0' || port < 1 || port > 65535) return DcmDataInputError;
    return target->RequestAssociation(address, std::to_string(port).c_str());
}

int32_t DcmGetSocketError(const DcmHandle* association) {
    const DcmAssociation* target = AssociationOf(association);
    // 0 is also the answer for a handle that holds no association, so it does not prove that a
    // connection exists.
    return target != nullptr ? target->Socket().GetLastError() : 0;
}

bool DcmReleaseWasAnswered(const DcmHandle* association) {
    const DcmAssociation* target = AssociationOf(association);
    return target != nullptr && target->ReleaseAnswered();
}

int DcmSetAssociationDeadline(DcmHandle* association, uint32_t milliseconds) {
    DcmAssociation* target = AssociationOf(association);
    if (target == nullptr) return DcmAssociationTypeError;
    // The deadline is a fixed point in time counted from this call, not a limit renewed by each
    // operation. The steady clock keeps changes of the system time from moving it.
    target->Socket().SetDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds));
    return DcmSuccess;
}

int DcmGetAcceptedContexts(DcmHandle* association, DcmAcceptedContext** contexts, uint32_t* count) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    DcmAssociation* target = AssociationOf(association);
    if (target == nullptr) return DcmAssociationTypeError;
    // The caller's pointer must be null on entry, so that an array from an earlier call is not
    // overwritten and leaked. DcmFreeAcceptedContexts frees the array and sets the pointer back to
    // null.
    if (contexts == nullptr || count == nullptr || *contexts != nullptr) return DcmDataInputError;
    return target->GetAcceptedContexts(contexts, count);
}

int DcmFreeAcceptedContexts(DcmAcceptedContext** contexts) {
    // Needs neither a dictionary nor an association, so the array can be freed after the
    // association is closed. Deleting a null array does nothing, which makes a second call
    // harmless.
    if (contexts != nullptr) {
        delete[] *contexts;
        *contexts = nullptr;
    }
    return DcmSuccess;
}

int DcmReleaseAssociation(DcmHandle* association) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    DcmAssociation* target = AssociationOf(association);
    if (target == nullptr) return DcmAssociationTypeError;
    // Success here says only that the release was tried; DcmReleaseWasAnswered tells whether the
    // peer answered. The handle keeps its association, which still has to be closed.
    target->Release();
    return DcmSuccess;
}

int DcmCloseAssociation(DcmHandle* association) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    // AssociationOf is not used because it rejects a handle with a null object, while here such a
    // handle is simply reset.
    if (association == nullptr || association->type != DcmHandleAssociation) return DcmAssociationTypeError;
    if (auto* target = static_cast<DcmAssociation*>(association->object); target != nullptr) {
        // Has to come before the delete, since the socket is reached through the association; a
        // receive made during destruction then runs under this timeout. Messages created on the
        // association keep their pointer to it and must not send or receive after this.
        target->Socket().SetReceiveTimeout(1);
        delete target;
    }
    *association = DcmHandle{};
    return DcmSuccess;
}

int DcmCreateDimse(DcmHandle* message, DcmHandle* association, int32_t kind) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    // The range test relies on the request and response kinds being numbered without foreign
    // values between DcmCEchoRQ and DcmNSetRSP. The receiving kind is allowed separately.
    if (kind != DcmDimseReceive && (kind < DcmCEchoRQ || kind > DcmNSetRSP)) return DcmDimseTypeError;
    DcmAssociation* target = AssociationOf(association);
    if (target == nullptr) return DcmAssociationTypeError;
    if (message == nullptr) return DcmDataInputError;
    auto* created = new (std::nothrow) DcmDimseMessage{target, kind};
    if (created == nullptr) return DcmObjectNotCreated;
    // What the handle held before is overwritten without a test, so a message still in use has to
    // be freed first.
    message->type = kind;
    message->object = created;
    return DcmSuccess;
}

int DcmFreeDimse(DcmHandle* message) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    if (message != nullptr) {
        // The tag is not checked, because receiving changes it to one of many response kinds; only
        // handles filled by DcmCreateDimse may be passed. A null object is fine, and the
        // association is not deleted.
        delete static_cast<DcmDimseMessage*>(message->object);
        *message = DcmHandle{};
    }
    return DcmSuccess;
}

int DcmSendDimse(DcmHandle* message, DcmHandle* dataSet, const DcmDimseRequest* request,
                 const DcmAcceptedContext* context) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    // The kind comes from the handle's tag. A message that has received a response carries a
    // response kind and is refused here.
    if (message == nullptr || message->object == nullptr || !IsSendKind(message->type)) return DcmDimseTypeError;
    DcmElemList* list = nullptr;
    if (dataSet != nullptr) {
        if (dataSet->type != DcmHandleElemList || dataSet->object == nullptr) return DcmElemListTypeError;
        list = static_cast<DcmElemList*>(dataSet->object);
    }
    if (context == nullptr || request == nullptr) return DcmDataInputError;
    const int32_t kind = message->type;
    if (NeedsDataSet(kind) && list == nullptr) return DcmNoDataSet;
    DcmAssociation* association = static_cast<DcmDimseMessage*>(message->object)->association;
    if (association == nullptr) return DcmAssociationTypeError;

    DcmTempElemList command;
    // A request that cannot be built fails before anything is written, so the association can
    // still be used for another message.
    if (int rc = BuildCommand(kind, *request, list, command); rc != DcmSuccess) return rc;
    // The context's pair of syntaxes is given for the command and again for the data set, since
    // both parts of a message belong to the same presentation context. Whatever the cause, a
    // failure here is reported as one status.
    if (association->SendCommandSet(&command, context->abstractSyntax, context->transferSyntax) != DcmSuccess) {
        return DcmCommandSetWriteError;
    }
    if (NeedsDataSet(kind) || (MaySendDataSet(kind) && list != nullptr)) {
        return association->SendDataSet(list, context->abstractSyntax, context->transferSyntax);
    }
    return DcmSuccess;
}

int DcmReceiveDimse(DcmHandle* message, DcmDimseResponse* response) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    // A successful receive changes the tag, so the same message cannot receive twice. An operation
    // with several responses, such as C-FIND, needs a new receiving message for each.
    if (message == nullptr || message->object == nullptr || message->type != DcmDimseReceive) return DcmDimseTypeError;
    if (response == nullptr) return DcmDataInputError;
    DcmAssociation* association = static_cast<DcmDimseMessage*>(message->object)->association;
    if (association == nullptr) return DcmAssociationTypeError;

    DcmTempElemList command;
    const bool received = association->ReceiveDataSet(&command);
    // The error is asked for first because it says more than the plain false of ReceiveDataSet;
    // DcmNoData remains for the case where nothing came and no error was recorded.
    if (int rc = association->GetReceiveError(); rc != DcmSuccess) return rc;
    if (!received) return DcmNoData;

    int32_t kind = DcmDimseReceive;
    enum Extra { None, Instance, SubOperations, EventType, ActionType };
    Extra extra = None;
    // Sorts by command field and notes in extra which further fields this response carries, for
    // the second switch below. A missing field reads as 0 and ends in the default case.
    switch (CommandUInt16(command, 0x0100)) {
        case 0x8030: kind = DcmCEchoRSP; break;
        case 0x8020: kind = DcmCFindRSP; break;
        case 0x8001: kind = DcmCStoreRSP; extra = Instance; break;
        case 0x8010: kind = DcmCGetRSP; extra = SubOperations; break;
        case 0x8021: kind = DcmCMoveRSP; extra = SubOperations; break;
        case 0x8100: kind = DcmNEventReportRSP; extra = EventType; break;
        case 0x8130: kind = DcmNActionRSP; extra = ActionType; break;
        case 0x8140: kind = DcmNCreateRSP; extra = Instance; break;
        case 0x8150: kind = DcmNDeleteRSP; extra = Instance; break;
        case 0x8110: kind = DcmNGetRSP; extra = Instance; break;
        case 0x8120: kind = DcmNSetRSP; extra = Instance; break;
        // Requests from the peer end here too, such as a C-STORE request (0x0001) during a C-GET.
        // The response is not touched, and the tag stays at receiving, so the message can be used
        // again.
        default:
            message->type = DcmDimseReceive;
            return DcmDimseTypeError;
    }

    // When the element is missing or its UID is not in the table, affectedSopClass keeps the value
    // the caller had in it. The length is passed along because the value need not end in a zero
    // byte.
    if (DcmElem* sopClass = command.FindElem(0x0000, 0x0002); sopClass != nullptr && sopClass->value != nullptr) {
        int32_t index = 0;
        if (DcmUidToIndex(index, reinterpret_cast<const char*>(sopClass->value), sopClass->length) == DcmSuccess) {
            response->affectedSopClass = static_cast<uint32_t>(index);
        }
    }
    response->messageIdBeingRespondedTo = CommandUInt16(command, 0x0120);
    response->dataSetPresent = CommandUInt16(command, 0x0800) != 0x0101 ? 1 : 0;
    response->status = CommandUInt16(command, 0x0900);
    const auto copyInstance = [&]() {
        // Clearing the whole field first keeps the tail of a longer UID from an earlier response
        // from showing behind a shorter one, and leaves it empty when the element is missing.
        std::memset(response->affectedSopInstanceUid, 0, sizeof response->affectedSopInstanceUid);
        if (DcmElem* uid = command.FindElem(0x0000, 0x1000); uid != nullptr && uid->value != nullptr) {
            const size_t n = ::strnlen(reinterpret_cast<const char*>(uid->value), uid->length < 64 ? uid->length : 64);
            std::memcpy(response->affectedSopInstanceUid, uid->value, n);
        }
    };
    switch (extra) {
        case Instance: copyInstance(); break;
        case SubOperations:
            // A counter the peer leaves out reads as 0. For other kinds of response these fields
            // are not written and keep their old values.
            response->completedSubOperations = CommandUInt16(command, 0x1021);
            response->failedSubOperations = CommandUInt16(command, 0x1022);
            response->remainingSubOperations = CommandUInt16(command, 0x1020);
            response->warningSubOperations = CommandUInt16(command, 0x1023);
            break;
        case EventType:
            copyInstance();
            response->eventTypeId = CommandUInt16(command, 0x1002);
            break;
        case ActionType:
            copyInstance();
            response->actionTypeId = CommandUInt16(command, 0x1008);
            break;
        case None: break;
    }
    // Set last, so the tag names a response kind only once the response has been filled.
    message->type = kind;
    return DcmSuccess;
}
