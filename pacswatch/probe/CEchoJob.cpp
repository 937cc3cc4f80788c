/*
 * Probes a DICOM peer with C-ECHO on a thread of its own. Start launches Run, which calls Probe,
 * hands the result to the target and then clears the running mark. Probe makes a new association
 * for each attempt and adds up the time spent in connecting, sending, receiving and releasing. A
 * failure while talking to the peer moves on to the next attempt, whereas a failure to create an
 * object or to agree on a context ends the probe. Each new failure replaces the text of the one
 * before.
 */
#include "pacswatch/probe/CEchoJob.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include "core/DcmDimseHandles.h"
#include "core/DcmError.h"
#include "core/upperlayer/DcmImplementation.h"
#include "core/upperlayer/DcmStopSignal.h"

namespace {

// The same code is proposed, looked for among the accepted contexts and compared with the
// response, so the three uses must stay in step.
constexpr uint32_t kVerificationCode = 1;
constexpr uint32_t kImplicitLittleEndianCode = 2;

// Cuts the text to capacity - 1 characters and ends it with a null: with a capacity of 4, "ABCDE"
// becomes "ABC". Callers pass sizeof of the destination, which is right only while that member is
// an array and not a pointer.
void CopyText(char* destination, size_t capacity, const std::string& text) {
    std::snprintf(destination, capacity, "%s", text.c_str());
}

std::string Failure(const char* prefix, int code) { return std::string(prefix) + ProbeCodeText(code); }

// A failure of a step that waited for the peer: when the wait ran out or the peer reset the
// connection, the text says so instead of naming what the unfinished read made of the missing
// bytes.
std::string WaitFailure(const char* prefix, int code, const DcmHandle& association, int32_t seconds) {
    const int error = DcmGetSocketError(&association);
    if (error == ETIMEDOUT) return std::string(prefix) + NoAnswerText(seconds);
    if (error == ECONNRESET) return std::string(prefix) + kResetText;
    return Failure(prefix, code);
}

}  // namespace

// Destroying a std::thread that is still joinable ends the program, and the thread reads this
// object's members until it is done. The destructor can therefore block for as long as the probe
// runs.
CEchoJob::~CEchoJob() { Join(); }

// Harmless before Start and when repeated, since joinable() is false then. It must not be called
// from the target, which runs on the job's thread and would be waiting for itself.
void CEchoJob::Join() {
    if (thread_.joinable()) thread_.join();
}

void CEchoJob::Start() {
    // Set after the launch, the mark could overwrite the false stored by a job that had already
    // finished, and the job would look busy for good.
    running_.store(true);
    thread_ = std::thread([this] { Run(); });
}

void CEchoJob::Run() {
    CProbeResult result = Probe();
    if (target) target(std::move(result));
    // Cleared only after the target has returned, so once IsRunning turns false the result has
    // been delivered.
    running_.store(false);
}

