#include "analyser/capture/CCapturedAssociation.h"

#include <new>

#include "analyser/capture/PduExtraction.h"
#include "core/DcmDiagnostics.h"
#include "core/DcmError.h"
#include "core/DcmVRSource.h"

namespace {

void ReleasePduList(PduListNode*& head) { FreeRecordChain(head); }

void ReleaseMessageList(DimseMessage*& head) { FreeRecordChain(head); }

void AddBlock(CCapturedAssociation& association, std::string& errors, const std::string& block) {
    errors += block;
    errors += "\n";
    association.errors += block;
    association.errors += "\n";
}

// Extracts one direction's PDUs into list; ORs the statuses into status.
void ExtractDirection(TcpSegment* chain, const Ipv4Address& receiverIp, uint16_t receiverPort, PduListNode*& list,
                      std::string& collected, int& status, bool skip, DcmQuestionCallback question) {
    DcmDiagText messages;
    for (TcpSegment* cursor = chain; cursor != nullptr;) {
        PduListNode** slot = &list;
        while (*slot != nullptr) slot = &(*slot)->next;
        messages.clear();
        TcpSegment* before = cursor;
        status |= ExtractPdus(cursor, receiverIp, receiverPort, slot, &messages, question);
        if (!skip && !messages.empty()) collected += messages.str();
        if (cursor == before) cursor = before->next;  // always move on
    }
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
                                DcmQuestionCallback question) {
    if (association == nullptr) return;
    CCapturedAssociation* a = association;
    const bool skip = skipErrors != 0;
    PduListNode* requestorList = nullptr;
    PduListNode* acceptorList = nullptr;
    auto drop = [&]() {
        ReleaseMessageList(a->messages);
        ReleasePduList(a->pdus);
        ReleasePduList(requestorList);
        ReleasePduList(acceptorList);
        delete a;
        association = nullptr;
    };

    try {
        TcpConnection* c = a->connection;
        int status = 0;
        std::string collected;
        if (c != nullptr) {
            ExtractDirection(c->requestorChain, c->acceptorIp, c->acceptorPort, requestorList, collected, status, skip,
                             question);
        }
        if (!skip) {
            if (!collected.empty()) {
                AddBlock(*a, errors, collected);
            } else if (status != 0) {
                AddBlock(*a, errors, "Error occurs while extracting PDUs");
            }
        }
        collected.clear();
        if (c != nullptr) {
            ExtractDirection(c->acceptorChain, c->requestorIp, c->requestorPort, acceptorList, collected, status, skip,
                             question);
        }
        if (!skip) {
            if (!collected.empty()) {
                AddBlock(*a, errors, collected);
            } else if (status != 0) {
                AddBlock(*a, errors, "Error occurs while extracting PDUs");
            }
        }
    } catch (const std::bad_alloc&) {
        drop();
        return;
    }

    a->pdus = nullptr;
    MergePduLists(requestorList, acceptorList, &a->pdus);
    requestorList = nullptr;
    acceptorList = nullptr;
    if (a->pdus == nullptr) {
        drop();
        return;
    }

    try {
        DcmDiagText messages;
        const int rc = AssembleDimseMessages(a->pdus, &a->messages, &messages, question);
        if (!skip) {
            if (!messages.empty()) {
                AddBlock(*a, errors, messages.str());
            } else if (rc != 0) {
                AddBlock(*a, errors, "Error occurs while extracting service elements");
            }
        }
        CCaptureReader::MapPdusToBursts(a->connection, a->pdus, a->requestorBursts, a->acceptorBursts);
    } catch (const std::bad_alloc&) {
        drop();
    }
}
