// One reassembled TCP connection seen as a DICOM association: the PDUs both peers sent in
// capture order, the DIMSE messages they carried, the bursts of each side and the texts that
// describe every defect met while reading them.
#pragma once

#include <cstdint>
#include <string>

#include "analyser/capture/CCaptureReader.h"
#include "analyser/capture/DimseMessage.h"
#include "analyser/capture/EngineEvents.h"
#include "analyser/capture/PduListNode.h"
#include "core/DcmElemNode.h"

class CCapturedAssociation {
public:
    CCapturedAssociation() = default;
    // Frees the texts and the burst arrays, and any PDU or message list still held (a list
    // freed by its owner first leaves a null head).
    ~CCapturedAssociation();
    CCapturedAssociation(const CCapturedAssociation&) = delete;
    CCapturedAssociation& operator=(const CCapturedAssociation&) = delete;

    TcpConnection* connection = nullptr;  // not owned
    TcpBurstArray requestorBursts;        // segments of the connection, not owned
    TcpBurstArray acceptorBursts;
    PduListNode* pdus = nullptr;          // owned, freed with FreePduList
    DimseMessage* messages = nullptr;     // owned, freed with DcmFreeMessageList
    std::string errors;                   // blocks each followed by "\n"
    std::string tempFilePath;             // kept and deleted by the application
    // Set before the extraction: whether the messages keep their decoded data sets whole, keep
    // them with long values shown only (the windows), or let them go once decoded, to be read
    // again while exported (the batch).
    DataSetKeeping dataSetKeeping = DataSetKeeping::Keep;
};

// Fills the association's PDUs, messages, bursts and errors from its connection, appending the
// same texts to errors unless skipErrors is set (the association keeps them either way). A connection
// that begins with TLS records (ClassifyConnection) is not read: TlsConnectionText goes to errors the
// same way and the association is deleted. When no PDU could be extracted, or memory ran
// out, the association is deleted and the pointer set to null. Never asks a question: the
// callback is only passed on to the readers. A stop request on the job's token ends the
// extraction between two PDUs and deletes the association as well (the texts already appended
// to errors stay); the job's events receive one result (its text: what this call appended).
void ExtractAssociationMessages(CCapturedAssociation*& association, std::string& errors, int skipErrors,
                                DcmQuestionCallback question = nullptr, const capture::JobControl& job = {});

// Relinks both lists into one ordered by first frame; a tie keeps the requestor's PDU first and
// nothing is dropped. 0; 1 when two PDUs had the same first frame (merged all the same); 1106
// when no VR source is ready (nothing done).
[[nodiscard]] int MergePduLists(PduListNode* requestor, PduListNode* acceptor, PduListNode** result);

// Frees every node with its record and sets the head to null; 1. 1106 when no VR source is
// ready (nothing freed). Not [[nodiscard]]: any list was built after the dictionary was
// loaded, so a caller has nothing to act on.
int FreePduList(PduListNode** head);

// Frees the association's connection with both segment chains and clears its pointer.
void FreeAssociationConnection(CCapturedAssociation* association);