CProbeResult CEchoJob::Probe() const {
    CProbeResult result;
    result.entityGuid = entityGuid;
    for (uint32_t attempt = 0; attempt < attempts; ++attempt) {
        // Leaving the loop still reaches Finish, so a stopped probe returns what it has gathered
        // so far.
        if (DcmStopSignal::IsRaised()) break;

        DcmContextProposal proposal;
        proposal.presentationContextId = 1;
        proposal.abstractSyntax = kVerificationCode;
        proposal.transferSyntaxes[0] = kImplicitLittleEndianCode;
        proposal.transferSyntaxCount = 1;
        DcmAssociationParams params;
        params.reserved = 1;
        CopyText(params.callingAETitle, sizeof params.callingAETitle, callingAETitle);
        CopyText(params.calledAETitle, sizeof params.calledAETitle, calledAETitle);
        params.contextProposals = &proposal;
        params.contextProposalCount = 1;
        CopyText(params.applicationContextName, sizeof params.applicationContextName, "1.2.840.10008.3.1.1.1");
        CopyText(params.implementationClassUid, sizeof params.implementationClassUid, ImplementationClassUID);
        CopyText(params.implementationVersionName, sizeof params.implementationVersionName, "REDARUDED_O1.0");
        params.maximumPduLength = 0x4000;
        params.asyncOperationsInvoked = 0xFFFF;
        params.asyncOperationsPerformed = 0xFFFF;
        // A negative value converted to unsigned would become a huge wait (-1 gives 4294967295),
        // hence the 0.
        params.receiveTimeout = timeout > 0 ? static_cast<uint32_t>(timeout) : 0;

        DcmHandle association;
        if (int rc = DcmCreateAssociation(&association, &params); rc != 0) {
            DcmCloseAssociation(&association);
            result.errorText = Failure("ECHO - DICOM association object can not be created - ", rc);
            break;
        }
        // The time-out bounds the whole exchange (connect, association, echo, release), however
        // the peer doles out its bytes.
        const int32_t seconds = std::max<int32_t>(timeout, 1);
        // In milliseconds: a time-out of 5 gives 5000, and 0 or less gives 1000 because seconds is
        // at least 1.
        DcmSetAssociationDeadline(&association, static_cast<uint32_t>(seconds) * 1000u);
        uint32_t start = ProbeTick();
        if (int rc = DcmConnect(&association, address.c_str(), port); rc != 0) {
            if (rc == DcmSocketLinkError) {
                result.errorText = Failure("ECHO - Could not make DICOM association - ", rc);
                // A link that could not be made says why: refused, timed out or no route.
                if (const std::string cause = ConnectFailureCause(DcmGetSocketError(&association)); !cause.empty()) {
                    *result.errorText += " (" + cause + ")";
                }
            } else {
                result.errorText = WaitFailure("ECHO - Could not make DICOM association - ", rc, association, seconds);
            }
            DcmCloseAssociation(&association);
            continue;
        }
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // gives 32. Work between the timed steps, such as choosing the context, is not counted.
        uint32_t elapsed = ProbeTick() - start;

        DcmHandle message;
        if (int rc = DcmCreateDimse(&message, &association, DcmCEchoRQ); rc != 0) {
            DcmCloseAssociation(&association);
            result.errorText = Failure("ECHO - DICOM DIMSE Object can not be created - ", rc);
            break;
        }
        DcmAcceptedContext* contexts = nullptr;
        uint32_t count = 0;
        if (int rc = DcmGetAcceptedContexts(&association, &contexts, &count); rc != 0) {
            DcmCloseAssociation(&association);
            DcmFreeDimse(&message);
            result.errorText = Failure("ECHO - No Presentation Context Accepted - ", rc);
            DcmFreeAcceptedContexts(&contexts);
            break;
        }
        const DcmAcceptedContext* verification = nullptr;
        for (uint32_t i = 0; i < count && contexts != nullptr; ++i) {
            // The list can also hold refused contexts; a result of 0 means accepted.
            if (contexts[i].abstractSyntax == kVerificationCode && contexts[i].result == 0) {
                verification = &contexts[i];
                break;
            }
        }
        if (verification == nullptr) {
            DcmCloseAssociation(&association);
            DcmFreeDimse(&message);
            result.errorText = "ECHO - The Presentation context is not accepted";
            DcmFreeAcceptedContexts(&contexts);
            break;
        }

        DcmDimseRequest request;
        request.affectedSopClass = kVerificationCode;
        request.messageId = 1;
        start = ProbeTick();
        if (int rc = DcmSendDimse(&message, nullptr, &request, verification); rc != 0) {
            DcmCloseAssociation(&association);
            DcmFreeDimse(&message);
            result.errorText = WaitFailure("ECHO - DIMSE RQ send error - ", rc, association, seconds);
            DcmFreeAcceptedContexts(&contexts);
            continue;
        }
        elapsed += ProbeTick() - start;
        // Counted only once the request has gone out, so an attempt that failed to connect does
        // not appear as sent.
        ++result.sent;
        // Not earlier, because verification points into this array and the send uses it.
        DcmFreeAcceptedContexts(&contexts);

        DcmDimseResponse response;
        // The message id of 0 and the data set mark of 1 would both fail the check below, so a
        // response whose fields were not filled in cannot pass as a good one.
        response.affectedSopClass = 0;
        response.messageIdBeingRespondedTo = 0;
        response.dataSetPresent = 1;
        response.status = 0;
        // The same message object now receives; afterwards its type tells which command arrived.
        message.type = DcmDimseReceive;
        start = ProbeTick();
        if (int rc = DcmReceiveDimse(&message, &response); rc != 0) {
            DcmFreeDimse(&message);
            result.errorText = WaitFailure("ECHO - DIMSE RSP receive error - ", rc, association, seconds);
            DcmCloseAssociation(&association);
            continue;
        }
        elapsed += ProbeTick() - start;
        // The SOP class may be missing (0), but if present it must be Verification. The id must be
        // the 1 sent in the request.
        const bool consistent = (response.affectedSopClass == 0 || response.affectedSopClass == kVerificationCode) &&
                                response.messageIdBeingRespondedTo == 1 && response.dataSetPresent == 0 &&
                                message.type == DcmCEchoRSP;
        DcmFreeDimse(&message);
        if (!consistent) {
            DcmCloseAssociation(&association);
            result.errorText = "ECHO - DIMSE RSP not consistent - ";
            continue;
        }
        // The release is timed with the exchange when it succeeds; one that fails (a peer that
        // never answers it holds the probe until the time-out) leaves the echo's own round trip
        // and a note.
        start = ProbeTick();
        const int released = DcmReleaseAssociation(&association);
        // A return of 0 is not enough, the peer must also have answered. Without an answer there
        // is no error code to show, so the link error takes its place in the text.
        if (released == 0 && DcmReleaseWasAnswered(&association))
            elapsed += ProbeTick() - start;
        else
            result.errorText = WaitFailure("ECHO - The echo was answered; the release failed - ", released != 0 ? released : DcmSocketLinkError,
                                           association, seconds);
        DcmCloseAssociation(&association);
        // Reached after a failed release too. With 12 for connecting, 1 for sending, 7 for
        // receiving and 5 for releasing the time is 25, or 20 if the release failed.
        result.AddTime(elapsed);
        // Failed attempts skip this pause, but the last successful one does not, so it also delays
        // the result.
        if (retryInterval > 0) DcmStopSignal::Sleep(static_cast<uint32_t>(retryInterval));
    }
    result.Finish();
    return result;
}
