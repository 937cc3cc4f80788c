/*
 * Turns one captured TCP connection into a frame-ordered list of PDUs and the DIMSE messages built
 * from them. ExtractAssociationMessages walks each direction into its own list, then hands both to
 * AssembleAssociation, which settles who is requestor, merges the lists, assembles messages and
 * maps bursts. Roles known from A-ASSOCIATE PDUs must be settled before the merge, because the
 * merge reads each side's stream end from the chain of that role. An association that yields no
 * PDU, is stopped or runs out of memory is deleted and the caller's pointer set to null, so
 * callers must test it afterwards.
 */
#include "analyser/capture/CCapturedAssociation.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "analyser/capture/CommandRoles.h"
#include "analyser/capture/ConnectionContent.h"
#include "analyser/capture/SegmentPager.h"
#include "analyser/capture/ExtractionSteps.h"
#include "analyser/capture/PduExtraction.h"
#include "core/DcmDiagnostics.h"
#include "core/DcmElemTree.h"
#include "core/DcmError.h"
#include "core/DcmVRSource.h"

namespace {

void ReleasePduList(PduListNode*& head) { FreeRecordChain(head); }

void ReleaseMessageList(DimseMessage*& head) { FreeRecordChain(head); }

}  // namespace

namespace extraction {

// The skip flag silences only the caller's string; the association's own log receives each block
// regardless.
void AddBlock(CCapturedAssociation& association, std::string& errors, bool skip, const std::string& block) {
    if (!skip) {
        errors += block;
        errors += "\n";
    }
    association.errors += block;
    association.errors += "\n";
}

// Text gathered during extraction wins over the status: the general line appears only when a
// failure left no text, and a clean, silent direction adds nothing.
void AddDirectionBlock(CCapturedAssociation& association, std::string& errors, bool skip, const std::string& collected,
                       int status) {
    if (!collected.empty()) {
        AddBlock(association, errors, skip, collected);
    } else if (status != 0) {
        AddBlock(association, errors, skip, "Error occurs while extracting PDUs");
    }
}

// Extracts the PDUs that one side sent, run by run, and appends them to the list. The receiver is
// the opposite end of the connection. Status bits are OR-ed together, so a failure in an early run
// survives later successful ones. A stop request ends the loop between runs and leaves the PDUs
// found so far in the list, for the caller to free.
void ExtractDirection(TcpSegment* chain, TcpSegment* other, const Ipv4Address& receiverIp, uint16_t receiverPort,
                      PduListNode*& list, std::string& collected, int& status, DcmQuestionCallback question,
                      const std::stop_token& stop, const PduHandOver* handOver, const DirectionResume* resume,
                      PduReadContext* inForce) {
    DcmDiagText messages;
    TcpSegment* cursor = resume != nullptr ? resume->at : SkipToFirstPdu(chain, &messages, other);
    if (!messages.empty()) collected += messages.str();
    PduReadContext scratch;
    PduReadContext* context = inForce != nullptr ? inForce : &scratch;
    bool firstRun = true;
    for (; cursor != nullptr && !stop.stop_requested();) {
        // One run can append several PDUs, so the end of the list is looked up again before each
        // run; writing to the head would lose the earlier ones.
        PduListNode** slot = &list;
        while (*slot != nullptr) slot = &(*slot)->next;
        messages.clear();
        TcpSegment* before = cursor;
        // Each run is read against the A-ASSOCIATE records it holds; the first one begun again
        // against those of the run it was cut from.
        *context = firstRun && resume != nullptr ? resume->context : PduReadContext{};
        firstRun = false;
        status |= ExtractPdus(cursor, receiverIp, receiverPort, slot, &messages, question, stop, handOver, context);
        if (!messages.empty()) collected += messages.str();
        if (cursor == before) cursor = before->next;  // always move on
    }
}

// Returns the type of the first A-ASSOCIATE PDU in list order: 1 request, 2 accept, 3 reject. PDUs
// of other types before it are passed over, and 0 means that the list holds none.
uint8_t FirstAssociatePdu(const PduListNode* list) {
    for (const PduListNode* node = list; node != nullptr; node = node->next) {
        if (node->pduType >= 1 && node->pduType <= 3) return node->pduType;
    }
    return 0;
}

bool RolesReversed(const PduListNode* requestorList, const PduListNode* acceptorList) {
    return RolesReversed(FirstAssociatePdu(requestorList), FirstAssociatePdu(acceptorList));
}

// Evidence for the present roles is tested first and wins over contrary evidence. So (1, 1) gives
// false, (2, 0) and (0, 1) give true, and (0, 0) gives false because nothing speaks for a change.
bool RolesReversed(uint8_t sentByRequestor, uint8_t sentByAcceptor) {
    if (sentByRequestor == 1 || sentByAcceptor == 2 || sentByAcceptor == 3) return false;
    return sentByRequestor == 2 || sentByRequestor == 3 || sentByAcceptor == 1;
}

// Names the first accept or reject in the acceptor's list, or gives an empty string when there is
// none. It does not look for the request itself; StartTexts checks that before calling.
std::string MissingRequestText(const PduListNode* acceptorList) {
    for (const PduListNode* node = acceptorList; node != nullptr; node = node->next) {
        if (node->pduType == 2 || node->pduType == 3) return MissingRequestText(node->pduType, node->firstFrame);
    }
    return {};
}

std::string MissingRequestText(uint8_t answerType, double answerFrame) {
    char text[200];
    std::snprintf(text, sizeof text,
                  "The A-ASSOCIATE-RQ was not captured: the association's first packets are missing before the "
                  "A-ASSOCIATE-%s (pack number %.0f).\r\n",
                  answerType == 2 ? "AC" : "RJ", answerFrame);
    return text;
}

// The remark on an association none of whose A-ASSOCIATE PDUs was captured.
std::string MissingStartText(double firstFrame) {
    char text[240];
    std::snprintf(text, sizeof text,
                  "The start of the association was not captured: its first PDU is in pack number %.0f; the roles are "
                  "taken from its commands.\r\n",
                  firstFrame);
    return text;
}

namespace {

// A chain with only handshake or bare acknowledgement segments counts as empty here, as does a
// null chain.
bool HoldsPayload(const TcpSegment* chain) {
    for (const TcpSegment* s = chain; s != nullptr; s = s->next)
        if (s->capturedLength > 0) return true;
    return false;
}

}  // namespace

// Speaks up only when one side has no payload, the other has some, and the acknowledgements show a
// positive number of bytes. The acks argument must be those sent by the captured side, since they
// tell what it received from the missing one. Otherwise the result is empty.
std::string MissingDirectionText(const TcpSegment* missing, const TcpSegment* captured, const TcpAckSpan& acks,
                                 const char* missingRole, const char* capturedRole) {
    if (HoldsPayload(missing) || !HoldsPayload(captured)) return {};
    const int64_t bytes = acks.Bytes();
    if (bytes <= 0) return {};
    char text[240];
    std::snprintf(text, sizeof text,
                  "The %s's side of the connection was not captured: the %s's acknowledgements show %" PRId64 " bytes sent "
                  "that are not in the capture.\r\n",
                  missingRole, capturedRole, bytes);
    return text;
}

// Finds the sequence number just after the furthest byte of a chain; a null chain leaves the
// result not known. A SYN takes up one number: a SYN at 1000 without data ends at 1001, and a
// following segment at 1001 with 500 bytes moves the end to 1501. The wire length is used, so a
// frame captured only in part still counts in full.
StreamEnd EndOf(const TcpSegment* chain) {
    StreamEnd e;
    capture::PassedBlocks passed;
    for (const TcpSegment* s = chain; s != nullptr; s = s->next) {
        passed.Reach(s);
        const uint32_t end = s->seq + static_cast<uint32_t>(std::max(s->wireLength, 0)) + ((s->flags & kTcpSyn) ? 1u : 0u);
        // SeqBefore is used instead of a plain comparison because sequence numbers wrap around at
        // 2^32.
        if (!e.known || SeqBefore(e.end, end)) e.end = end;
        e.known = true;
    }
    return e;
}

namespace {

// Sequence number of a PDU's first byte; false when it is not known.
bool FirstByteOf(const PduListNode& node, uint32_t& seq) {
    const TcpSegment* s = node.bytes.firstSegment;
    if (s == nullptr) return false;
    seq = s->seq + static_cast<uint32_t>(std::max(node.bytes.startOffset, 0));
    return true;
}

// Whether the segment that carried `node`'s first byte acknowledged the first byte of `other`,
// a PDU of the other direction whose stream ends at `otherEnd`: then `other` was sent first.
bool Acknowledges(const PduListNode& node, const PduListNode& other, const StreamEnd& otherEnd) {
    // An acknowledgement names the next byte expected, so it must lie strictly after the first
    // byte of the other PDU. With that PDU starting at 5000 and its stream ending at 5200, an ack
    // of 5200 counts, 5000 does not, and 6000 is refused as lying past the end.
    const TcpSegment* s = node.bytes.firstSegment;
    uint32_t first = 0;
    if (s == nullptr || !(s->flags & kTcpAck) || !otherEnd.known || !FirstByteOf(other, first)) return false;
    // An acknowledgement beyond what the other side sent is no evidence.
    return SeqBefore(first, s->ack) && SeqDistance(s->ack, otherEnd.end) >= 0;
}

}  // namespace

// Decides which of two PDUs goes first in the merged list. Acknowledgements decide when exactly
// one side has acknowledged the other; with both or neither, the frame numbers do, and equal
// frames put the requestor first. Example: the requestor's PDU is in frame 10 and the acceptor's
// in frame 9, but the latter acknowledges the former, so the requestor's goes first despite its
// higher frame number.
bool AcceptorsFirst(const PduListNode& requestor, const PduListNode& acceptor, const StreamEnd& requestorEnd,
                    const StreamEnd& acceptorEnd) {
    const bool requestorAfter = Acknowledges(requestor, acceptor, acceptorEnd);
    const bool acceptorAfter = Acknowledges(acceptor, requestor, requestorEnd);
    bool takeAcceptor = acceptor.firstFrame < requestor.firstFrame;
    if (requestorAfter != acceptorAfter) takeAcceptor = requestorAfter;
    return takeAcceptor;
}

}  // namespace extraction

