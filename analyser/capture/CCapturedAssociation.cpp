#include "analyser/capture/CCapturedAssociation.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>

#include "analyser/capture/PduExtraction.h"
#include "core/DcmDiagnostics.h"
#include "core/DcmError.h"
#include "core/DcmVRSource.h"

namespace {

void ReleasePduList(PduListNode*& head) { FreeRecordChain(head); }

void ReleaseMessageList(DimseMessage*& head) { FreeRecordChain(head); }

// The association keeps every remark (its reports list them); errors, the text shown after the
// extraction, gets them too unless the user skips error messages.
void AddBlock(CCapturedAssociation& association, std::string& errors, bool skip, const std::string& block) {
    if (!skip) {
        errors += block;
        errors += "\n";
    }
    association.errors += block;
    association.errors += "\n";
}

// Extracts one direction's PDUs into list; ORs the statuses into status.
void ExtractDirection(TcpSegment* chain, const Ipv4Address& receiverIp, uint16_t receiverPort, PduListNode*& list,
                      std::string& collected, int& status, DcmQuestionCallback question, const std::stop_token& stop) {
    DcmDiagText messages;
    for (TcpSegment* cursor = chain; cursor != nullptr && !stop.stop_requested();) {
        PduListNode** slot = &list;
        while (*slot != nullptr) slot = &(*slot)->next;
        messages.clear();
        TcpSegment* before = cursor;
        status |= ExtractPdus(cursor, receiverIp, receiverPort, slot, &messages, question, stop);
        if (!messages.empty()) collected += messages.str();
        if (cursor == before) cursor = before->next;  // always move on
    }
}

// The type of the first A-ASSOCIATE PDU (RQ 1, AC 2, RJ 3) of a list, or 0 when it holds none.
uint8_t FirstAssociatePdu(const PduListNode* list) {
    for (const PduListNode* node = list; node != nullptr; node = node->next) {
        if (node->pduType >= 1 && node->pduType <= 3) return node->pduType;
    }
    return 0;
}

// Whether the connection's roles were taken the wrong way round: its first captured segment came
// from the acceptor because the frames before it were lost. The side that sent the A-ASSOCIATE-AC
// or -RJ, or received the -RQ, is the acceptor.
bool RolesReversed(const PduListNode* requestorList, const PduListNode* acceptorList) {
    const uint8_t sentByRequestor = FirstAssociatePdu(requestorList);
    const uint8_t sentByAcceptor = FirstAssociatePdu(acceptorList);
    if (sentByRequestor == 1 || sentByAcceptor == 2 || sentByAcceptor == 3) return false;
    return sentByRequestor == 2 || sentByRequestor == 3 || sentByAcceptor == 1;
}

// The remark on an association whose A-ASSOCIATE-RQ was not captured while the answer to it was.
std::string MissingRequestText(const PduListNode* acceptorList) {
    for (const PduListNode* node = acceptorList; node != nullptr; node = node->next) {
        if (node->pduType != 2 && node->pduType != 3) continue;
        char text[200];
        std::snprintf(text, sizeof text,
                      "The A-ASSOCIATE-RQ was not captured: the association's first packets are missing before the "
                      "A-ASSOCIATE-%s (pack number %.0f).\r\n",
                      node->pduType == 2 ? "AC" : "RJ", node->firstFrame);
        return text;
    }
    return {};
}

}  // namespace

CCapturedAssociation::~CCapturedAssociation() {
    ReleaseMessageList(messages);
    ReleasePduList(pdus);
}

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

int FreePduList(PduListNode** head) {
    if (int rc = DcmCheckDictionary(); rc != DcmSuccess) return rc;
    if (head != nullptr) ReleasePduList(*head);
    return 1;
}

void FreeAssociationConnection(CCapturedAssociation* association) {
    if (association == nullptr || association->connection == nullptr) return;
    delete association->connection;  // the connection frees both chains
    association->connection = nullptr;
}

void ExtractAssociationMessages(CCapturedAssociation*& association, std::string& errors, int skipErrors,
                                DcmQuestionCallback question, const capture::JobControl& job) {
    if (association == nullptr) return;
    CCapturedAssociation* a = association;
    const bool skip = skipErrors != 0;
    const std::stop_token& stop = job.stop;
    const size_t errorsBefore = errors.size();
    PduListNode* requestorList = nullptr;
    PduListNode* acceptorList = nullptr;
    auto report = [&](capture::JobEnd end, const PduListNode* pdus) {
        if (job.events == nullptr) return;
        uint64_t count = 0;
        for (const PduListNode* node = pdus; node != nullptr; node = node->next) ++count;
        job.Results({capture::JobKind::Extraction, end, errors.substr(std::min(errorsBefore, errors.size())), count});
    };
    auto drop = [&](capture::JobEnd end) {
        ReleaseMessageList(a->messages);
        ReleasePduList(a->pdus);
        ReleasePduList(requestorList);
        ReleasePduList(acceptorList);
        delete a;
        association = nullptr;
        report(stop.stop_requested() ? capture::JobEnd::Stopped : end, nullptr);
    };

    try {
        TcpConnection* c = a->connection;
        int status = 0;
        std::string collected;
        if (c != nullptr) {
            ExtractDirection(c->requestorChain, c->acceptorIp, c->acceptorPort, requestorList, collected, status, question,
                             stop);
        }
        if (!collected.empty()) {
            AddBlock(*a, errors, skip, collected);
        } else if (status != 0) {
            AddBlock(*a, errors, skip, "Error occurs while extracting PDUs");
        }
        collected.clear();
        if (c != nullptr) {
            ExtractDirection(c->acceptorChain, c->requestorIp, c->requestorPort, acceptorList, collected, status, question,
                             stop);
        }
        if (!collected.empty()) {
            AddBlock(*a, errors, skip, collected);
        } else if (status != 0) {
            AddBlock(*a, errors, skip, "Error occurs while extracting PDUs");
        }
        if (c != nullptr && RolesReversed(requestorList, acceptorList)) {
            // Each list keeps its PDUs' receivers; only the roles change sides.
            SwapConnectionRoles(*c);
            std::swap(requestorList, acceptorList);
        }
        if (FirstAssociatePdu(requestorList) != 1) {
            if (const std::string text = MissingRequestText(acceptorList); !text.empty()) AddBlock(*a, errors, skip, text);
        }
    } catch (const std::bad_alloc&) {
        drop(capture::JobEnd::Failed);
        return;
    }

    a->pdus = nullptr;
    const int merged = MergePduLists(requestorList, acceptorList, &a->pdus);
    if (merged == 0 || merged == 1) {  // 1: two PDUs with the same first frame, merged all the same
        requestorList = nullptr;
        acceptorList = nullptr;
    }  // otherwise nothing was relinked: the association is dropped below with both lists
    if (a->pdus == nullptr || stop.stop_requested()) {
        drop(capture::JobEnd::Finished);
        return;
    }

    try {
        DcmDiagText messages;
        const int rc = AssembleDimseMessages(a->pdus, &a->messages, &messages, question, stop, a->dataSetKeeping);
        if (!messages.empty()) {
            AddBlock(*a, errors, skip, messages.str());
        } else if (rc != 0) {
            AddBlock(*a, errors, skip, "Error occurs while extracting service elements");
        }
        if (stop.stop_requested()) {
            drop(capture::JobEnd::Stopped);
            return;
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