namespace {

using namespace extraction;

// MergePduLists with the acknowledgement numbers as the first rule (AcceptorsFirst).
void MergeByAcknowledgements(PduListNode* requestor, PduListNode* acceptor, const StreamEnd& requestorEnd,
                             const StreamEnd& acceptorEnd, PduListNode** result) {
    *result = nullptr;
    // Nodes are relinked, not copied: afterwards they belong to the result, and the caller must
    // give up its two heads. Only the heads are compared, so the order within each direction is
    // kept.
    PduListNode** tail = result;
    while (requestor != nullptr && acceptor != nullptr) {
        const bool takeAcceptor = AcceptorsFirst(*requestor, *acceptor, requestorEnd, acceptorEnd);
        PduListNode** from = takeAcceptor ? &acceptor : &requestor;
        PduListNode* node = *from;
        *from = node->next;
        node->next = nullptr;
        *tail = node;
        tail = &node->next;
    }
    *tail = requestor != nullptr ? requestor : acceptor;
}

// Whether the messages (or, failing them, the release PDUs) say that the side the connection
// calls its requestor is the acceptor (CommandRoles).
bool CommandsReverseRoles(const TcpConnection& c, const PduListNode* pdus, const DimseMessage* messages) {
    // The addresses of the side now called acceptor are the reference against which the commands
    // are judged.
    CommandRoles roles(c.acceptorIp, c.acceptorPort);
    // The list is in the order of the messages' first fragments: the first firm command decides.
    for (const DimseMessage* m = messages; m != nullptr && !roles.Settled(m->firstPdu); m = m->next) roles.Message(*m);
    // The position is the PDU's zero-based place in the merged list, so this must run on the list
    // after merging.
    int32_t position = 0;
    for (const PduListNode* n = pdus; n != nullptr; n = n->next, ++position) roles.Pdu(*n, position);
    return roles.Reversed();
}

}  // namespace

// Frees the record lists but leaves the connection alone; FreeAssociationConnection is what
// deletes that.
CCapturedAssociation::~CCapturedAssociation() {
    ReleaseMessageList(messages);
    ReleasePduList(pdus);
}

// Merges by frame number alone. Requestor frames 3, 7 and acceptor frames 5, 7 give 3, 5, 7
// (requestor), 7 (acceptor) and the return value 1, which reports the tie. When an early check
// fails, neither list has been relinked and both still belong to the caller; after a merge all
// nodes belong to the result.
int MergePduLists(PduListNode* requestor, PduListNode* acceptor, PduListNode** result) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    if (result == nullptr) return DcmDataInputError;
    *result = nullptr;
    PduListNode** tail = result;
    int outcome = 0;
    while (requestor != nullptr && acceptor != nullptr) {
        PduListNode** from = &requestor;
        if (acceptor->firstFrame < requestor->firstFrame) {
            from = &acceptor;
        } else if (!(requestor->firstFrame < acceptor->firstFrame)) {
            outcome = 1;  // equal or not comparable: the requestor's first keeps the order stable
        }
        PduListNode* node = *from;
        *from = node->next;
        node->next = nullptr;
        *tail = node;
        tail = &node->next;
    }
    *tail = requestor != nullptr ? requestor : acceptor;
    return outcome;
}

// Returns 1 even for a null argument. When the dictionary check fails, its code is returned and
// nothing is freed.
int FreePduList(PduListNode** head) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    if (head != nullptr) ReleasePduList(*head);
    return 1;
}

// Clearing the pointer makes a second call harmless.
void FreeAssociationConnection(CCapturedAssociation* association) {
    if (association == nullptr || association->connection == nullptr) return;
    delete association->connection;  // the connection frees both chains
    association->connection = nullptr;
}

namespace extraction {

// Takes over the association and both lists, whatever the outcome: they end up in the finished
// association or are freed. The association must not be null. The last argument is the length of
// the errors string before the job began, so that the job's result carries only the text added
// since.
void AssembleAssociation(CCapturedAssociation*& association, std::string& errors, bool skip,
                         PduListNode* requestorList, PduListNode* acceptorList, DcmQuestionCallback question,
                         const capture::JobControl& job, size_t errorsBefore) {
    CCapturedAssociation* a = association;
    const std::stop_token& stop = job.stop;
    auto report = [&](capture::JobEnd end, const PduListNode* pdus) {
        if (job.events == nullptr) return;
        uint64_t count = 0;
        for (const PduListNode* node = pdus; node != nullptr; node = node->next) ++count;
        // The start is clamped because substr throws when it lies beyond the end of the string.
        job.Results({capture::JobKind::Extraction, end, errors.substr(std::min(errorsBefore, errors.size())), count});
    };
    // Works at any stage: before the merge the nodes hang on the two lists, after it on the
    // association alone, as both heads are cleared then. A stop request overrides the end passed
    // in, so a stopped job is reported as stopped even where the caller says finished.
    auto drop = [&](capture::JobEnd end) {
        ReleaseMessageList(a->messages);
        ReleasePduList(a->pdus);
        ReleasePduList(requestorList);
        ReleasePduList(acceptorList);
        delete a;
        association = nullptr;
        report(stop.stop_requested() ? capture::JobEnd::Stopped : end, nullptr);
    };

    bool startMissing = false;  // none of the association's A-ASSOCIATE PDUs was captured
    try {
        TcpConnection* c = a->connection;
        if (c != nullptr && RolesReversed(requestorList, acceptorList)) {
            // Each list keeps its PDUs' receivers; only the roles change sides.
            SwapConnectionRoles(*c);
            std::swap(requestorList, acceptorList);
        }
        for (const std::string& text : StartTexts(c, requestorList, acceptorList)) AddBlock(*a, errors, skip, text);
        // True only with a connection and at least one PDU, which is why the role swap further
        // down can use the connection without a null test.
        startMissing = c != nullptr && FirstAssociatePdu(requestorList) == 0 && FirstAssociatePdu(acceptorList) == 0 &&
                       (requestorList != nullptr || acceptorList != nullptr);
    } catch (const std::bad_alloc&) {
        drop(capture::JobEnd::Failed);
        return;
    }

    a->pdus = nullptr;
    if (int rc = DcmCheckDictionary(); rc == DcmSuccess) {
        const TcpConnection* c = a->connection;
        MergeByAcknowledgements(requestorList, acceptorList, EndOf(c != nullptr ? c->requestorChain : nullptr),
                                EndOf(c != nullptr ? c->acceptorChain : nullptr), &a->pdus);
        // The nodes now belong to the association; clearing both heads keeps a later drop from
        // freeing them twice.
        requestorList = nullptr;
        acceptorList = nullptr;
    }  // otherwise nothing was relinked: the association is dropped below with both lists
    // Finding no PDUs is a normal end, reported as finished, yet the association is still deleted.
    if (a->pdus == nullptr || stop.stop_requested()) {
        drop(capture::JobEnd::Finished);
        return;
    }

    try {
        DcmDiagText messages;
        const int rc = AssembleDimseMessages(a->pdus, &a->messages, &messages, question, stop, a->dataSetKeeping);
        AddAssemblyBlock(*a, errors, skip, messages, rc);
        // A stop may have left the messages incomplete, so they are dropped instead of being
        // handed on.
        if (stop.stop_requested()) {
            drop(capture::JobEnd::Stopped);
            return;
        }
        // This can only happen after assembly, since the commands are read from the messages, and
        // it must precede the burst mapping, which assigns PDUs to the connection's sides.
        if (startMissing) {
            // No A-ASSOCIATE PDU tells the roles: the first commands do.
            if (CommandsReverseRoles(*a->connection, a->pdus, a->messages)) SwapConnectionRoles(*a->connection);
            AddBlock(*a, errors, skip, MissingStartText(a->pdus->firstFrame));
        }
        CCaptureReader::MapPdusToBursts(a->connection, a->pdus, a->requestorBursts, a->acceptorBursts);
        // The records are complete: the pages of the capture file they were read from are given
        // back until a PDU's bytes are wanted again.
        if (a->connection != nullptr) ReleaseConnectionBytes(*a->connection);
    } catch (const std::bad_alloc&) {
        drop(capture::JobEnd::Failed);
        return;
    }
    report(capture::JobEnd::Finished, a->pdus);
}

std::vector<std::string> StartTexts(const TcpConnection* c, const PduListNode* requestorList,
                                    const PduListNode* acceptorList) {
    // The acceptor's answer is searched only when the requestor's first A-ASSOCIATE PDU is not a
    // request.
    return StartTexts(c, FirstAssociatePdu(requestorList) != 1 ? MissingRequestText(acceptorList) : std::string());
}

// Gives at most two remarks, the missing request first. A missing acceptor side is tested before a
// missing requestor side, and without a connection only the request remark can appear.
std::vector<std::string> StartTexts(const TcpConnection* c, std::string missingRequest) {
    std::vector<std::string> texts;
    const bool requestMissing = !missingRequest.empty();
    if (requestMissing) texts.push_back(std::move(missingRequest));
    if (c != nullptr) {
        std::string text =
            MissingDirectionText(c->acceptorChain, c->requestorChain, c->requestorAcks, "acceptor", "requestor");
        // The requestor's side missing is told by the remark on its A-ASSOCIATE-RQ when there is one.
        if (text.empty() && !requestMissing)
            text = MissingDirectionText(c->requestorChain, c->acceptorChain, c->acceptorAcks, "requestor", "acceptor");
        if (!text.empty()) texts.push_back(std::move(text));
    }
    return texts;
}

void AddAssemblyBlock(CCapturedAssociation& association, std::string& errors, bool skip, const DcmDiagText& messages,
                      int rc) {
    if (!messages.empty()) {
        AddBlock(association, errors, skip, messages.str());
    } else if (rc != 0) {
        AddBlock(association, errors, skip, "Error occurs while extracting service elements");
    }
}

}  // namespace extraction

// Runs the whole extraction for one association. A null association returns at once without a
// result event; otherwise one result is sent at the end if the job has events.
void ExtractAssociationMessages(CCapturedAssociation*& association, std::string& errors, int skipErrors,
                                DcmQuestionCallback question, const capture::JobControl& job) {
    if (association == nullptr) return;
    CCapturedAssociation* a = association;
    const bool skip = skipErrors != 0;
    const std::stop_token& stop = job.stop;
    const size_t errorsBefore = errors.size();
    PduListNode* requestorList = nullptr;
    PduListNode* acceptorList = nullptr;
    // Serves only until AssembleAssociation is called; from then on that function frees the lists
    // and reports the result.
    auto drop = [&](capture::JobEnd end) {
        ReleasePduList(requestorList);
        ReleasePduList(acceptorList);
        delete a;
        association = nullptr;
        if (job.events != nullptr)
            job.Results({capture::JobKind::Extraction, stop.stop_requested() ? capture::JobEnd::Stopped : end,
                         errors.substr(std::min(errorsBefore, errors.size())), 0});
    };

    // Encrypted records are not read as PDUs: the connection is named and left out.
    if (a->connection != nullptr && ClassifyConnection(*a->connection) == StreamStart::Tls) {
        AddBlock(*a, errors, skip, TlsConnectionText(*a->connection) + ".\r\n");
        drop(capture::JobEnd::Finished);
        return;
    }

    try {
        TcpConnection* c = a->connection;
        int status = 0;
        std::string collected;
        if (c != nullptr) {
            // What the requestor sent was received by the acceptor, hence the acceptor's address
            // with the requestor's chain; the second call mirrors this.
            ExtractDirection(c->requestorChain, c->acceptorChain, c->acceptorIp, c->acceptorPort, requestorList,
                             collected, status, question, stop);
        }
        AddDirectionBlock(*a, errors, skip, collected, status);
        // Without this, the first direction's text would be logged again with the second's.
        collected.clear();
        if (c != nullptr) {
            ExtractDirection(c->acceptorChain, c->requestorChain, c->requestorIp, c->requestorPort, acceptorList,
                             collected, status, question, stop);
        }
        AddDirectionBlock(*a, errors, skip, collected, status);
    } catch (const std::bad_alloc&) {
        drop(capture::JobEnd::Failed);
        return;
    }
    AssembleAssociation(association, errors, skip, requestorList, acceptorList, question, job, errorsBefore);
}
